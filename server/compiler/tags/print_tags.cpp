#include "server/compiler/tags/end_finder.h"
#include "server/compiler/tags/print_tags.h"

#include "server/compiler/attr_compile.h"
#include "server/compiler/block_compile.h"
#include "server/compiler/tags/set_if_tags.h"

namespace {

const TagAttribute kPrintAttributes[PrintSlot::FixedCount] = {
    {"Query", READ_VALUE, nullptr, nullptr},
    {"Maxrows", READ_SIGNED_VALUE, "-1", nullptr},
    {"Startrow", READ_SIGNED_VALUE, "1", nullptr},
    {"Group", READ_VALUE, nullptr, nullptr},
    {"To", READ_VALUE, nullptr, nullptr},
    {"From", READ_VALUE, nullptr, nullptr},
    {"Subject", READ_VALUE, nullptr, nullptr},
    {"Cc", READ_VALUE, nullptr, nullptr},
    {"ReplyTo", READ_VALUE, nullptr, nullptr},
    {"Type", READ_VALUE, nullptr, nullptr},
    {"Attach", READ_VALUE, nullptr, nullptr},
    {"RemoveAttachFile", READ_VALUE, "0", nullptr},
    {"SendMode", READ_VALUE, nullptr, nullptr},
    {"File", READ_VALUE, nullptr, nullptr},
    {"Password", READ_VALUE, nullptr, nullptr},
    {"Preformat", READ_VALUE, nullptr, nullptr},
    {"Htmlformat", READ_VALUE, nullptr, nullptr},
    {"Binaryfile", READ_VALUE, "0", "1"},
    {"Charset", READ_VALUE, nullptr, nullptr},
    {"TransferEncoding", READ_VALUE, nullptr, nullptr},
    {"ForegroundMail", READ_VALUE, "0", nullptr},
};

}  // namespace

AttrLoopEnd scanTagAttributes(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                              const char* source, const TagAttribute* table, int count,
                              std::vector<vxstring>& texts) {
    texts.assign(static_cast<std::size_t>(count), vxstring());
    for (int i = 0; i < count; ++i) {
        if (table[i].defaultText != nullptr) {
            texts[static_cast<std::size_t>(i)] = table[i].defaultText;
        }
    }
    AttrLoopHandlers handlers;
    handlers.lookup = [table, count](const char* token) {
        AttrLookup lookup;
        for (int i = 0; i < count; ++i) {
            if (nameIs(token, table[i].name)) {
                lookup.index = i;
                lookup.reader = table[i].reader;
                lookup.flagValue = table[i].bareText;
                break;
            }
        }
        return lookup;
    };
    handlers.store = [&texts](int index, const vxstring& value) {
        texts[static_cast<std::size_t>(index)] = value;
    };
    return runAttributeLoop(context, tagName, lexer, source, handlers);
}

const TagAttribute* printAttributeTable() {
    return kPrintAttributes;
}

int compilePrintAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                      const char* source, const std::vector<vxstring>& texts) {
    if (!allocSlots(context, PrintSlot::FixedCount)) {
        return 0;
    }
    for (int slot = 0; slot < PrintSlot::FixedCount; ++slot) {
        const vxstring& text = texts[static_cast<std::size_t>(slot)];
        if (text.empty() && slot != PrintSlot::Binaryfile) {
            continue;
        }
        if (!compileValueAttr(context, text, context.pendingSlots[slot])) {
            reportCompileError(context, lexer, source, "Syntax error with %s expression in %s",
                               kPrintAttributes[slot].name, tagName);
        }
    }
    return 1;
}

int findPrintEnd(CompileContext& context, ScriptLexer& lexer, const char* source, int& bodyEnd) {
    // kelprint and kelmail nest together, and their end tags need ">".
    EndFinderSpec spec;
    spec.names = "kelprint|kelmail";
    spec.close = END_CLOSE_NEEDS_GT;
    lexer.hashMode = -1;
    int found = findTagEnd(context, spec, "kelprint", lexer, source, bodyEnd, nullptr);
    lexer.hashMode = 0;
    return found;
}

namespace {

// kelprint or kelmail up to its body: attributes, end tag, instruction. 0
// stops the compile.
ZARV_OUT_OF_NESTING int preparePrint(CompileContext& context, int isMail, const char* tagName,
                                     ScriptLexer& lexer, const char* source, BodySpan& body) {
    std::vector<vxstring> texts;
    if (scanTagAttributes(context, tagName, lexer, source, kPrintAttributes, PrintSlot::FixedCount,
                          texts) == ATTR_LOOP_STOP) {
        return 0;
    }
    if (!compilePrintAttrs(context, lexer, tagName, source, texts)) {
        return 0;
    }
    saveLexerState(lexer, body.start);
    if (!findPrintEnd(context, lexer, source, body.end)) {
        restoreLexerState(lexer, body.start);
        reportCompileError(context, lexer, source, "%s is not endded correctly", tagName);
        return 0;
    }
    if (!addInstruction(context.builder, isMail ? OP_MAIL : OP_PRINT, context.tagLine)) {
        return 0;
    }
    attachPendingSlots(context);
    return 1;
}

}  // namespace

int parsePrintTag(TagParse& parse) {
    BodySpan body;
    if (!preparePrint(parse.context, parse.mode, parse.tagName, parse.lexer, parse.source, body)) {
        return 0;
    }
    // The body builds output text: its #expr# are output whatever the page does.
    int refused = 0;
    int result = compileStatementBody(parse.context, parse.tagName, parse.lexer, parse.source,
                                      body.start, body.end, 1, 1, refused);
    if (refused) {
        return 0;
    }
    splitBodyAtPrint(parse.context.builder);
    skipRestOfLine(parse.lexer, parse.source);
    return blockParserResult(parse.context, result);
}

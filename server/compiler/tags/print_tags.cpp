/*
 * Provides the table-driven attribute scan shared by the print family and the kelprint/kelmail
 * parser. kelprint/kelmail scans its 21 attributes and compiles them into the pending array before
 * searching for the end tag. It then appends OP_MAIL or OP_PRINT, attaches the slots, compiles the
 * body in hash mode and cuts the body with splitBodyAtPrint.
 */
#include "server/compiler/tags/end_finder.h"
#include "server/compiler/tags/print_tags.h"

#include "server/compiler/attr_compile.h"
#include "server/compiler/block_compile.h"
#include "server/compiler/opcodes/print.h"
#include "server/compiler/tags/set_if_tags.h"

namespace {

// Defaults: Maxrows "-1", Startrow "1", RemoveAttachFile, ForegroundMail and Binaryfile "0". Only
// Binaryfile has a bare text, "1", taken when it is written without "=".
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

AttrLoopEnd scanTagAttributes(const TagParse& parse, const TagAttribute* table, int count,
                              std::vector<vxstring>& texts) {
    // assign clears every entry to empty, then rows with a default overwrite theirs, so an absent
    // attribute keeps its default.
    texts.assign(static_cast<std::size_t>(count), vxstring());
    for (int i = 0; i < count; ++i) {
        if (table[i].defaultText != nullptr) {
            texts[static_cast<std::size_t>(i)] = table[i].defaultText;
        }
    }
    AttrLoopHandlers handlers;
    // The first row whose name matches is taken. When no row matches, the lookup is returned as
    // default-constructed.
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
    // Each value overwrites the entry at its index, so the value written last wins. The lambda
    // holds texts by reference only for the length of runAttributeLoop.
    handlers.store = [&texts](int index, const vxstring& value) {
        texts[static_cast<std::size_t>(index)] = value;
    };
    return runAttributeLoop(parse, handlers);
}

const TagAttribute* printAttributeTable() {
    return kPrintAttributes;
}

// Binaryfile is the only slot compiled even when its text is empty. The message uses the table's
// spelling, for example "Syntax error with Subject expression in", followed by the tag name.
int compilePrintAttrs(const TagParse& parse, const std::vector<vxstring>& texts) {
    if (!allocSlots(parse.context, PrintSlot::FixedCount)) {
        return 0;
    }
    for (int slot = 0; slot < PrintSlot::FixedCount; ++slot) {
        const vxstring& text = texts[static_cast<std::size_t>(slot)];
        if (text.empty() && slot != PrintSlot::Binaryfile) {
            continue;
        }
        if (!compileValueAttr(parse.context, text, parse.context.pendingSlots[slot])) {
            reportCompileError(parse.context, parse.lexer, parse.source,
                               "Syntax error with %s expression in %s", kPrintAttributes[slot].name,
                               parse.tagName);
        }
    }
    return 1;
}

// The search matches both names, so a kelmail inside a kelprint is counted as nesting. The lexer's
// hashMode is set to -1 while searching and to 0 afterwards.
int findPrintEnd(const TagParse& parse, int& bodyEnd) {
    // kelprint and kelmail nest together, and their end tags need ">".
    EndFinderSpec spec;
    spec.names = "kelprint|kelmail";
    spec.close = END_CLOSE_NEEDS_GT;
    parse.lexer.hashMode = -1;
    int found = findTagEnd(parse.named("kelprint"), spec, bodyEnd);
    parse.lexer.hashMode = 0;
    return found;
}

namespace {

// kelprint or kelmail up to its body: attributes, end tag, instruction. 0
// stops the compile.
ZARV_OUT_OF_NESTING int preparePrint(const TagParse& parse, int isMail, BodySpan& body) {
    // The slots are compiled while still pending, before the end tag is searched, so a tag that is
    // not closed still reports its attribute syntax errors first.
    std::vector<vxstring> texts;
    if (scanTagAttributes(parse, kPrintAttributes, PrintSlot::FixedCount, texts) ==
        ATTR_LOOP_STOP) {
        return 0;
    }
    if (!compilePrintAttrs(parse, texts)) {
        return 0;
    }
    // Saved after the attributes, so on failure the lexer returns to the start of the body for the
    // message.
    saveLexerState(parse.lexer, body.start);
    if (!findPrintEnd(parse, body.end)) {
        restoreLexerState(parse.lexer, body.start);
        reportCompileError(parse.context, parse.lexer, parse.source, "%s is not endded correctly",
                           parse.tagName);
        return 0;
    }
    if (!addInstruction(parse.context.builder, isMail ? OP_MAIL : OP_PRINT,
                        parse.context.tagLine)) {
        return 0;
    }
    attachPendingSlots(parse.context);
    return 1;
}

}  // namespace

// parse.mode serves as isMail: nonzero appends OP_MAIL, zero appends OP_PRINT.
int parsePrintTag(TagParse& parse) {
    BodySpan body;
    if (!preparePrint(parse, parse.mode, body)) {
        return 0;
    }
    // The body builds output text: its #expr# are output whatever the page does.
    int refused = 0;
    int result = compileStatementBody(parse, body.start, body.end, 1, 1, refused);
    if (refused) {
        return 0;
    }
    // The body is cut only after it has compiled fully, at its first directly nested kelprint or
    // kelmail.
    splitBodyAtPrint(parse.context.builder);
    skipRestOfLine(parse.lexer, parse.source);
    return blockParserResult(parse.context, result);
}

#include "server/compiler/tags/mail_part_tags.h"

#include "server/compiler/attr_compile.h"
#include "server/compiler/block_compile.h"
#include "server/compiler/tags/print_tags.h"
#include "server/compiler/tags/set_if_tags.h"

namespace {

const TagAttribute kMailPartAttributes[MailPartSlot::FixedCount] = {
    {"Encoding", READ_VALUE, nullptr, nullptr},
};

const TagAttribute kAttachmentAttributes[MailAttachmentSlot::FixedCount] = {
    {"File", READ_VALUE, nullptr, nullptr},          {"Password", READ_VALUE, nullptr, nullptr},
    {"SendMode", READ_VALUE, nullptr, nullptr},      {"ContentID", READ_VALUE, nullptr, nullptr},
    {"RemoveFile", READ_SIGNED_VALUE, "0", nullptr},
};

}  // namespace

int compileMailPartAttrs(CompileContext& context, const ScriptLexer& /*lexer*/,
                         const char* /*tagName*/, const char* /*source*/, const char* encoding) {
    if (!allocSlots(context, MailPartSlot::FixedCount)) {
        return 0;
    }
    if (encoding[0] == '\0') {
        return 1;
    }
    return compileValueAttr(context, encoding, context.pendingSlots[MailPartSlot::Encoding]);
}

int findMailPartEnd(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                    const char* source, int& bodyEnd) {
    return findBlockEnd(context, tagName, lexer, source, bodyEnd);
}

namespace {

// A mail part up to its body: attributes, end tag, instruction. 0 stops the
// compile.
ZARV_OUT_OF_NESTING int prepareMailPart(CompileContext& context, const char* tagName,
                                        ScriptLexer& lexer, const char* source, int isHtml,
                                        BodySpan& body) {
    std::vector<vxstring> texts;
    if (scanTagAttributes(context, tagName, lexer, source, kMailPartAttributes,
                          MailPartSlot::FixedCount, texts) == ATTR_LOOP_STOP) {
        return 0;
    }
    lexer.hashMode = -1;
    saveLexerState(lexer, body.start);
    if (!findMailPartEnd(context, tagName, lexer, source, body.end)) {
        restoreLexerState(lexer, body.start);
        reportCompileError(context, lexer, source, "%s is not endded correctly", tagName);
        return 0;
    }
    if (!compileMailPartAttrs(context, lexer, tagName, source, texts[MailPartSlot::Encoding])) {
        return 0;
    }
    if (!addInstruction(context.builder, isHtml ? OP_MAIL_HTML : OP_MAIL_TEXT, context.tagLine)) {
        return 0;
    }
    attachPendingSlots(context);
    return 1;
}

}  // namespace

int parseMailPartTag(TagParse& parse) {
    BodySpan body;
    if (!prepareMailPart(parse.context, parse.tagName, parse.lexer, parse.source, parse.mode,
                         body)) {
        return 0;
    }
    int refused = 0;
    int result = compileStatementBody(parse.context, parse.tagName, parse.lexer, parse.source,
                                      body.start, body.end, parse.hashMode, 1, refused);
    if (refused) {
        return 0;
    }
    skipRestOfLine(parse.lexer, parse.source);
    return blockParserResult(parse.context, result);
}

int compileMailAttachmentAttrs(CompileContext& context, const ScriptLexer& /*lexer*/,
                               const char* /*tagName*/, const char* /*source*/,
                               const std::vector<vxstring>& texts) {
    if (!allocSlots(context, MailAttachmentSlot::FixedCount)) {
        return 0;
    }
    for (int slot = 0; slot < MailAttachmentSlot::FixedCount; ++slot) {
        const vxstring& text = texts[static_cast<std::size_t>(slot)];
        if (!text.empty() && !compileValueAttr(context, text, context.pendingSlots[slot])) {
            return 0;
        }
    }
    return 1;
}

int parseMailAttachmentTag(TagParse& parse) {
    std::vector<vxstring> texts;
    if (scanTagAttributes(parse.context, parse.tagName, parse.lexer, parse.source,
                          kAttachmentAttributes, MailAttachmentSlot::FixedCount,
                          texts) == ATTR_LOOP_STOP) {
        return 0;
    }
    if (!addInstruction(parse.context.builder, OP_MAIL_ATTACHMENT, parse.context.tagLine)) {
        return 0;
    }
    if (!compileMailAttachmentAttrs(parse.context, parse.lexer, parse.tagName, parse.source,
                                    texts)) {
        return 0;  // the instruction stays without slots; the compile stops
    }
    return attachPendingSlots(parse.context);
}

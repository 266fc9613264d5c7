/*
 * Compiles the mail body parts, text or HTML as chosen by parse.mode, and the mail attachment tag
 * from attribute tables that scanTagAttributes reads. A mail part is a block: its attributes are
 * scanned, its end is found with hashMode -1, its Encoding slot compiles, OP_MAIL_HTML or
 * OP_MAIL_TEXT is emitted with the pending slots attached, and the body between the tags compiles
 * as statements. An attachment is a single tag whose instruction is added before its five slots
 * compile.
 */
#include "server/compiler/tags/mail_part_tags.h"

#include "server/compiler/attr_compile.h"
#include "server/compiler/block_compile.h"
#include "server/compiler/opcodes/mail_attachment.h"
#include "server/compiler/opcodes/mail_part.h"
#include "server/compiler/tags/print_tags.h"
#include "server/compiler/tags/set_if_tags.h"

namespace {

// One slot, Encoding, read as a plain value, with nullptr in both of the last two fields.
const TagAttribute kMailPartAttributes[MailPartSlot::FixedCount] = {
    {"Encoding", READ_VALUE, nullptr, nullptr},
};

// The row order is the slot order. RemoveFile alone is read with READ_SIGNED_VALUE and carries the
// text "0" where every other row has nullptr.
const TagAttribute kAttachmentAttributes[MailAttachmentSlot::FixedCount] = {
    {"File", READ_VALUE, nullptr, nullptr},          {"Password", READ_VALUE, nullptr, nullptr},
    {"SendMode", READ_VALUE, nullptr, nullptr},      {"ContentID", READ_VALUE, nullptr, nullptr},
    {"RemoveFile", READ_SIGNED_VALUE, "0", nullptr},
};

}  // namespace

int compileMailPartAttrs(const TagParse& parse, const char* encoding) {
    // The slot array is made even for an empty encoding, so prepareMailPart has slots to attach in
    // that case too.
    if (!allocSlots(parse.context, MailPartSlot::FixedCount)) {
        return 0;
    }
    // An empty encoding leaves its slot uncompiled and is not an error.
    if (encoding[0] == '\0') {
        return 1;
    }
    return compileValueAttr(parse.context, encoding,
                            parse.context.pendingSlots[MailPartSlot::Encoding]);
}

// Mail parts use the generic block end finder, and bodyEnd is passed back from findBlockEnd
// unchanged.
int findMailPartEnd(const TagParse& parse, int& bodyEnd) {
    return findBlockEnd(parse, bodyEnd);
}

namespace {

// A mail part up to its body: attributes, end tag, instruction. 0 stops the
// compile.
ZARV_OUT_OF_NESTING int prepareMailPart(const TagParse& parse, int isHtml, BodySpan& body) {
    std::vector<vxstring> texts;
    // Only ATTR_LOOP_STOP stops the compile; any other outcome goes on with whatever texts the
    // scan filled.
    if (scanTagAttributes(parse, kMailPartAttributes, MailPartSlot::FixedCount, texts) ==
        ATTR_LOOP_STOP) {
        return 0;
    }
    // The end is searched before anything compiles, so a part without its end tag emits nothing.
    // On failure the lexer is restored to the body start before the error is reported, and
    // hashMode is not set back after a success.
    parse.lexer.hashMode = -1;
    saveLexerState(parse.lexer, body.start);
    if (!findMailPartEnd(parse, body.end)) {
        restoreLexerState(parse.lexer, body.start);
        reportCompileError(parse.context, parse.lexer, parse.source, "%s is not endded correctly",
                           parse.tagName);
        return 0;
    }
    // Encoding compiles after the end was found and before the instruction is added, so its slot
    // is pending when attachPendingSlots runs.
    if (!compileMailPartAttrs(parse, texts[MailPartSlot::Encoding])) {
        return 0;
    }
    if (!addInstruction(parse.context.builder, isHtml ? OP_MAIL_HTML : OP_MAIL_TEXT,
                        parse.context.tagLine)) {
        return 0;
    }
    attachPendingSlots(parse.context);
    return 1;
}

}  // namespace

int parseMailPartTag(TagParse& parse) {
    BodySpan body;
    // parse.mode is passed as isHtml, and a nonzero value selects OP_MAIL_HTML.
    if (!prepareMailPart(parse, parse.mode, body)) {
        return 0;
    }
    int refused = 0;
    // Same rule as the loop bodies: a refusal stops the compile, otherwise the end tag's line is
    // skipped and blockParserResult gives the answer.
    int result = compileStatementBody(parse, body.start, body.end, parse.hashMode, 1, refused);
    if (refused) {
        return 0;
    }
    skipRestOfLine(parse.lexer, parse.source);
    return blockParserResult(parse.context, result);
}

int compileMailAttachmentAttrs(const TagParse& parse, const std::vector<vxstring>& texts) {
    if (!allocSlots(parse.context, MailAttachmentSlot::FixedCount)) {
        return 0;
    }
    // Empty texts are skipped, leaving their slots unset. The first text that fails to compile
    // returns 0 at once, so later slots stay uncompiled, and no report is made in this function.
    for (int slot = 0; slot < MailAttachmentSlot::FixedCount; ++slot) {
        const vxstring& text = texts[static_cast<std::size_t>(slot)];
        if (!text.empty() &&
            !compileValueAttr(parse.context, text, parse.context.pendingSlots[slot])) {
            return 0;
        }
    }
    return 1;
}

int parseMailAttachmentTag(TagParse& parse) {
    std::vector<vxstring> texts;
    if (scanTagAttributes(parse, kAttachmentAttributes, MailAttachmentSlot::FixedCount, texts) ==
        ATTR_LOOP_STOP) {
        return 0;
    }
    // Unlike a mail part, the instruction is added before the slots compile, so a slot failure
    // leaves the instruction in the builder.
    if (!addInstruction(parse.context.builder, OP_MAIL_ATTACHMENT, parse.context.tagLine)) {
        return 0;
    }
    if (!compileMailAttachmentAttrs(parse, texts)) {
        return 0;  // the instruction stays without slots; the compile stops
    }
    // The parser returns attachPendingSlots' own result.
    return attachPendingSlots(parse.context);
}

/*
 * Parses kelprinttable and kelprinttablecol. A table scans its attributes and finds its matching
 * end tag, then appends OP_PRINT_TABLE, compiles and attaches its 15 slots and compiles the body
 * in hash mode. Afterwards it gives each column in the body that has no text a "#Cn#" marker. A
 * column scans its 9 attributes, appends OP_PRINT_TABLE_COL and compiles each slot, reporting the
 * ones that fail, then attaches them.
 */
#include "server/compiler/tags/end_finder.h"
#include "server/compiler/tags/print_table_tags.h"

#include <cstdio>

#include "server/compiler/attr_compile.h"
#include "server/compiler/block_compile.h"
#include "server/compiler/opcodes/print_table.h"
#include "server/compiler/opcodes/print_table_col.h"
#include "server/compiler/tags/print_tags.h"
#include "server/compiler/tags/set_if_tags.h"

namespace {

// Each row gives a default used when the attribute is absent and a bare text used when the name
// has no "=". For example, htmltable is "0" when missing and "3" when written alone, and border
// and colheaders are "1" when written alone.
const TagAttribute kTableAttributes[PrintTableSlot::FixedCount] = {
    {"query", READ_VALUE, nullptr, nullptr},
    {"maxrows", READ_SIGNED_VALUE, "-1", nullptr},
    {"colspacing", READ_SIGNED_VALUE, nullptr, nullptr},
    {"headerlines", READ_SIGNED_VALUE, nullptr, nullptr},
    {"htmltable", READ_SIGNED_VALUE, "0", "3"},
    {"border", READ_SIGNED_VALUE, "0", "1"},
    {"colheaders", READ_SIGNED_VALUE, "1", "1"},
    {"startrow", READ_SIGNED_VALUE, "1", nullptr},
    {"widthstyle", READ_SIGNED_VALUE, nullptr, nullptr},
    {"File", READ_VALUE, nullptr, nullptr},
    {"password", READ_VALUE, nullptr, nullptr},
    {"delimiter", READ_VALUE, "\",\"", nullptr},
    {"array", READ_VALUE, nullptr, nullptr},
    {"tablewidth", READ_SIGNED_VALUE, nullptr, nullptr},
    {"ColPadding", READ_SIGNED_VALUE, nullptr, nullptr},
};

// The column attributes have no defaults, so a slot stays empty unless its attribute is written.
const TagAttribute kColumnAttributes[PrintTableColSlot::FixedCount] = {
    {"width", READ_SIGNED_VALUE, nullptr, nullptr},  {"text", READ_VALUE, nullptr, nullptr},
    {"header", READ_VALUE, nullptr, nullptr},        {"align", READ_VALUE, nullptr, nullptr},
    {"bgcolor", READ_VALUE, nullptr, nullptr},       {"valign", READ_VALUE, nullptr, nullptr},
    {"headerAlign", READ_VALUE, nullptr, nullptr},   {"headerValign", READ_VALUE, nullptr, nullptr},
    {"headerbgcolor", READ_VALUE, nullptr, nullptr},
};

// How the column messages spell each slot.
const char* const kColumnWords[PrintTableColSlot::FixedCount] = {
    "Width",  "Text",        "Header",       "Align",         "Bgcolor",
    "Valign", "HeaderAlign", "HeaderValign", "HeaderBgcolor",
};

// Slots HtmlTable through Startrow are compiled even when their text is empty, for example
// htmltable="". Every other empty slot is skipped.
int alwaysCompiled(int slot) {
    return slot >= PrintTableSlot::HtmlTable && slot <= PrintTableSlot::Startrow;
}

}  // namespace

// The first failure returns 0 with no message. The array stays pending, and the caller attaches
// it.
int compilePrintTableAttrs(CompileContext& context, const std::vector<vxstring>& texts) {
    if (!allocSlots(context, PrintTableSlot::FixedCount)) {
        return 0;
    }
    for (int slot = 0; slot < PrintTableSlot::FixedCount; ++slot) {
        const vxstring& text = texts[static_cast<std::size_t>(slot)];
        if (text.empty() && !alwaysCompiled(slot)) {
            continue;
        }
        if (!compileValueAttr(context, text, context.pendingSlots[slot])) {
            return 0;
        }
    }
    return 1;
}

// Unlike the table, a column that fails keeps going: the error is reported, the slot is left
// empty, and the loop continues.
int compilePrintTableColAttrs(const TagParse& parse, const std::vector<vxstring>& texts) {
    if (!allocSlots(parse.context, PrintTableColSlot::FixedCount)) {
        return 0;
    }
    for (int slot = 0; slot < PrintTableColSlot::FixedCount; ++slot) {
        const vxstring& text = texts[static_cast<std::size_t>(slot)];
        if (!text.empty() &&
            !compileValueAttr(parse.context, text, parse.context.pendingSlots[slot])) {
            reportCompileError(parse.context, parse.lexer, parse.source,
                               "Syntax error with %s expression in %s", kColumnWords[slot],
                               parse.tagName);
        }
    }
    return 1;
}

// The lexer state is saved first so the caller can restore it on failure. The lexer's hashMode is
// -1 during the search and is then set to 0, not to the value it had before.
int findPrintTableEnd(const TagParse& parse, LexerState& bodyStart, int& bodyEnd) {
    saveLexerState(parse.lexer, bodyStart);
    EndFinderSpec spec;
    spec.close = END_CLOSE_NEEDS_GT;
    parse.lexer.hashMode = -1;
    int found = findTagEnd(parse.named("kelprinttable"), spec, bodyEnd);
    parse.lexer.hashMode = 0;
    return found;
}

// Walks one list through next only. Each OP_PRINT_TABLE_COL counts, and one whose Text slot is
// empty, because compilePrintTableColAttrs skipped its empty text, gets a compiled "#C<n>#". For
// example, with columns having text, none and none, the second gets "#C2#" and the third "#C3#".
int makeColumnMarker(CompileContext& context, Instruction* first) {
    int column = 1;
    for (Instruction* at = first; at != nullptr; at = at->next) {
        if (at->opcode != OP_PRINT_TABLE_COL) {
            continue;
        }
        if (at->slots != nullptr && at->slotCount > PrintTableColSlot::Text &&
            at->slots[PrintTableColSlot::Text] == nullptr) {
            // 32 bytes hold "#C", any int in decimal and "#".
            char text[32];
            std::snprintf(text, sizeof text, "#C%d#", column);
            if (!compileValueAttr(context, text, at->slots[PrintTableColSlot::Text])) {
                return 0;
            }
        }
        ++column;  // a column with its own text keeps its place in the count
    }
    return 1;
}

namespace {

// kelprinttable up to its body: attributes, end tag, instruction and slots.
// 0 stops the compile.
ZARV_OUT_OF_NESTING int preparePrintTable(const TagParse& parse, BodySpan& body) {
    // The end tag is found before the instruction is appended, so a table that is not closed
    // leaves no instruction behind. The lexer is restored to the body start so the message points
    // at the tag.
    std::vector<vxstring> texts;
    if (scanTagAttributes(parse, kTableAttributes, PrintTableSlot::FixedCount, texts) ==
        ATTR_LOOP_STOP) {
        return 0;
    }
    if (!findPrintTableEnd(parse, body.start, body.end)) {
        restoreLexerState(parse.lexer, body.start);
        reportCompileError(parse.context, parse.lexer, parse.source, "%s is not endded correctly",
                           parse.tagName);
        return 0;
    }
    if (!addInstruction(parse.context.builder, OP_PRINT_TABLE, parse.context.tagLine)) {
        return 0;
    }
    if (!compilePrintTableAttrs(parse.context, texts)) {
        return 0;
    }
    attachPendingSlots(parse.context);
    return 1;
}

}  // namespace

int parsePrintTableTag(TagParse& parse) {
    BodySpan body;
    if (!preparePrintTable(parse, body)) {
        return 0;
    }
    // The body describes the columns and builds cell text: always hash mode.
    int refused = 0;
    // A refused body ends the compile. Otherwise its result goes through blockParserResult after
    // the markers are set.
    int result = compileStatementBody(parse, body.start, body.end, 1, 1, refused);
    if (refused) {
        return 0;
    }
    // The body list is attached; the table is the current instruction again.
    if (!makeColumnMarker(parse.context, parse.context.builder.tail->body)) {
        return 0;
    }
    skipRestOfLine(parse.lexer, parse.source);
    return blockParserResult(parse.context, result);
}

int parsePrintTableColTag(TagParse& parse) {
    std::vector<vxstring> texts;
    if (scanTagAttributes(parse, kColumnAttributes, PrintTableColSlot::FixedCount, texts) ==
        ATTR_LOOP_STOP) {
        return 0;
    }
    if (!addInstruction(parse.context.builder, OP_PRINT_TABLE_COL, parse.context.tagLine)) {
        return 0;
    }
    if (!compilePrintTableColAttrs(parse, texts)) {
        return 0;
    }
    // The column's result is whatever attachPendingSlots returns.
    return attachPendingSlots(parse.context);
}

/*
 * Renders kelprinttable output and file copies as page text. Column attributes are read through
 * exec_slots. Each cell is either padded plain text (any format other than 3) or a TH/TD element
 * (format 3). printRow collects one whole row and hands it to writeTablePiece, which feeds the
 * mail body while one is collected and also writes to the page. visibleTextLength runs the script
 * lexer over a cell text so that simple markup does not count toward text-mode padding.
 * printFileContents resolves and opens a file, then copies it raw or line by line through
 * writeFilePiece, which writes only to the mail body while mail is collected.
 */
#include "server/runtime/query_output.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "server/compiler/opcodes/print_table_col.h"
#include "server/core/base/html_escape.h"
#include "server/compiler/instruction.h"
#include "server/compiler/script_lexer.h"
#include "server/core/cgi_class.h"
#include "server/core/base/file_utils.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/mail_compose.h"
#include "server/runtime/paths.h"
#include "server/runtime/print_loop.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace PN = PredefinedName;
using exec_slots::slotOf;

namespace {

bool isColumn(const Instruction* instruction) {
    return instruction->opcode == OP_PRINT_TABLE_COL;
}

// A column attribute as text; `given` false (and "") when the column has none.
int columnText(CScriptContext* context, const Instruction* column, int slot, vxstring& out,
               bool& given) {
    // The return value only reports whether evaluation succeeded; whether the attribute was
    // present comes back through `given`.
    return exec_slots::slotText(context, column, slot, out, &given) ? 1 : 0;
}

// The alignment keywords of HTML mode.
const char* horizontalAlign(const vxstring& value) {
    // Matching ignores case. An unknown word adds no attribute, and "center" and "middle" give the
    // same result.
    if (strcasecmp(value, "left") == 0)
        return " ALIGN=LEFT";
    if (strcasecmp(value, "right") == 0)
        return " ALIGN=RIGHT";
    if (strcasecmp(value, "center") == 0 || strcasecmp(value, "middle") == 0)
        return " ALIGN=MIDDLE";
    return "";
}

const char* verticalAlign(const vxstring& value) {
    if (strcasecmp(value, "top") == 0)
        return " VALIGN=TOP";
    if (strcasecmp(value, "bottom") == 0)
        return " VALIGN=BOTTOM";
    if (strcasecmp(value, "middle") == 0 || strcasecmp(value, "center") == 0)
        return " VALIGN=MIDDLE";
    return "";
}

// The buffer holds the format, all three texts and 32 spare bytes for the number. A truncated
// result appends at most size minus one bytes, so the terminator is never copied.
void appendFormat(vxstring& out, const char* format, int number, const char* a = "",
                  const char* b = "", const char* c = "") {
    // The texts are attribute keywords and the column's colour, written whole.
    std::string piece(std::strlen(format) + std::strlen(a) + std::strlen(b) + std::strlen(c) + 32,
                      '\0');
    int written = std::snprintf(&piece[0], piece.size(), format, number, a, b, c);
    if (written > 0)
        out.append(piece.c_str(), written < static_cast<int>(piece.size())
                                      ? written
                                      : static_cast<int>(piece.size()) - 1);
}

void appendSpaces(vxstring& out, int count) {
    for (int i = 0; i < count; ++i)
        out += " ";
}

// A text-mode cell: the text padded to the column's width, then the column
// spacing. Alignment 1 right, 2 centred, anything else left.
void padTextCell(vxstring& out, const char* text, int width, int alignment, int spacing) {
    // A text at or over the width gets no padding and is not cut. Example: "abc", width 8,
    // alignment 2: spare 5, so 2 spaces before, 3 after, then `spacing` spaces.
    int length = visibleTextLength(text);
    int spare = length < width ? width - length : 0;
    if (alignment == 1) {
        appendSpaces(out, spare);
        out += text;
    } else if (alignment == 2) {
        appendSpaces(out, spare / 2);
        out += text;
        appendSpaces(out, spare - spare / 2);
    } else {
        out += text;
        appendSpaces(out, spare);
    }
    appendSpaces(out, spacing);
}

// The width of a text-mode cell: Width as a number, 20 without it.
int textWidth(CScriptContext* context, const Instruction* column, int& width) {
    // A column without Width gets the default 20 that slotInt is given.
    return exec_slots::slotInt(context, column, PrintTableColSlot::Width, 20, width) ? 1 : 0;
}

// A row of cells, each made by `cell`: "<TR>" cells "</TR>\n" in an HTML
// table, cells and `textEnd` in text mode.
template <class CellFn>
int printRow(CScriptContext* context, const Instruction* columns, const PrintLoopState& table,
             const char* textEnd, CellFn cell) {
    // The whole row is built before anything is written, so a cell that fails to evaluate leaves
    // no partial row in the output.
    vxstring row;
    if (table.format == 3)
        row += "<TR>";
    for (const Instruction* column = columns; column != nullptr; column = column->next) {
        if (!isColumn(column))
            continue;
        vxstring text;
        if (!cell(column, text))
            return 0;
        row += text;
    }
    // In text mode the header row passes "" and the data row passes "\n", so only data rows end
    // their line here.
    row += table.format == 3 ? "</TR>\n" : textEnd;
    writeTablePiece(context, row);
    return 1;
}

// One token of a cell text with the blanks the lexer skipped before it.
struct CellToken {
    int lead;
    vxstring text;
};

bool tokenIs(const CellToken& token, const char* text) {
    return strcasecmp(token.text, text) == 0;
}

bool isNameToken(const CellToken& token) {
    return isIdentifierText(token.text) != 0;
}

// How many tokens from `at` form markup that is not counted (a start tag
// without attributes, an end tag, a link with its attributes); 0 when they
// do not.
size_t markupLength(const std::vector<CellToken>& tokens, size_t at) {
    // `at` is the index of a "<" token. Accepted shapes: "<" "/" name ">" gives 4, "<" name ">"
    // gives 3, and "<" "a" "href" up to and including the next ">". A tag with any other attribute
    // returns 0 and is counted as text.
    size_t n = tokens.size();
    if (at + 1 >= n)
        return 0;
    if (tokenIs(tokens[at + 1], "/")) {
        if (at + 3 < n && isNameToken(tokens[at + 2]) && tokenIs(tokens[at + 3], ">"))
            return 4;
        return 0;
    }
    if (!isNameToken(tokens[at + 1]) || at + 2 >= n)
        return 0;
    if (tokenIs(tokens[at + 2], ">"))
        return 3;
    if (tokenIs(tokens[at + 1], "a") && tokenIs(tokens[at + 2], "href")) {
        for (size_t k = at + 3; k < n; ++k)
            if (tokenIs(tokens[k], ">"))
                return k - at + 1;
        return n - at;  // a link that never closes hides the rest
    }
    return 0;
}

}  // namespace

// A failed mail append raises the error, but the piece is still written to the page when there is
// an output.
void writeTablePiece(CScriptContext* context, const vxstring& text) {
    cgiClass* output = context->output;
    if (context->mailTarget != 0 && !appendMailBody(context, output, text))
        raiseScriptError(context, ErrorCode::OUTPUT_FAILED, output, nullptr, 0);
    if (output != nullptr)
        output->writeText(text);
}

int visibleTextLength(const char* text) {
    if (text == nullptr)
        return 0;
    std::vector<CellToken> tokens;
    ScriptLexer lexer;
    lexer.hashMode = -1;  // "#" is an ordinary character here
    vxstring token;
    while (nextToken(lexer, text, token) != TOK_END)
        tokens.push_back({static_cast<int>(lexer.leadingSpace.length()), token});
    int length = 0;
    for (size_t at = 0; at < tokens.size();) {
        if (tokenIs(tokens[at], "<")) {
            size_t markup = markupLength(tokens, at);
            if (markup > 0) {
                at += markup;
                continue;
            }
        }
        length += tokens[at].lead + static_cast<int>(tokens[at].text.length());
        ++at;
    }
    return length;
}

// In text mode the header uses HeaderAlign if that slot exists, else Align, and 0 means centred.
// Data cells treat 0 as left. In HTML mode only HeaderAlign, HeaderVAlign and HeaderBgColor are
// used, with no fallback to Align.
int formatTableHeaderCell(CScriptContext* context, const Instruction* column,
                          const PrintLoopState& table, vxstring& out) {
    out.clear();
    vxstring header, align, valign, color;
    bool hasHeader, hasAlign, hasValign, hasColor;
    if (!columnText(context, column, PrintTableColSlot::Header, header, hasHeader))
        return 0;
    if (table.format != 3) {
        int width = 20;
        if (!textWidth(context, column, width))
            return 0;
        // HeaderAlign, else Align; a header without either is centred.
        int alignment = 0;
        // slotOf returns non-null only when the column has the attribute, so an empty HeaderAlign
        // still takes priority over Align.
        int slot = slotOf(column, PrintTableColSlot::HeaderAlign) != nullptr
                       ? PrintTableColSlot::HeaderAlign
                       : PrintTableColSlot::Align;
        if (!exec_slots::slotInt(context, column, slot, 0, alignment))
            return 0;
        padTextCell(out, header, width, alignment == 0 ? 2 : alignment, table.colSpacing);
        return 1;
    }
    if (!columnText(context, column, PrintTableColSlot::HeaderAlign, align, hasAlign) ||
        !columnText(context, column, PrintTableColSlot::HeaderVAlign, valign, hasValign) ||
        !columnText(context, column, PrintTableColSlot::HeaderBgColor, color, hasColor))
        return 0;
    vxstring attributes;
    if (hasAlign)
        attributes += horizontalAlign(align);
    if (hasValign)
        attributes += verticalAlign(valign);
    if (hasColor) {
        attributes += " BGCOLOR=";
        attributes += color;
    }
    if (slotOf(column, PrintTableColSlot::Width) != nullptr) {
        int width = 0;
        if (!exec_slots::slotInt(context, column, PrintTableColSlot::Width, 0, width))
            return 0;
        // Example: Width 30, percent widths, HeaderAlign "left" gives "<TH WIDTH=30% ALIGN=LEFT>".
        // In pixel mode the "%" string is empty.
        appendFormat(out, "<TH WIDTH=%d%s%s>", width, table.pixelWidths ? "" : "%", attributes);
    } else {
        out += "<TH ";
        out += attributes;
        out += ">";
    }
    out += header;
    out += "</TH>";
    return 1;
}

int formatTableDataCell(CScriptContext* context, const Instruction* column,
                        const PrintLoopState& table, const char* text, vxstring& out) {
    out.clear();
    // A missing text is shown as an empty cell, in both modes.
    if (text == nullptr)
        text = "";
    if (table.format != 3) {
        int width = 20;
        int alignment = 0;
        if (!textWidth(context, column, width) ||
            !exec_slots::slotInt(context, column, PrintTableColSlot::Align, 0, alignment))
            return 0;
        padTextCell(out, text, width, alignment, table.colSpacing);
        return 1;
    }
    vxstring align, valign, color;
    bool hasAlign, hasValign, hasColor;
    if (!columnText(context, column, PrintTableColSlot::Align, align, hasAlign) ||
        !columnText(context, column, PrintTableColSlot::VAlign, valign, hasValign) ||
        !columnText(context, column, PrintTableColSlot::BgColor, color, hasColor))
        return 0;
    vxstring alignment;
    if (hasAlign)
        alignment += horizontalAlign(align);
    if (hasValign)
        alignment += verticalAlign(valign);
    vxstring closing;
    if (hasColor) {
        closing += " BGCOLOR=";
        closing += color;
    }
    closing += ">";
    // The alignment attributes go into the middle of the tag and the colour into the closing part.
    // Example: Width 50, pixel widths, Align "right", no colour gives "<TD WIDTH=50
    // ALIGN=RIGHT>".
    if (slotOf(column, PrintTableColSlot::Width) != nullptr) {
        int width = 0;
        if (!exec_slots::slotInt(context, column, PrintTableColSlot::Width, 0, width))
            return 0;
        appendFormat(out, "<TD WIDTH=%d%s %s%s", width, table.pixelWidths ? "" : "%", alignment,
                     closing);
    } else {
        out += "<TD ";
        out += alignment;
        out += closing;
    }
    out += text;
    out += "</TD>";
    return 1;
}

// Always returns 1: no column attribute is evaluated here, only record settings.
int printTableStart(CScriptContext* context, const Instruction*, const PrintLoopState& table) {
    vxstring start;
    if (table.format != 3) {
        start = "<PRE><TT>\n";
    } else {
        // In pixel mode any width other than -1 is written; in percent mode only widths above -1
        // are written.
        bool width = table.pixelWidths ? table.tableWidth != -1 : table.tableWidth > -1;
        char piece[96];
        if (width)
            std::snprintf(piece, sizeof piece,
                          table.pixelWidths ? "<TABLE WIDTH=\"%d\" CELLSPACING=\"%d\" "
                                            : "<TABLE WIDTH=\"%d%%\" CELLSPACING=\"%d\" ",
                          table.tableWidth, table.colSpacing);
        else
            std::snprintf(piece, sizeof piece, "<TABLE CELLSPACING=\"%d\" ", table.colSpacing);
        start = piece;
        // Border 1 writes a bare BORDER; any other nonzero value writes BORDER=n. Example: width
        // 80 percent, spacing 2, border 1 gives a TABLE tag with WIDTH="80%" CELLSPACING="2" and
        // BORDER.
        if (table.border == 1) {
            start += " BORDER";
        } else if (table.border != 0) {
            std::snprintf(piece, sizeof piece, " BORDER=%d", table.border);
            start += piece;
        }
        if (table.colPadding > -1) {
            std::snprintf(piece, sizeof piece, " CELLPADDING=%d", table.colPadding);
            start += piece;
        }
        start += ">";
    }
    writeTablePiece(context, start);
    return 1;
}

int printTableHeaderRow(CScriptContext* context, const Instruction* columns,
                        const PrintLoopState& table) {
    if (!printRow(context, columns, table, "", [&](const Instruction* column, vxstring& cell) {
            return formatTableHeaderCell(context, column, table, cell);
        }))
        return 0;
    if (table.format != 3) {
        vxstring lines;
        // The header row has no line end of its own, so the first newline ends it and the rest are
        // blank lines. headerLines 2 gives one blank line; 0 or less writes nothing.
        for (int i = 0; i < table.headerLines; ++i)
            lines += "\n";
        if (lines.length() > 0)
            writeTablePiece(context, lines);
    }
    return 1;
}

int printTableDataRow(CScriptContext* context, const Instruction* columns,
                      const PrintLoopState& table) {
    return printRow(context, columns, table, "\n", [&](const Instruction* column, vxstring& cell) {
        vxstring text;
        bool given;
        // Text is evaluated again on each call, so each data row shows the values current when it
        // is printed.
        if (!columnText(context, column, PrintTableColSlot::Text, text, given))
            return 0;
        return formatTableDataCell(context, column, table, text, cell);
    });
}

void printTableEnd(CScriptContext* context, const PrintLoopState& table) {
    // The closing matches the opening that printTableStart chose for the same format.
    writeTablePiece(context, table.format == 3 ? "</TABLE>" : "</TT></PRE>");
}

namespace {

// Text of the file copy: into the mail body while one is collected (10230
// when that fails, the copy goes on), else onto the page.
void writeFilePiece(CScriptContext* context, const char* text, int length) {
    // The piece is copied by length because binary reads carry no terminator. Unlike
    // writeTablePiece, nothing reaches the page while mail is being collected. After a failed
    // append the copy goes on.
    cgiClass* output = context->output;
    if (context->mailTarget != 0) {
        std::string piece(text, static_cast<size_t>(length));
        if (!appendMailBody(context, output, piece.c_str()))
            raiseScriptError(context, ErrorCode::OUTPUT_FAILED, output, nullptr, 0);
        return;
    }
    if (output != nullptr)
        output->writeBytes(text, length);
}

// Closes the file on every return path of printFileContents, including a failed escape.
struct FileCloser {
    FILE* file;
    ~FileCloser() {
        if (file != nullptr)
            closeFile(file);
    }
};

// fgets stops at 1023 bytes, so a longer line arrives in several pieces and only the last one
// carries the '\n'. Without escaping, lines are copied unchanged. Returns 0 only when escaping
// fails.
int copyTextLines(CScriptContext* context, FILE* file, bool preformat, bool escape) {
    char line[1024];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        int length = static_cast<int>(std::strlen(line));
        if (!escape) {
            writeFilePiece(context, line, length);
            continue;
        }
        // Outside Preformat, a line's trailing newline becomes "<BR>\n" after the escaped text.
        // Inside Preformat the newline stays in the text and is escaped with it.
        bool newline = !preformat && length > 0 && line[length - 1] == '\n';
        if (newline)
            line[--length] = '\0';
        vxstring escaped;
        if (!htmlEscapeText(escaped, line, 0, htmlCharsetOf(context->output)))
            return 0;
        writeFilePiece(context, escaped, static_cast<int>(escaped.length()));
        if (newline)
            writeFilePiece(context, "<BR>\n", 5);
    }
    return 1;
}

}  // namespace

// FILENAME is set first, so errors raised while resolving or opening report the file; it is
// removed only on success. Failed escaping returns 0 without writing "</PRE>".
int printFileContents(CScriptContext* context, const PrintLoopState& record) {
    setErrorFieldText(context, PN::FILENAME, record.file, 0);
    vxstring physical;
    if (!resolveFilePath(context, record.file, physical, "r",
                         exec_slots::passwordOrNull(record.password), context->output))
        return 0;
    FileCloser file{openFile(physical, "rb")};
    if (file.file == nullptr) {
        raiseScriptError(context, ErrorCode::FILE_NOT_OPENED, context->output, nullptr, 0);
        return 0;
    }
    // A binary copy ignores Preformat and Htmlformat.
    if (record.binary) {
        char piece[1024];
        size_t read;
        while ((read = fileRead(piece, 1, sizeof piece, file.file)) > 0)
            writeFilePiece(context, piece, static_cast<int>(read));
        removeErrorField(context, PN::FILENAME);
        return 1;
    }
    // Only the word "ON", in any case, turns either switch on; any other value leaves it off.
    bool preformat = strcasecmp(record.preformat, "ON") == 0;
    bool escape = strcasecmp(record.htmlFormat, "ON") == 0;
    if (preformat)
        writeFilePiece(context, "<PRE>\n", 6);
    if (!copyTextLines(context, file.file, preformat, escape))
        return 0;
    if (preformat)
        writeFilePiece(context, "</PRE>\n", 7);
    removeErrorField(context, PN::FILENAME);
    return 1;
}

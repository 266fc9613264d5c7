// Query output as page text: the HTML table (format 3) or preformatted text
// (format 2) of kelprinttable from its kelprinttablecol instructions and the
// settings in its PrintLoopState, the copy of a file into the page or the
// mail body (kelprint File=, kelmail File=).
//
// While a kelmail body is being collected every table piece goes into the
// mail body (10230 when that fails; the output goes on) and also to the
// page; the file copy goes to the mail body only.
#pragma once

#include "common/vxstring.h"

class CScriptContext;
struct Instruction;
struct PrintLoopState;

// The table pieces; `columns` is the first kelprinttablecol instruction of
// the tag's body (other instructions in the list are passed over). 0 when a
// column attribute fails to evaluate (its error raised).
int printTableStart(CScriptContext* context, const Instruction* columns,
                    const PrintLoopState& table);
int printTableHeaderRow(CScriptContext* context, const Instruction* columns,
                        const PrintLoopState& table);
int printTableDataRow(CScriptContext* context, const Instruction* columns,
                      const PrintLoopState& table);
void printTableEnd(CScriptContext* context, const PrintLoopState& table);
// Writes a table text as the pieces above do (mail body, then page).
void writeTablePiece(CScriptContext* context, const vxstring& text);

// One cell of a column into `out`: a data cell shows `text` (the evaluated
// Text, or an array element), a header cell the evaluated Header. 1 or 0.
int formatTableDataCell(CScriptContext* context, const Instruction* column,
                        const PrintLoopState& table, const char* text, vxstring& out);
int formatTableHeaderCell(CScriptContext* context, const Instruction* column,
                          const PrintLoopState& table, vxstring& out);
// The visible length of a cell text in text mode: markup of start tags
// without attributes, end tags and links is not counted.
int visibleTextLength(const char* text);

// Copies the record's file (resolved with its password for reading) into
// the output: binary in 1024-byte pieces, else as lines with the Preformat
// and Htmlformat switches. 10260 when it cannot be opened. 1 or 0.
int printFileContents(CScriptContext* context, const PrintLoopState& file);

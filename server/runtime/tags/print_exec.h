// The query output loops: kelprint (4) and kelmail (12) run their body once,
// once per row of a query or once per group of rows, writing to the page
// or, for kelmail, into one message per group (or row); kelprinttable (9)
// writes a query, a delimited text file or an array as an HTML table or as
// preformatted text. Each running tag keeps a PrintLoopState record
// (print_loop.h); the table pieces come from the data layer
// (server/data/query_output.h).
#pragma once

#include <cstdio>

#include "common/vxstring.h"

class CObjectRef;
class CScriptContext;
class CScriptValue;
class CZarvRecordset;
struct Instruction;
struct PrintLoopState;
struct RowNode;

int execKelPrintOrMail(CScriptContext* context, Instruction* instruction, int printLoop,
                       PrintLoopState* loopState);
int execKelPrintTable(CScriptContext* context, Instruction* instruction, int printLoop,
                      PrintLoopState* loopState);

// The loop of one kelprint or kelmail over its record's query (or its file,
// or its body once). `owns` is set when the tag walks the query itself
// rather than printing the current row of an enclosing loop. 1 or 0.
int runPrintLoop(CScriptContext* context, Instruction* instruction, PrintLoopState* record,
                 int owns, int isMail, PrintLoopState* loopState);
// True when the group column of the current row holds the last group
// value; otherwise that value becomes the last one. False without Group.
bool isSameGroup(CScriptContext* context, PrintLoopState* record);
// Runs the nested tag (the first of the else list) over the rows of the
// current group; hands back the position after the group and leaves the
// cursor on the group's first row. 1 or 0.
int printGroupDetail(CScriptContext* context, PrintLoopState* record, Instruction* instruction,
                     int& position, RowNode*& cursor, PrintLoopState* loopState);

int printTable(CScriptContext* context, Instruction* instruction, PrintLoopState* record);
int printArrayTable(CScriptContext* context, const Instruction* columns, PrintLoopState* record);
// The array the name designates (11010 when it is no variable reference).
int getArrayForTable(CScriptContext* context, const char* arrayName, int& count,
                     CScriptValue& array);
// A query of one column per kelprinttablecol (C1 ... Cn) over the record's
// delimited text file; 10260 when it cannot be opened. 1 or 0.
int loadDelimitedFileQuery(CScriptContext* context, const Instruction* columns,
                           PrintLoopState* record, CObjectRef& query);
// The next field of the file: 1 the delimiter ended it, 2 a line feed, 3 the
// end of the file. Carriage returns are dropped.
int readDelimitedField(FILE* file, vxstring& field, const char* delimiter);

// kelprinttable (9) writes a query, a delimited text file or an array as an
// HTML table or as preformatted text. The running tag keeps a PrintLoopState
// record as kelprint does (print_exec.h); the table pieces come from
// server/runtime/query_output.h.
#pragma once

#include <cstdio>

#include "common/vxstring.h"

class CObjectRef;
class CScriptContext;
class CScriptValue;
struct Instruction;
struct PrintLoopState;

int execKelPrintTable(CScriptContext* context, Instruction* instruction, int printLoop,
                      PrintLoopState* loopState);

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

// CSV text or a CSV file as a query: KelCsvTextToQuery (135) runs its body
// with a CSV reader as the parent, so that its KelCsvTextCol tags (136) name
// the columns, then reads the lines into the query of its QueryName (20020,
// or Ret 0 with ERROR.ERRORMSG, when that fails).
#pragma once

class CScriptContext;
struct Instruction;
struct PrintLoopState;

int execKelCsvTextToQuery(CScriptContext* context, Instruction* instruction, int printLoop,
                          PrintLoopState* loopState);
int execKelCsvTextColumn(CScriptContext* context, Instruction* instruction, int printLoop,
                         PrintLoopState* loopState);

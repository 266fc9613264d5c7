// The run-time side of kelprint: what a page needs before the query output
// loops exist. A kelprint without Query and without File runs its body once
// and then its else list (the first nested kelprint/kelmail and what follows
// it); a Query, a File or a kelmail still answers "not available", so the
// page ends with 12080 until the query and mail layers take them over.
#pragma once

class CScriptContext;
struct Instruction;
struct PrintLoopState;

int execKelPrintOrMail(CScriptContext* context, Instruction* instruction, int printLoop,
                       PrintLoopState* loopState);


// The run-time side of kelprint and kelmail before the query output loops
// exist. A kelprint without Query and without File runs its body once and
// then its else list (the first nested kelprint/kelmail and what follows
// it). A kelmail without them builds one message: it starts from the tag's
// attributes, the body's output goes into it, and it is committed at the
// end. A Query or a File still answers "not available", so the page ends
// with 12080 until the query layer takes them over.
#pragma once

class CScriptContext;
struct Instruction;
struct PrintLoopState;

int execKelPrintOrMail(CScriptContext* context, Instruction* instruction, int printLoop,
                       PrintLoopState* loopState);

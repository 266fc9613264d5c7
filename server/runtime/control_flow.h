// The statements that steer a script: kelset, kelfor, kelwhile, kelif (with
// kelelseif and kelelse), kelselectcase (with kelcase and kelcaseelse),
// kelexitfor, kelexitwhile and kelabort. Their executors live beside their
// parsers' families: set_if_exec.cpp (set_if_tags.cpp) and loop_exec.cpp
// (loop_tags.cpp); this file holds the jumps and what both families share.
#pragma once

class CScriptContext;
class CScriptValue;
struct ExprNode;
struct Instruction;
struct PrintLoopState;

// The jumps are thrown as pointers to objects made for the throw; whoever
// catches one deletes it. The innermost kelfor catches KelForException, the
// innermost kelwhile KelWhileException; the page runner catches the rest.
struct KelForException {};
struct KelWhileException {};
struct KelAbortException {};

int execKelSet(CScriptContext* context, Instruction* instruction, int printLoop,
               PrintLoopState* loopState);
int execKelFor(CScriptContext* context, Instruction* instruction, int printLoop,
               PrintLoopState* loopState);
int execKelWhile(CScriptContext* context, Instruction* instruction, int printLoop,
                 PrintLoopState* loopState);
int execKelIf(CScriptContext* context, Instruction* instruction, int printLoop,
              PrintLoopState* loopState);
int execKelSelectCase(CScriptContext* context, Instruction* instruction, int printLoop,
                      PrintLoopState* loopState);
// Throw KelForException, KelWhileException and KelAbortException.
int execKelExitFor(CScriptContext* context, Instruction* instruction, int printLoop,
                   PrintLoopState* loopState);
int execKelExitWhile(CScriptContext* context, Instruction* instruction, int printLoop,
                     PrintLoopState* loopState);
int execKelAbort(CScriptContext* context, Instruction* instruction, int printLoop,
                 PrintLoopState* loopState);

// An index expression as an integer; an absent one is index 0. 0 when its
// evaluation fails.
int evaluateIndexExpression(CScriptContext* context, ExprNode* indexChain, int& index);

// Stores the value at the variable's element, looking the variable up anew
// (an assignment creates it again when the body deleted it).
int storeVariableAt(CScriptContext* context, ExprNode* target, int index,
                    const CScriptValue& value);
// The same, taking the value over where it can be moved in (moveIntoVariable).
int storeVariableAt(CScriptContext* context, ExprNode* target, int index, CScriptValue&& value);

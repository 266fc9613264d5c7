// kelobject: a Java object of the named class in a script variable.
#pragma once

class CScriptContext;
class CScriptValue;
struct ExprNode;
struct Instruction;
struct PrintLoopState;

// OP_OBJECT 66: Type ("COM"), ProgID, As, Locale, Context. The types "COM"
// and "CORBA" (any case) are refused with 0 and no error of their own; any
// other type creates a Java object. While no Java VM runs the page gets
// 12132 with the reason recorded at start-up.
int execKelObject(CScriptContext* context, Instruction* instruction, int printLoop,
                  PrintLoopState* loopState);

// A Java object of the class `className` names, stored in the variable
// `target` designates: in the shared scope for a shared variable, in the
// caller's variable for a parameter passed by reference (any other PARAM.
// name gets nothing), else in the local scope. 1 when it was created and
// stored; an object that could not be stored is destroyed.
int createJavaObjectVariable(CScriptContext* context, const CScriptValue& className,
                             ExprNode* target);

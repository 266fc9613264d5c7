// Argument counting and reading shared by the built-ins.
#pragma once

class CScriptContext;
class vxstring;
struct ExprNode;

// The number of arguments a call was written with. The compiler gives "f()"
// one empty (null) argument, so that every call has an argument array; for
// the built-ins' minimum-count check that call has none, and "Len()" fails
// like any call with too few arguments. Empty arguments elsewhere
// ("f(a,)") are counted.
inline int writtenArgumentCount(ExprNode** args, int count) {
    return count == 1 && (args == nullptr || args[0] == nullptr) ? 0 : count;
}

// Evaluates argument `index` into its text, or its integer value; 0 when
// the evaluation failed (already reported).
int evaluateArgumentText(CScriptContext* context, ExprNode** args, int index, vxstring& text);
int evaluateArgumentInt(CScriptContext* context, ExprNode** args, int index, int& number);

// The array built-ins: count, aggregate, sort and edit the array held in a
// script variable, join it into a list, and convert arrays to and from Java
// arrays.
//
// Unlike most built-ins they take their first argument as a variable
// reference and do not evaluate it: the operation runs on the array stored in
// that variable wherever it lives (local scope, a structure member, ERROR, a
// PARAM of the caller by value or by reference, CALLER, SHARED; the last only
// through the shared-scope wrappers and their lock). Any other expression is
// evaluated into a temporary, so ArrayAppend on a computed array changes
// nothing a script can see.
//
// Failures of the ten engine built-ins set ERROR.VARNAME to the variable's
// display name and raise 10810; ArrayCount never fails once it has its
// argument.
#pragma once

class CScriptContext;
class CScriptValue;
struct ArrayCall;
struct ExprNode;

// The element count of the array the expression names: a variable's
// sequence (0 when it does not exist), a computed array's size, 1 for a
// computed value that is no array, 0 when the computation fails.
// `scopeOverride` 0 or more replaces the reference's scope byte (-1 keeps it).
int countArrayVariable(CScriptContext* context, ExprNode* variable, int scopeOverride);

// How the resolver ended.
enum ArrayResolution {
    ARRAY_DONE = 1,          // the engine ran and succeeded
    ARRAY_NOT_APPLIED = 0,   // no such variable, or the engine refused the call
    ARRAY_EVAL_FAILED = -1,  // evaluating an index or the expression failed (already reported)
};

// Resolves the variable the expression names and runs the engine on its
// stored array (or on a computed temporary). A computed value that is no
// array does not run the engine: `result` becomes the value read as a
// number and the call counts as done.
ArrayResolution applyArrayFunction(CScriptContext* context, ExprNode* variable, ArrayCall& call,
                                   double& result);

// The whole array an argument names, as one VT_ARRAY value in `result`: a
// plain variable reference (no index, no method call, no operator) is looked
// up among the caller's by-value PARAM arguments first, then in the object
// that holds it; not found fails. Any other expression is evaluated: an
// array stays as it is, any other value becomes a one-element array.
int evaluateWholeArray(CScriptContext* context, ExprNode* argument, CScriptValue& result);

int builtinArrayCount(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinArrayMax(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinArrayMin(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinArraySum(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinArraySort(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinArrayAvg(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinArrayAppend(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinArrayPrepend(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinArrayDeleteAt(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinArrayInsertAt(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinArrayToList(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinJavaArrayObjectToZarv(CScriptContext* context, ExprNode** args, int count,
                                 CScriptValue& result);
int builtinZarvArrayToJavaObject(CScriptContext* context, ExprNode** args, int count,
                                 CScriptValue& result);

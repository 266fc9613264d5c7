// Small numeric built-ins: Log, Exp, Sin/Cos/Tan, Min, Max and
// IncrementValue/DecrementValue. Every numeric result is a VT_DOUBLE.
#pragma once

class CScriptContext;
class CScriptValue;
struct ExprNode;

// Raises 10250 for a number or base below 1e-20.
int builtinLog(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
// Raises 10251 above 709.782712893, where e^x no longer fits a double.
int builtinExp(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
// mode 1 sine, 2 cosine, 3 tangent, of radians.
int builtinTrig(CScriptContext* context, int mode, ExprNode** args, int count,
                CScriptValue& result);
// The empty text when either argument is no number.
int builtinMin(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinMax(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
// mode 1 adds 1, mode 0 subtracts 1.
int builtinStepValue(CScriptContext* context, int mode, ExprNode** args, int count,
                     CScriptValue& result);

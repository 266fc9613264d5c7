// Rounding, absolute value, number test and random numbers: Int, Fix,
// Ceiling, Round, Abs, IsNumeric and Rnd.
#pragma once

class CScriptContext;
class CScriptValue;
struct ExprNode;

// A double cut toward zero to a 32-bit integer. NaN and values outside the
// 32-bit range give -2147483648; the conversion is never left to the
// compiler, whose cast would be undefined there.
int doubleToInt32(double value);

// The process-wide seed of Rnd, 0 at program start. Each read and write takes
// the random-seed mutex (createProcessLocks must have run).
unsigned int getRandomSeed();
void setRandomSeed(unsigned int seed);

int builtinInt(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinFix(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinCeiling(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinRound(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinAbs(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinIsNumeric(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinRnd(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);

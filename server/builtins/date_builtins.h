// The date and time built-ins of the script language: the clock, formatting
// by a mask, differences, parts and sums of dates, the day of the week, the
// validity test and the server's processor time. Each follows the one calling
// convention of builtin_call.h and works on the normal form of date_text.h.
//
// Units of DateDiff, DatePart and DateAdd (any case): "yyyy" years, "m"
// months, "d" days, "y" day of the year (DatePart) or days (DateDiff), "h"
// hours, "n" minutes, "s" seconds, "w" whole weeks and "ww" calendar weeks
// (DateDiff only). Any other unit fails without a message.
#pragma once

class CScriptContext;
class CScriptValue;
struct ExprNode;

int builtinCurrentDateTime(CScriptContext* context, CScriptValue& result);
int builtinCurrentTime(CScriptContext* context, CScriptValue& result);
int builtinCurrentDate(CScriptContext* context, CScriptValue& result);
// Mode 1 DateFormat, mode 0 TimeFormat.
int builtinDateTimeFormat(CScriptContext* context, int mode, ExprNode** args, int count,
                          CScriptValue& result);
int builtinDateDiff(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinDatePart(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinDateAdd(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinWeekDay(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinIsDate(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinProcessorTimeUsed(CScriptContext* context, ExprNode** args, int count,
                             CScriptValue& result);

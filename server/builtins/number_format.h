// Built-ins that turn a number into display text: NumberFormat,
// DecimalFormat, DollarFormat, YesNoFormat and Format (ten named formats and
// a mask language), and the formatting steps they share.
//
// Every conversion goes through printf in the "C" numeric locale that the
// server sets at start, so the decimal point is "." and an exact binary half
// rounds to the even neighbour (NumberFormat(2.5) is "2").
#pragma once

#include "common/vxstring.h"

class CScriptContext;
class CScriptValue;
struct ExprNode;

// Inserts the separator (separatorLength bytes, inserted whole) between the
// groups of three digits of the integer part; never after a leading "-".
// Nothing happens when separatorLength is 0.
void insertGroupSeparators(vxstring& text, const char* separator, int separatorLength);

// "%.2f" of the value's number with "," between digit groups; the value
// becomes that VT_STRING text.
void formatStandard(CScriptValue& value);

// Money text: "%.2f", group separators, the decimal point replaced by
// decimalText, a negative amount enclosed in "(" and ")" (the minus stays),
// then the sign text in front (signInFront nonzero) or behind.
void formatMoney(CScriptValue& value, const char* sign, int signLength, const char* groupSeparator,
                 int separatorLength, const char* decimalText, int signInFront);

// "Yes"/"No" (mode 1), "True"/"False" (mode 2) or "On"/"Off" (mode 3): the
// second word when the number is 0 (text that is no number reads as 0).
void formatBoolean(CScriptValue& value, int mode);

// Formats the value's number through a mask: "0" a digit that always shows,
// "?" an optional digit, "," a separator at its own position, the first "."
// between integer and fraction positions, any other byte copied.
void applyNumberMask(CScriptValue& value, const char* mask);

int builtinNumberFormat(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinDecimalFormat(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinDollarFormat(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinYesNoFormat(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinFormat(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);

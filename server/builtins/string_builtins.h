// The text built-ins: Len, StrCat, Left/Right/Mid, InStr, LCase/UCase, Asc,
// Chr, LTrim/RTrim/Trim, RemoveChars, Insert, Reverse, StripCR, StrReplace.
// Texts are byte strings: lengths and positions count bytes. Positions and
// counts out of range are clipped, never reported.
#pragma once

#include "common/vxstring.h"

class CScriptContext;
class CScriptValue;
struct ExprNode;

// Index of the first occurrence of sub at or after `from`, comparing the
// C library's toupper of both bytes; -1 when sub is longer than the text or
// `from` lies beyond length(text) - length(sub). An empty sub is found at
// `from`. A negative `from` counts as 0.
int findTextIgnoreCase(const vxstring& text, const vxstring& sub, int from);

int builtinLen(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinStrCat(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
// mode -1 Left, 1 Right, 0 Mid.
int builtinLeftRightMid(CScriptContext* context, int mode, ExprNode** args, int count,
                        CScriptValue& result);
int builtinInStr(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
// mode 1 LCase, 0 UCase.
int builtinChangeCase(CScriptContext* context, int mode, ExprNode** args, int count,
                      CScriptValue& result);
int builtinAsc(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinChr(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
// mode 1 LTrim, 2 RTrim, 0 Trim.
int builtinTrim(CScriptContext* context, int mode, ExprNode** args, int count,
                CScriptValue& result);
int builtinRemoveChars(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinInsert(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinReverse(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinStripCR(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinStrReplace(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);

// Session ids, the current client's persistent variables, and the
// built-ins that test or read variables indirectly and walk the submitted
// request variables by number.
#pragma once

#include "common/vxstring.h"

class CScriptContext;
class CScriptValue;
struct ExprNode;

// A new session id: the server identity ("%8s"), the local time as
// "%04x%02x%02x%02x%02x%02x", the thread's log id ("%x"), then 16 lower-case
// hexadecimal digits from the kernel's generator, so that ids cannot be
// guessed from the time.
void makeSessionId(CScriptContext* context, vxstring& out);

int builtinMkSessionId(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinClientDeleteVar(CScriptContext* context, ExprNode** args, int count,
                           CScriptValue& result);
int builtinClientDeleteAllVars(CScriptContext* context, ExprNode** args, int count,
                               CScriptValue& result);
int builtinClientVarList(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinParameterExists(CScriptContext* context, ExprNode** args, int count,
                           CScriptValue& result);
int builtinTreatedAsVar(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinPreserveSingleQuotes(CScriptContext* context, ExprNode** args, int count,
                                CScriptValue& result);
// The n-th submitted variable (URL variables, form fields, uploads, from 1):
// its name, or its value (an upload's client file name).
int builtinSubmittedName(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinSubmittedValue(CScriptContext* context, ExprNode** args, int count,
                          CScriptValue& result);

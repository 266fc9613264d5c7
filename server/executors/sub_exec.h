// Subroutines and calls: kelcall runs another template in a child context
// with named attributes; kelsubcall calls a subroutine (a kelsub definition
// of any script registered in the context or its callers, or of the script
// file a URL names) with positional arguments, on the request's thread or on
// a detached thread of its own; KelReturn leaves a subroutine.
//
// The subroutine engine (lookup, binding, runs, background threads) is in
// runtime/subroutines.h.
//
// Custom tags: <kel_NAME ...> runs the function a [Custom Tag] entry of the
// configuration names, with the tag's attributes (by value, or by reference
// to the caller's variables) in the run context's attribute map while it
// runs. A CFX entry runs a tag procedure through the CFX host; any other
// runs a plain native function with the callback table.
#pragma once

#include <functional>

#include "common/vxstring.h"
#include "server/core/error_codes.h"
#include "server/runtime/subroutines.h"

class CScriptContext;
struct CustomTagEntry;
struct ExprNode;
struct Instruction;
struct ParamMap;
struct PrintLoopState;

// The executors (interpreter contract: 0 failure, reported; else go on).
int execKelCall(CScriptContext* context, Instruction* instruction, int printLoop,
                PrintLoopState* loopState);
int execKelSubCall(CScriptContext* context, Instruction* instruction, int printLoop,
                   PrintLoopState* loopState);
// Throws KelReturnException (page_runner.h); never returns.
int execKelReturn(CScriptContext* context, Instruction* instruction, int printLoop,
                  PrintLoopState* loopState);

// 1 when the URL names another server. "localhost" after "://" (any case)
// and a text without "://" are this server; `localPath` is then the script
// path the URL names (after the first "=" when there is one, else from the
// first "/" after the host; the whole text without "://").
int isRemoteUrl(CScriptContext* context, const char* url, vxstring& localPath);

// The first [Custom Tag] entry whose name equals `name` without regard to
// case, copied into `out`. 1, or 0 when there is none.
int findCustomTag(CScriptContext* context, const char* name, CustomTagEntry& out);

int execCustomTagCall(CScriptContext* context, Instruction* instruction, int printLoop,
                      PrintLoopState* loopState);

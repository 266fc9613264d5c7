// Custom tags: <kel_NAME ...> runs the function a [Custom Tag] entry of the
// configuration names, with the tag's attributes (by value, or by reference
// to the caller's variables) in the run context's attribute map while it
// runs. A CFX entry runs a tag procedure through the CFX host; any other
// runs a plain native function with the callback table.
#pragma once

#include "server/core/server_config.h"

class CScriptContext;
class cgiClass;
struct Instruction;
struct PrintLoopState;

// The first [Custom Tag] entry whose name equals `name` without regard to
// case, copied into `out`. 1, or 0 when there is none.
int findCustomTag(CScriptContext* context, const char* name, CustomTagEntry& out);

int execCustomTagCall(CScriptContext* context, Instruction* instruction, int printLoop,
                      PrintLoopState* loopState);

// Subroutines and called templates at run time, as kelcall, kelsubcall and a
// served remote call use them: the lookup of a definition, the binding of
// arguments, the run in a child context, on the request's thread or on a
// detached thread of its own.
//
// Subroutine sets: each script with definitions that runs in a context is
// registered in its subroutineSets (global script first, then the page, then
// included scripts); a lookup walks them front to back, then the caller's,
// up to the root, so the first registered definition of a name wins.
#pragma once

#include <functional>

#include "common/vxstring.h"
#include "server/core/error_codes.h"

class CScriptContext;
struct ExprNode;
struct Instruction;
struct ParamMap;

// Logs a call failure (before, the name in double quotes, after) in the
// module log of the request and raises `code` with the same text.
void reportCallFailure(CScriptContext* context, ErrorCode code, const char* before,
                       const char* name, const char* after);

// The parameter map a call builds in the caller's outgoingParams (a map left
// from before is replaced); gone when the call ends, however it ends.
class OutgoingParams {
public:
    explicit OutgoingParams(CScriptContext* context);
    ~OutgoingParams();
    OutgoingParams(const OutgoingParams&) = delete;
    OutgoingParams& operator=(const OutgoingParams&) = delete;
    // Null when memory ran out, or once a background call took the map.
    ParamMap* get() const;

private:
    CScriptContext* context_;
};

// Runs a template in a child of `parent` on the stack and hands back to the
// parent what a called template may change of the page (form counter, mail
// box claims, client script libraries, validation code). The run counts as
// one nested script run of the request.
int runTemplateInChildContext(CScriptContext* parent, const char* templateName);

// The definition (an OP_SUB instruction) of `name` in the context or one of
// its callers up to the root, and the path of the script it belongs to.
// Names are compared without regard to case. 1 found, 0 not.
int findSubroutine(CScriptContext* context, const char* name, Instruction*& definition,
                   vxstring& scriptPath);
// The same in this context's subroutineSets alone, front to back.
int findSubroutineInContext(CScriptContext* context, const char* name, Instruction*& definition,
                            vxstring& scriptPath);

// Binds a kelsubcall's arguments to the definition's parameters into
// `params`. `callSlots` starts at the call's count slot (the argument count
// M, then M argument expressions) and holds `callSlotCount` slots;
// `definitionSlots` starts at the definition's count slot (2 per parameter,
// then name and by-reference flag per parameter) and holds
// `definitionSlotCount`. A count mismatch logs and raises 19001. With
// `copyValues` (a call on another thread) every by-value argument is a deep
// copy sharing nothing with the caller, and a by-reference argument (still
// required to be a variable) passes a copy of its value; objects and arrays
// are deep copies in any case. 1, or 0 (reported).
int bindSubroutineArgs(CScriptContext* context, const char* name, ParamMap* params,
                       ExprNode** callSlots, int callSlotCount, ExprNode** definitionSlots,
                       int definitionSlotCount, int copyValues);

// Runs a subroutine body in a child of `parent` (the child's currentScript
// is `scriptPath`); a KelReturn inside ends it with 1. Other exceptions pass
// on after the child is gone. Counts as one nested script run.
int runSubroutine(CScriptContext* parent, Instruction* body, const char* scriptPath);

// Starts the body on a detached thread with a root context of its own on the
// heap whose output is discarded; the caller's outgoingParams move to it.
// 1 started; 0 when it could not be started (the moved map is freed then).
// `onEnd`, when given, runs on that thread after the run and its context are
// gone (not when the thread could not be started).
int startAsyncSubroutine(CScriptContext* caller, Instruction* body, const char* scriptPath,
                         std::function<void()> onEnd = nullptr);

// The thread function of startAsyncSubroutine (argument: its record). Never
// lets an exception out.
void* asyncSubroutineThread(void* record);

// Copies the subroutine sets of `from` and its callers up to the root, front
// to back, to the back of `to` (each a counted handle of its own).
void copySubroutineSets(CScriptContext* from, CScriptContext* to);

// How deeply script runs may nest.
//
// Two limits apply. [Admin] MaxScriptRecursion bounds how often one script
// file may be included nested in one context (below 0: no bound). Beside it
// a fixed cap bounds every nested script run of one request together:
// includes, kelcall, synchronous kelsubcall, kelrunscript (file and text) and
// the error template. Each nested run costs stack on the worker thread, so
// without the cap a page that includes or calls itself would overflow the
// stack and take the whole server down. Beyond either limit error 12141 is
// raised and the run fails; beyond the cap every run still open fails too,
// so the whole nest unwinds.
#pragma once

class CScriptContext;

// The most script runs that may be nested in one request (the page itself
// not counted). Sized from the stack one nested run uses so that the
// deepest nesting stays well inside a worker thread's stack.
constexpr int kMaxScriptNesting = 100;
// The error template may run this many levels beyond the cap, so that an
// error raised at the cap (12141 itself included) can still be shown by it.
constexpr int kErrorTemplateNestingReserve = 1;

// 1 when one more nested inclusion of `resolvedPath` may run in `context`
// ([Admin] MaxScriptRecursion); counts it in the context's recursionCounts.
// Pair every call with leaveInclude, also after a refusal.
int enterInclude(CScriptContext* context, const char* resolvedPath);
// Undoes one enterInclude of `resolvedPath`.
void leaveInclude(CScriptContext* context, const char* resolvedPath);

// Counts one more nested script run on the request of `context` (kept on
// its root). 1 when it may run; 0 beyond the cap (plus `reserve` levels),
// with nothing counted, the request marked as overflowed and 12141 raised
// (which may throw ZarvThrowedException).
int enterScriptRun(CScriptContext* context, int reserve = 0);
// Undoes one admitted enterScriptRun; the outermost one clears the mark.
void leaveScriptRun(CScriptContext* context);
// The nested script runs now counted on the request of `context`.
int scriptRunDepth(const CScriptContext* context);
// 1 while the cap has refused a run of the request and runs are unwinding.
int scriptNestingOverflowed(const CScriptContext* context);

// Holds one nested script run for its lifetime: admitted() tells whether
// the run may go on (when not, 12141 has been raised); overflowed() tells
// whether the cap refused a run nested inside it, in which case this run
// must report failure too. Leaves the count on every way out, exceptions
// included. The raise inside the constructor may throw
// ZarvThrowedException, in which case nothing was counted.
class ScriptRunGuard {
public:
    explicit ScriptRunGuard(CScriptContext* context, int reserve = 0);
    ~ScriptRunGuard();
    ScriptRunGuard(const ScriptRunGuard&) = delete;
    ScriptRunGuard& operator=(const ScriptRunGuard&) = delete;

    bool admitted() const { return admitted_; }
    bool overflowed() const { return scriptNestingOverflowed(context_) != 0; }

private:
    CScriptContext* context_;
    bool admitted_;
};

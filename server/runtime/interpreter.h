// The instruction interpreter: walks one compiled Instruction list and hands
// each Instruction to the executor of its opcode.
//
// Executor contract: (context, Instruction, print-loop flag, print-loop
// state) -> int. 0 means failure (the executor has reported its error) and
// stops the walk of every enclosing list; anything else means go on. The
// print-loop flag and state are what the query output loops hand to the
// bodies they run; the block executors pass them on unchanged.
//
// The executor rows are generated from the opcode rows of opcodes.h beside
// the executors (executors/executor_rows.cpp): one row per opcode that
// has an executor. A family's executor is named in its opcode row and
// nowhere else. The executors' library sits above the engine and installs
// its rows while the program loads (executor_table.cpp holds them).
#pragma once

#include "common/vxstring.h"

class CScriptContext;
struct Instruction;
struct PrintLoopState;

// The state of the request's packet channel: 0 while usable, 2 once the
// client is gone; 0 for a context without a request.
int channelStateOf(const CScriptContext* context);

// (context, instruction, print-loop flag, print-loop state) -> 0 failure,
// anything else go on.
using OpcodeExecutor = int (*)(CScriptContext* context, Instruction* instruction, int printLoop,
                               PrintLoopState* loopState);

// When the header countdown follows an executor.
enum HeaderCountdown : int {
    COUNTDOWN_NONE = 0,
    // after a normal return (whatever the result)
    COUNTDOWN_AFTER = 1,
    // after a normal return and also when a ZarvThrowedException leaves the
    // executor (the executors that run another script)
    COUNTDOWN_ALSO_ON_THROW = 2,
    // as COUNTDOWN_ALSO_ON_THROW, but only in a root context (kelsubcall)
    COUNTDOWN_ROOT_ONLY = 3,
};

// How the interpreter enters an executor.
enum ExecutorEntry : int {
    ENTER_PLAIN = 0,
    // at print-loop depth 1, the caller's depth back however it ends
    // (kelprint and kelmail loops)
    ENTER_IN_PRINT_LOOP = 1,
    // only while the request's channel is usable: once the client has gone
    // the page stops quietly, a channel in any other broken state raises
    // 13100 (kelinclude: an included page cannot write to it)
    ENTER_ON_LIVE_CHANNEL = 2,
};

// One row of the executor table.
struct ExecutorRow {
    int opcode;
    const char* executorName;  // "execKelSet"
    OpcodeExecutor executor;
    HeaderCountdown countdown;
    ExecutorEntry entry;
};

// Walks the list from `first`: 1 for an empty list, otherwise the result of
// the last executor that ran (0 when one failed).
int executeInstructions(CScriptContext* context, Instruction* first, int printLoop,
                        PrintLoopState* loopState);

// Makes `rows` (`size` of them, kept by the caller) the executor table.
void installExecutorRows(ExecutorRow* rows, int size);
// The row of an opcode; null for an opcode without executor (kelcase,
// kelcaseelse, kelprinttablecol, kelCatch, kelsub) or a number that is none.
const ExecutorRow* findExecutorRow(int opcode);
// The number of rows of the table.
int executorRowCount();
// Replaces the executor of an opcode that has a row and returns the one it
// replaced (null when the opcode has no row or the executor is null, and
// nothing changes). For tests, which put the previous executor back when
// they are done.
OpcodeExecutor setOpcodeExecutor(int opcode, OpcodeExecutor executor);

// The display name of the instruction's opcode into `name`; the text is
// left unchanged when the opcode has none. Returns `name`.
vxstring& getOpcodeTagName(CScriptContext* context, const Instruction* instruction, vxstring& name);

// The module-log line "Error: Fail to execute ..." at [Log] LogLevel 3 or
// more; never for opcodes without display name nor for a kelSoapDecode
// whose ERRORCODE is a SOAP decoding fault. Returns 1.
int traceFailedInstruction(CScriptContext* context, const Instruction* instruction);

// One header-relevant statement has run: lowers the request's pending
// header count, and writes the header block when it reaches 0.
void countDownHeaders(CScriptContext* context);

// 1 when the ERRORCODE field of the ERROR structure is "20001", "20002" or
// "20004" (the SOAP decoding faults).
int isSoapDecodeFault(CScriptContext* context);

// Writes the pending header block (to `capture` instead of the page when it
// is given). Defined by the page runner.
int flushPendingHeaders(CScriptContext* context, vxstring* capture);

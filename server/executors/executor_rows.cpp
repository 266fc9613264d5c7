// The interpreter's executor rows, generated from the opcode rows
// (opcodes.h): a row's RUN(fn) (or one of its RUN_... forms) is its
// executor, a NONE row has no executor. They live beside the executors
// they name; the engine gets them through installExecutorRows
// (engine_registration.cpp).
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes.h"
#include "server/runtime/interpreter.h"
#include "server/executors/executor_rows.h"

// Every executor the opcode table names, declared from the table itself, so
// that a family's executor needs no include here.
// clang-format off
#define ZARV_DECLARE_EXECUTOR_RUN(fn)                                                  \
    int fn(CScriptContext* context, Instruction* instruction, int printLoop,            \
           PrintLoopState* loopState);
// clang-format on
#define ZARV_DECLARE_EXECUTOR_RUN_IN_PRINT_LOOP(fn) ZARV_DECLARE_EXECUTOR_RUN(fn)
#define ZARV_DECLARE_EXECUTOR_RUN_ON_LIVE_CHANNEL(fn) ZARV_DECLARE_EXECUTOR_RUN(fn)
#define ZARV_DECLARE_EXECUTOR_NONE
// clang-format off
#define ZARV_DECLARE_EXECUTOR(number, constant, tags, display, list, group, body, otherwise, \
                              parser, modes, header, executor, countdown)                    \
    ZARV_DECLARE_EXECUTOR_##executor
// clang-format on
ZARV_OPCODE_TABLE(ZARV_DECLARE_EXECUTOR)
#undef ZARV_DECLARE_EXECUTOR

namespace {

// The executor column of a row: its name, the function that runs and how
// the interpreter enters it.
#define ZARV_EXECUTOR_NAME_RUN(fn) #fn
#define ZARV_EXECUTOR_NAME_RUN_IN_PRINT_LOOP(fn) #fn
#define ZARV_EXECUTOR_NAME_RUN_ON_LIVE_CHANNEL(fn) #fn
#define ZARV_EXECUTOR_NAME_NONE nullptr
#define ZARV_EXECUTOR_FN_RUN(fn) fn
#define ZARV_EXECUTOR_FN_RUN_IN_PRINT_LOOP(fn) fn
#define ZARV_EXECUTOR_FN_RUN_ON_LIVE_CHANNEL(fn) fn
#define ZARV_EXECUTOR_FN_NONE nullptr
#define ZARV_EXECUTOR_ENTRY_RUN(fn) ENTER_PLAIN
#define ZARV_EXECUTOR_ENTRY_RUN_IN_PRINT_LOOP(fn) ENTER_IN_PRINT_LOOP
#define ZARV_EXECUTOR_ENTRY_RUN_ON_LIVE_CHANNEL(fn) ENTER_ON_LIVE_CHANNEL
#define ZARV_EXECUTOR_ENTRY_NONE ENTER_PLAIN

// One row per opcode; a row without executor name has no executor.
// clang-format off
#define ZARV_EXECUTOR_ROW(number, constant, tags, display, list, group, body, otherwise, parser, \
                          modes, header, executor, countdown)                                   \
    {number, ZARV_EXECUTOR_NAME_##executor, ZARV_EXECUTOR_FN_##executor, COUNTDOWN_##countdown, \
     ZARV_EXECUTOR_ENTRY_##executor},
// clang-format on
ExecutorRow kExecutorRows[] = {ZARV_OPCODE_TABLE(ZARV_EXECUTOR_ROW)};
#undef ZARV_EXECUTOR_ROW

}  // namespace

ExecutorRow* executorRows() {
    return kExecutorRows;
}

int executorRowsSize() {
    return static_cast<int>(sizeof kExecutorRows / sizeof kExecutorRows[0]);
}

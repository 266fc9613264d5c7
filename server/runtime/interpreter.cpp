/*
 * Runs a linked list of instructions through the executor table. executeInstructions follows
 * `next`, records each one as the context's current instruction and hands it to executeOne.
 * executeOne looks up the opcode's row and runs the executor in the row's entry mode: with the
 * print-loop depth at 1, after a live-channel check, or plainly. Around each executor the row's
 * countdown kind decides whether captured headers count down on return, when ZarvThrowedException
 * passes through, or both. A failing instruction is written to the error log with its tag name,
 * line and script, and the first 0 ends the run.
 */
#include "server/runtime/interpreter.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "server/compiler/instruction.h"
#include "server/compiler/opcode_info.h"
#include "server/compiler/opcodes/soap_decode.h"
#include "server/core/cgi_class.h"
#include "server/core/base/log.h"
#include "server/core/base/script_value.h"
#include "server/core/base/string_helpers.h"
#include "server/runtime/diagnostics.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace {

// kelprint and kelmail loops run with printLoopDepth 1; the caller's depth
// comes back however the executor ends.
class PrintLoopDepthScope {
public:
    // The caller's depth is restored by the destructor, so it also comes back when the executor
    // throws.
    explicit PrintLoopDepthScope(CScriptContext* context)
        : m_context(context), m_saved(context->printLoopDepth) {
        context->printLoopDepth = 1;
    }
    ~PrintLoopDepthScope() { m_context->printLoopDepth = m_saved; }
    PrintLoopDepthScope(const PrintLoopDepthScope&) = delete;
    PrintLoopDepthScope& operator=(const PrintLoopDepthScope&) = delete;

private:
    CScriptContext* m_context;
    int m_saved;
};

int runExecutor(CScriptContext* context, const ExecutorRow& row, Instruction* instruction,
                int printLoop, PrintLoopState* loopState) {
    switch (row.entry) {
        case ENTER_IN_PRINT_LOOP: {
            PrintLoopDepthScope depth(context);
            return row.executor(context, instruction, printLoop, loopState);
        }
        case ENTER_ON_LIVE_CHANNEL: {
            // With no output channel the state reads 0 and the executor runs; any state other than
            // 0 and 2 is reported as a lost connection.
            int state = channelStateOf(context);
            if (state == 2) {
                // The client has gone: stop quietly, there is nobody to show an error to.
                stopRequestQuietly(context);
                return 0;
            }
            if (state != 0) {
                raiseScriptError(context, ErrorCode::BROWSER_CONNECTION_LOST, context->output,
                                 nullptr, 0);
                return 0;
            }
            return row.executor(context, instruction, printLoop, loopState);
        }
        default:
            return row.executor(context, instruction, printLoop, loopState);
    }
}

// COUNTDOWN_AFTER counts only on return; ROOT_ONLY counts on both paths, but only in the root
// context.
bool countsDownOnThrow(const CScriptContext* context, HeaderCountdown countdown) {
    if (countdown == COUNTDOWN_ALSO_ON_THROW)
        return true;
    return countdown == COUNTDOWN_ROOT_ONLY && context->root == context;
}

bool countsDownOnReturn(const CScriptContext* context, HeaderCountdown countdown) {
    if (countdown == COUNTDOWN_AFTER || countdown == COUNTDOWN_ALSO_ON_THROW)
        return true;
    return countdown == COUNTDOWN_ROOT_ONLY && context->root == context;
}

// One instruction through its executor, with the header countdown and the
// trace of a runtime error that leaves it as an exception.
int executeOne(CScriptContext* context, Instruction* instruction, int printLoop,
               PrintLoopState* loopState) {
    const ExecutorRow* row = findExecutorRow(instruction->opcode);
    if (row == nullptr)
        return 1;  // read by the enclosing executor (cases, catches, table columns)
    int result;
    try {
        result = runExecutor(context, *row, instruction, printLoop, loopState);
    } catch (ZarvThrowedException& thrown) {
        if (countsDownOnThrow(context, row->countdown))
            countDownHeaders(context);
        // Only system errors are traced here, because executeInstructions does not catch the
        // exception and so never traces a thrown instruction itself.
        if (thrown.systemError)
            traceFailedInstruction(context, instruction);
        throw;
    }
    if (countsDownOnReturn(context, row->countdown))
        countDownHeaders(context);
    return result;
}

}  // namespace

int channelStateOf(const CScriptContext* context) {
    return context->output != nullptr ? context->output->state : 0;
}

int executeInstructions(CScriptContext* context, Instruction* first, int printLoop,
                        PrintLoopState* loopState) {
    if (first == nullptr)
        return 1;
    // An opcode without a row yields 1, so the run goes on; the last instruction's result is
    // returned.
    int result = 1;
    for (Instruction* instruction = first; instruction != nullptr;
         instruction = instruction->next) {
        // Set before the executor runs, so an error raised inside it refers to this instruction.
        context->currentInstruction = instruction;
        result = executeOne(context, instruction, printLoop, loopState);
        if (result == 0) {
            traceFailedInstruction(context, instruction);
            return 0;
        }
    }
    return result;
}

// `name` is left as the caller passed it when the opcode has no info or an empty display name.
vxstring& getOpcodeTagName(CScriptContext*, const Instruction* instruction, vxstring& name) {
    const OpcodeInfo* info = instruction != nullptr ? findOpcodeInfo(instruction->opcode) : nullptr;
    if (info != nullptr && info->displayName[0] != '\0')
        name = info->displayName;
    return name;
}

int traceFailedInstruction(CScriptContext* context, const Instruction* instruction) {
    // Every path returns 1; only the log line depends on the checks.
    if (currentLogLevel() < LOG_LEVEL_ERROR || instruction == nullptr)
        return 1;
    // A SOAP decode instruction whose recorded error code is a SOAP decode fault is not logged.
    if (instruction->opcode == OP_SOAP_DECODE && isSoapDecodeFault(context))
        return 1;
    vxstring name;
    getOpcodeTagName(context, instruction, name);
    // Opcodes without a display name are never logged.
    if (name.empty())
        return 1;
    // Sized from what the format makes: the padding of the name and of the
    // line number is fixed text too, and the path may be of any length.
    std::string line = printfText("Error: Fail to execute %18s at line %5d in script file %s",
                                  static_cast<const char*>(name), instruction->line,
                                  static_cast<const char*>(context->currentScript));
    if (line.empty())
        return 1;
    const char* source =
        context->output != nullptr ? static_cast<const char*>(context->output->clientAddress) : "";
    add_module_log(LOG_LEVEL_ERROR, source, line.c_str());
    return 1;
}

void countDownHeaders(CScriptContext* context) {
    cgiClass* output = context->output;
    // Only a positive capture depth counts down, and pending headers are flushed when it reaches
    // 0. Example: depth 2 becomes 1 with no flush; depth 1 becomes 0 and flushes.
    if (output == nullptr || output->captureDepth <= 0)
        return;
    if (--output->captureDepth == 0)
        flushPendingHeaders(context, nullptr);
}

int isSoapDecodeFault(CScriptContext* context) {
    CScriptValue code;
    // 0 when the ERRORCODE field cannot be read.
    if (!getErrorField(context, PredefinedName::ERRORCODE, 0, 0, code))
        return 0;
    return isSoapDecodeFault(code.asCString());
}

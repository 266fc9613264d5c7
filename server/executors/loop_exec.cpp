// The executors of kelfor, kelwhile, kelexitfor, kelexitwhile and kelabort;
// the parsers are in compiler/tags/loop_tags.cpp.
#include <climits>
#include <utility>

#include "server/compiler/expr_node.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/for.h"
#include "server/compiler/opcodes/while.h"
#include "server/core/cgi_class.h"
#include "server/core/base/script_value.h"
#include "server/runtime/control_flow.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace {

int evaluateInt(CScriptContext* context, ExprNode* chain, int& number) {
    CScriptValue value;
    if (!evaluateExpression(context, chain, value))
        return 0;
    number = value.asInt();
    return 1;
}

// The loop counter's store: a counter that cannot take its value (a member
// path through a plain value, a request variable) is reported like a kelset
// target that cannot be assigned, unless the store reported its own error
// (an earlier error of the page does not count).
int storeCounter(CScriptContext* context, ExprNode* counterVar, int index, CScriptValue&& value) {
    const uint32_t raisedBefore = raisedErrorCount(context);
    if (storeVariableAt(context, counterVar, index, std::move(value)))
        return 1;
    if (failureUnreported(context, raisedBefore))
        raiseScriptError(context, ErrorCode::VARIABLE_NOT_ASSIGNABLE, context->output, nullptr, 0);
    return 0;
}

// The client has gone (2): stop quietly; any other broken state: 13100.
// 1 while the channel works.
int checkChannel(CScriptContext* context) {
    int state = context->output != nullptr ? context->output->state : 0;
    if (state == 0)
        return 1;
    if (state == 2)
        stopRequestQuietly(context);
    else
        raiseScriptError(context, ErrorCode::BROWSER_CONNECTION_LOST, context->output, nullptr, 0);
    return 0;
}

void restorePendingHeaders(CScriptContext* context, int pending) {
    if (context->output != nullptr)
        context->output->captureDepth = pending;
}

int pendingHeadersOf(const CScriptContext* context) {
    return context->output != nullptr ? context->output->captureDepth : 0;
}

// The loop's counter as the variable's value: an integer while it fits.
void counterValue(long long counter, CScriptValue& value) {
    if (counter >= INT_MIN && counter <= INT_MAX)
        value.setInt(static_cast<int>(counter));
    else
        value.setDouble(static_cast<double>(counter));
}

}  // namespace

int execKelFor(CScriptContext* context, Instruction* instruction, int printLoop,
               PrintLoopState* loopState) {
    ExprNode* counterVar = instructionSlot(instruction, ForSlot::Counter);
    if (counterVar == nullptr)
        return 0;
    int index = 0;
    if (!evaluateIndexExpression(context, counterVar->child, index))
        return 0;
    int from = 0;
    int to = 0;
    int step = 0;
    if (!evaluateInt(context, instructionSlot(instruction, ForSlot::From), from) ||
        !evaluateInt(context, instructionSlot(instruction, ForSlot::To), to) ||
        !evaluateInt(context, instructionSlot(instruction, ForSlot::Step), step))
        return 0;

    // The loop keeps its own counter: a body that assigns, deletes or
    // reshapes the variable changes neither the iterations nor the next
    // store, which looks the variable up again.
    long long counter = from;
    CScriptValue value;
    counterValue(counter, value);
    if (!storeCounter(context, counterVar, index, std::move(value)))
        return 0;
    CScriptValue check;
    if (counterVar->operandKind != OPERAND_LITERAL &&
        !readVariable(context, counterVar, index, check)) {
        reportUndefinedVariable(context, counterVar);
        return 0;
    }

    int pending = pendingHeadersOf(context);
    try {
        while ((step > 0 && counter <= to) || (step < 0 && counter >= to)) {
            if (!checkChannel(context))
                return 0;
            restorePendingHeaders(context, pending);
            if (!executeInstructions(context, instruction->body, printLoop, loopState))
                return 0;
            counter += step;
            counterValue(counter, value);
            if (!storeCounter(context, counterVar, index, std::move(value)))
                return 0;
        }
    } catch (KelForException* exitFor) {
        delete exitFor;
    }
    return 1;
}

int execKelWhile(CScriptContext* context, Instruction* instruction, int printLoop,
                 PrintLoopState* loopState) {
    ExprNode* condition = instructionSlot(instruction, WhileSlot::Condition);
    CScriptValue value;
    if (!evaluateExpression(context, condition, value))
        return 0;
    int pending = pendingHeadersOf(context);
    try {
        while (!value.isFalse()) {
            if (!checkChannel(context))
                return 0;
            restorePendingHeaders(context, pending);
            if (!executeInstructions(context, instruction->body, printLoop, loopState))
                return 0;
            if (!evaluateExpression(context, condition, value))
                return 0;
        }
    } catch (KelWhileException* exitWhile) {
        delete exitWhile;
    }
    return 1;
}

int execKelExitFor(CScriptContext*, Instruction*, int, PrintLoopState*) {
    throw new KelForException();
}

int execKelExitWhile(CScriptContext*, Instruction*, int, PrintLoopState*) {
    throw new KelWhileException();
}

int execKelAbort(CScriptContext*, Instruction*, int, PrintLoopState*) {
    throw new KelAbortException();
}

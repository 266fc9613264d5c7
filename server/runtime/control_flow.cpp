#include "server/runtime/control_flow.h"

#include <climits>

#include "server/compiler/builtin_ids.h"
#include "server/compiler/expr_node.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes.h"
#include "server/core/cgi_class.h"
#include "server/core/log.h"
#include "server/core/script_value.h"
#include "server/objects/zarv_object.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace {

constexpr const char* kSharedMismatchText =
    "Can not assign a non-shared object (like defined by kelStruct) to a shared variable or a "
    "shared object to a non-shared variable";

ExprNode* slotOf(const Instruction* instruction, int slot) {
    if (instruction->slots == nullptr || slot >= instruction->slotCount)
        return nullptr;
    return instruction->slots[slot];
}

const char* clientSource(const CScriptContext* context) {
    return context->output != nullptr ? static_cast<const char*>(context->output->clientAddress) : "";
}

// An index expression as an integer; an absent one is index 0.
int evaluateIndex(CScriptContext* context, ExprNode* indexChain, int& index) {
    index = 0;
    if (indexChain == nullptr)
        return 1;
    CScriptValue value;
    if (!evaluateExpression(context, indexChain, value))
        return 0;
    index = value.asInt();
    return 1;
}

int evaluateInt(CScriptContext* context, ExprNode* chain, int& number) {
    CScriptValue value;
    if (!evaluateExpression(context, chain, value))
        return 0;
    number = value.asInt();
    return 1;
}

// Stores the value at the variable's element, looking the variable up anew
// (an assignment creates it again when the body deleted it).
int storeAt(CScriptContext* context, ExprNode* target, int index, const CScriptValue& value) {
    if (target->kind == NODE_OPERAND && target->operandKind == OPERAND_LITERAL)
        return assignVariable(context, target, value);
    return setVariableAt(context, target, index, value);
}

// The loop counter's store: a counter that cannot take its value (a member
// path through a plain value, a request variable) is reported like a kelset
// target that cannot be assigned, unless the store reported its own error.
int storeCounter(CScriptContext* context, ExprNode* counterVar, int index, const CScriptValue& value) {
    if (storeAt(context, counterVar, index, value))
        return 1;
    if (!context->stopRequested)
        raiseScriptError(context, "10811", context->output, nullptr, 0);
    return 0;
}

// The client has gone (2): stop quietly; any other broken state: 13100.
// 1 while the channel works.
int checkChannel(CScriptContext* context) {
    int state = context->output != nullptr ? context->output->state : 0;
    if (state == 0)
        return 1;
    if (state == 2)
        context->stopRequested = 1;
    else
        raiseScriptError(context, "13100", context->output, nullptr, 0);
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

int assignToCall(CScriptContext* context, ExprNode* target, int index, const CScriptValue& value) {
    if (target->path == nullptr && target->functionId == static_cast<int>(BuiltinFunctionId::TreatedAsVar)) {
        if (target->argCount < 1 || target->args == nullptr || target->args[0] == nullptr)
            return 0;
        CScriptValue name;
        if (!evaluateExpression(context, target->args[0], name))
            return 0;
        return assignVariableByName(context, name.asCString(), value);
    }
    if (target->path != nullptr && target->functionId == static_cast<int>(ObjectMethodId::At)) {
        int result = setVariableAt(context, target, index, value);
        if (!result)
            raiseScriptError(context, "10811", context->output, nullptr, 0);
        return result;
    }
    raiseScriptError(context, "10811", context->output, nullptr, 0);
    return 0;
}

}  // namespace

int execKelSet(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    ExprNode* target = slotOf(instruction, SetSlot::Variable);
    CScriptValue value;
    if (!evaluateExpression(context, slotOf(instruction, SetSlot::Value), value))
        return 0;
    if (target == nullptr) {
        raiseScriptError(context, "10811", context->output, nullptr, 0);
        return 0;
    }
    if (value.type() == VT_OBJECT) {
        CZarvObject* object = value.objectRef().get();
        bool sharedTarget = isSharedReference(context, target) != 0;
        if (object == nullptr || object->isShared() != sharedTarget) {
            vxstring line("Error: ");
            line += kSharedMismatchText;
            add_module_log(3, clientSource(context), line);
            raiseScriptError(context, "10812", context->output, kSharedMismatchText, 0);
            return 0;
        }
    }
    int index = 0;
    if (!evaluateIndex(context, target->child, index))
        return 0;
    if (target->kind == NODE_OPERAND && target->operandKind == OPERAND_CALL)
        return assignToCall(context, target, index, value);
    int result = storeAt(context, target, index, value);
    if (!result)
        raiseScriptError(context, "10811", context->output, nullptr, 0);
    return result;
}

int execKelFor(CScriptContext* context, Instruction* instruction, int printLoop,
               PrintLoopState* loopState) {
    ExprNode* counterVar = slotOf(instruction, ForSlot::Counter);
    if (counterVar == nullptr)
        return 0;
    int index = 0;
    if (!evaluateIndex(context, counterVar->child, index))
        return 0;
    int from = 0;
    int to = 0;
    int step = 0;
    if (!evaluateInt(context, slotOf(instruction, ForSlot::From), from) ||
        !evaluateInt(context, slotOf(instruction, ForSlot::To), to) ||
        !evaluateInt(context, slotOf(instruction, ForSlot::Step), step))
        return 0;

    // The loop keeps its own counter: a body that assigns, deletes or
    // reshapes the variable changes neither the iterations nor the next
    // store, which looks the variable up again.
    long long counter = from;
    CScriptValue value;
    counterValue(counter, value);
    if (!storeCounter(context, counterVar, index, value))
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
            if (!storeCounter(context, counterVar, index, value))
                return 0;
        }
    } catch (KelForException* exitFor) {
        delete exitFor;
    }
    return 1;
}

int execKelWhile(CScriptContext* context, Instruction* instruction, int printLoop,
                 PrintLoopState* loopState) {
    ExprNode* condition = slotOf(instruction, WhileSlot::Condition);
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

int execKelIf(CScriptContext* context, Instruction* instruction, int printLoop,
              PrintLoopState* loopState) {
    CScriptValue value;
    if (!evaluateExpression(context, slotOf(instruction, IfSlot::Condition), value))
        return 0;
    Instruction* branch = value.isFalse() ? instruction->elseList : instruction->body;
    return executeInstructions(context, branch, printLoop, loopState);
}

int execKelSelectCase(CScriptContext* context, Instruction* instruction, int printLoop,
                      PrintLoopState* loopState) {
    CScriptValue selected;
    if (!evaluateExpression(context, slotOf(instruction, SelectCaseSlot::Expr), selected))
        return 0;
    for (Instruction* entry = instruction->body; entry != nullptr; entry = entry->next) {
        // While tracing, line markers stand between the cases: they are
        // neither a case nor the default.
        if (entry->opcode == OP_CASE_ELSE)
            return executeInstructions(context, entry->body, printLoop, loopState);
        if (entry->opcode != OP_CASE)
            continue;
        CScriptValue caseValue;
        if (!evaluateExpression(context, slotOf(entry, CaseSlot::Value), caseValue))
            continue;
        if (selected.equals(caseValue))
            return executeInstructions(context, entry->body, printLoop, loopState);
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

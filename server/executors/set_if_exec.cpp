// The executors of kelset, kelif (with kelelseif and kelelse) and
// kelselectcase (with kelcase and kelcaseelse); the parsers are in
// compiler/tags/set_if_tags.cpp.
#include <utility>

#include "server/compiler/builtin_ids.h"
#include "server/compiler/method_ids.h"
#include "server/compiler/expr_node.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/case.h"
#include "server/compiler/opcodes/case_else.h"
#include "server/compiler/opcodes/if.h"
#include "server/compiler/opcodes/select_case.h"
#include "server/compiler/opcodes/set.h"
#include "server/core/cgi_class.h"
#include "server/core/base/log.h"
#include "server/core/base/script_value.h"
#include "server/core/base/string_helpers.h"
#include "server/core/base/zarv_object.h"
#include "server/runtime/control_flow.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace {

constexpr const char* kSharedMismatchText =
    "Can not assign a non-shared object (like defined by kelStruct) to a shared variable or a "
    "shared object to a non-shared variable";

const char* clientSource(const CScriptContext* context) {
    return context->output != nullptr ? static_cast<const char*>(context->output->clientAddress)
                                      : "";
}

// 10811 for a target that could not take its value, unless the store
// reported its own error on the way (an index in the member path that fails,
// client variables without kelClient): a second report would show the one
// failure twice. An earlier error of the page does not count: the store's
// failure is its own.
void raiseUnassignable(CScriptContext* context, uint32_t raisedBefore) {
    if (!failureUnreported(context, raisedBefore))
        return;
    raiseScriptError(context, ErrorCode::VARIABLE_NOT_ASSIGNABLE, context->output, nullptr, 0);
}

int assignToCall(CScriptContext* context, ExprNode* target, int index, const CScriptValue& value) {
    const uint32_t raisedBefore = raisedErrorCount(context);
    if (target->path == nullptr &&
        target->functionId == static_cast<int>(BuiltinFunctionId::TreatedAsVar)) {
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
            raiseUnassignable(context, raisedBefore);
        return result;
    }
    raiseUnassignable(context, raisedBefore);
    return 0;
}

// `<kelset text = #text & more#>` (decided when the kelset was compiled):
// the right operand, else null.
ExprNode* selfAppendOperand(const ExprNode* target, ExprNode* chain) {
    if (target == nullptr || !target->selfAppend || chain == nullptr)
        return nullptr;
    return chain->next;
}

// Empties the target so that the value read from it holds its text alone.
bool emptyTarget(CScriptContext* context, ExprNode* target) {
    // The blank takes the variable's old text with it, so it must be gone
    // before the append.
    CScriptValue blank;
    return storeVariableAt(context, target, 0, std::move(blank)) != 0;
}

// setBySelfAppend for an operand that is evaluated (it may be the target
// itself, so it is read before the target is emptied).
int appendOperandInPlace(CScriptContext* context, ExprNode* target, ExprNode* right,
                         CScriptValue&& value) {
    CScriptValue more;
    if (!evaluateExprTree(context, right, more))
        return 0;
    const uint32_t raisedBefore = raisedErrorCount(context);
    if (!emptyTarget(context, target) || !applyArithmetic(context, value, more, OPR_CONCAT) ||
        !storeVariableAt(context, target, 0, std::move(value))) {
        raiseUnassignable(context, raisedBefore);
        return 0;
    }
    return 1;
}

// Appends to a variable in place. Read as usual, the value shares its text
// with the variable, so the append would copy the whole text every time (a
// loop building a text would cost its length squared); the target is
// emptied first, the append then finds the text its own and grows it.
int setBySelfAppend(CScriptContext* context, ExprNode* target, ExprNode* right) {
    if (isTextLiteral(right) && appendToLocalText(context, target, right->prev, right->text))
        return 1;
    // Both operands are read before the target is emptied: the right one
    // may be the target too. A text literal is taken from its node.
    CScriptValue value;
    if (!evaluateExprTree(context, right->prev, value))
        return 0;
    if (!isTextLiteral(right))
        return appendOperandInPlace(context, target, right, std::move(value));
    const uint32_t raisedBefore = raisedErrorCount(context);
    int appended = 0;
    if (emptyTarget(context, target)) {
        value.appendText(right->text);
        appended = 1;
    }
    if (!appended || !storeVariableAt(context, target, 0, std::move(value))) {
        raiseUnassignable(context, raisedBefore);
        return 0;
    }
    return 1;
}

}  // namespace

int execKelSet(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    ExprNode* target = instructionSlot(instruction, SetSlot::Variable);
    if (ExprNode* right = selfAppendOperand(target, instructionSlot(instruction, SetSlot::Value)))
        return setBySelfAppend(context, target, right);
    // Arithmetic on numbers into a plain local variable: the number goes
    // straight into the variable's element, no value made for it.
    double number = 0;
    if (target != nullptr &&
        evaluateChainOnNumbers(context, instructionSlot(instruction, SetSlot::Value), number) &&
        storeNumberInLocal(context, target, number))
        return 1;
    CScriptValue value;
    if (!evaluateExpression(context, instructionSlot(instruction, SetSlot::Value), value))
        return 0;
    if (target == nullptr) {
        raiseUnassignable(context, raisedErrorCount(context));
        return 0;
    }
    if (value.type() == VT_OBJECT) {
        CZarvObject* object = value.objectRef().get();
        bool sharedTarget = isSharedReference(context, target) != 0;
        if (object == nullptr || object->isShared() != sharedTarget) {
            vxstring line("Error: ");
            line += kSharedMismatchText;
            add_module_log(LOG_LEVEL_ERROR, clientSource(context), line);
            raiseScriptError(context, ErrorCode::SHARED_LOCAL_MIX, context->output,
                             kSharedMismatchText, 0);
            return 0;
        }
    }
    int index = 0;
    if (!evaluateIndexExpression(context, target->child, index))
        return 0;
    if (target->kind == NODE_OPERAND && target->operandKind == OPERAND_CALL)
        return assignToCall(context, target, index, value);
    const uint32_t raisedBefore = raisedErrorCount(context);
    int result = storeVariableAt(context, target, index, std::move(value));
    if (!result)
        raiseUnassignable(context, raisedBefore);
    return result;
}

int execKelIf(CScriptContext* context, Instruction* instruction, int printLoop,
              PrintLoopState* loopState) {
    CScriptValue value;
    if (!evaluateExpression(context, instructionSlot(instruction, IfSlot::Condition), value))
        return 0;
    Instruction* branch = value.isFalse() ? instruction->elseList : instruction->body;
    return executeInstructions(context, branch, printLoop, loopState);
}

int execKelSelectCase(CScriptContext* context, Instruction* instruction, int printLoop,
                      PrintLoopState* loopState) {
    CScriptValue selected;
    if (!evaluateExpression(context, instructionSlot(instruction, SelectCaseSlot::Expr), selected))
        return 0;
    for (Instruction* entry = instruction->body; entry != nullptr; entry = entry->next) {
        // While tracing, line markers stand between the cases: they are
        // neither a case nor the default.
        if (entry->opcode == OP_CASE_ELSE)
            return executeInstructions(context, entry->body, printLoop, loopState);
        if (entry->opcode != OP_CASE)
            continue;
        CScriptValue caseValue;
        if (!evaluateExpression(context, instructionSlot(entry, CaseSlot::Value), caseValue))
            continue;
        if (selected.equals(caseValue))
            return executeInstructions(context, entry->body, printLoop, loopState);
    }
    return 1;
}

/*
 * Binds a call's attributes into a ParamMap. bindCallAttributes walks the slot array in triples of
 * name, value and flag. Each flag chooses between bindValueParam, which stores through
 * storeValueParam, and bindReferenceParam, which first checks that the argument is one variable
 * operand. readSlotCount turns the count slot's decimal text into a bound that keeps the walk
 * inside the slot array.
 */
#include "server/runtime/call_binders.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "server/compiler/expr_node.h"
#include "server/core/base/script_value.h"
#include "server/runtime/param_map.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"

bool isSingleVariableOperand(const ExprNode* argument) {
    // The argument must be a lone node with no successor in its chain, an operand, and of the
    // variable operand kind.
    return argument != nullptr && argument->next == nullptr && argument->kind == NODE_OPERAND &&
           argument->operandKind == OPERAND_VARIABLE;
}

int storeValueParam(ParamMap* params, const char* name, const CScriptValue& value, int index) {
    if (params == nullptr || name == nullptr || index < 0)
        return 0;
    try {
        // Two cases: a name not yet in byValue gets a new list, while an existing name has its
        // list updated in place.
        auto found = params->byValue.find(vxstring(name));
        const ValueArray* elements = value.array();
        if (found == params->byValue.end()) {
            ValueArray list;
            if (elements != nullptr) {
                copyValueArray(*elements, list);
            } else {
                // For a scalar, the list is sized so `index` fits. With index 2, the list holds
                // two empty values and then the value at [2].
                list.resize(static_cast<size_t>(index) + 1);
                list[static_cast<size_t>(index)] = value;
            }
            params->byValue.emplace(vxstring(name), std::move(list));
            return 1;
        }
        ValueArray& list = found->second;
        if (elements != nullptr) {
            // An array value fills the existing list through copyValueArray, and `index` is
            // ignored.
            copyValueArray(*elements, list);
            return 1;
        }
        // The list only grows, never shrinks. With three elements and index 1, element [1] is
        // overwritten and the size stays 3.
        if (static_cast<size_t>(index) >= list.size())
            list.resize(static_cast<size_t>(index) + 1);
        list[static_cast<size_t>(index)] = value;
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int bindValueParam(CScriptContext*, ParamMap* params, const char* name, const CScriptValue& value,
                   int index) {
    return storeValueParam(params, name, value, index);
}

int checkReferenceArgument(CScriptContext* context, const ExprNode* argument) {
    if (isSingleVariableOperand(argument))
        return 1;
    // Raises NOT_A_VARIABLE against the context's output, then returns 0.
    raiseScriptError(context, ErrorCode::NOT_A_VARIABLE, context->output, nullptr, 0);
    return 0;
}

int bindReferenceParam(CScriptContext* context, ParamMap* params, const char* name,
                       ExprNode* argument) {
    if (!checkReferenceArgument(context, argument))
        return 0;
    if (params == nullptr || name == nullptr)
        return 0;
    try {
        // The compiled node stays the script's: the map only points at it.
        params->bindReference(name, argument, false);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

int bindCallAttributes(CScriptContext* context, ParamMap* params, ExprNode** slots, int slotCount) {
    if (params == nullptr || slots == nullptr || slotCount < 1)
        return 0;
    // slots[0] counts the slots after it, so the count may be at most slotCount - 1. A missing or
    // malformed count reads as -1 and fails here.
    int count = readSlotCount(slots[0]);
    // A count the slot array cannot hold would read past it.
    if (count < 0 || count > slotCount - 1)
        return 0;
    // Each pass consumes one triple. With count 6, first is 1 and then 4. With count 5, only slots
    // 1 to 3 are bound and slots 4 and 5 are skipped.
    for (int first = 1; first + 2 <= count; first += 3) {
        ExprNode* nameNode = slots[first];
        ExprNode* valueChain = slots[first + 1];
        ExprNode* flagChain = slots[first + 2];
        if (nameNode == nullptr)
            return 0;
        CScriptValue flag;
        // The flag starts at 0 before it is evaluated.
        flag.setInt(0);
        if (!evaluateExpression(context, flagChain, flag))
            return 0;
        // A nonzero flag binds the unevaluated value chain by reference. The value itself is
        // evaluated only for by-value attributes.
        if (flag.asInt() != 0) {
            if (!bindReferenceParam(context, params, nameNode->text, valueChain))
                return 0;
            continue;
        }
        CScriptValue value;
        if (!evaluateExpression(context, valueChain, value))
            return 0;
        // By-value attributes always bind at element 0.
        if (!bindValueParam(context, params, nameNode->text, value, 0))
            return 0;
    }
    return 1;
}

int readSlotCount(const ExprNode* countSlot) {
    if (countSlot == nullptr)
        return -1;
    const char* text = countSlot->text;
    errno = 0;
    char* end = nullptr;
    long count = std::strtol(text, &end, 10);
    // Rejects empty text, trailing characters, overflow, negatives and counts above 1,000,000. For
    // example, "12" gives 12, while "12a" and "-1" give -1.
    if (end == text || *end != '\0' || errno != 0 || count < 0 || count > 1000000)
        return -1;
    return static_cast<int>(count);
}

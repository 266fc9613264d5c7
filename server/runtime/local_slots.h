// The reads of a plain local variable through the context's remembered
// slots (LocalSlotCache), in line: the number-only arithmetic of a loop
// reads such a variable several times an iteration, and a call with its
// checks per read cost more than the read.
#pragma once

#include "server/compiler/expr_node.h"
#include "server/core/base/script_value.h"
#include "server/runtime/script_context.h"

// The local scope's elements of the variable the node names, found by name
// and remembered for the node; null when the scope has no such member.
ValueArray* findLocalArray(CScriptContext* context, const ExprNode* node);

// findLocalArray, answered from the node's remembered slot while the scope
// has freed no element array since the slot was filled.
inline ValueArray* cachedLocalArray(CScriptContext* context, const ExprNode* node) {
    const LocalSlotCache::Entry& entry =
        context->localSlots.entries[node->stamp % LocalSlotCache::kEntries];
    if (entry.stamp == node->stamp && entry.removedMembers == context->localScope.removedMembers())
        return entry.array;
    return findLocalArray(context, node);
}

// Where a read of a plain local name gives its element as it is: not inside
// a query output loop (whose columns come first), nor while texts read have
// their quotes doubled, nor from a shared local scope.
inline bool readsLocalElements(const CScriptContext* context) {
    return context->currentRow == nullptr && !context->quoteDoubling &&
           !context->localScope.isShared();
}

// The number a plain local name's element (its first) holds, in a context
// where readsLocalElements holds; false when the scope has no such member,
// it is empty or its element is not a number.
inline bool readPlainLocalNumber(CScriptContext* context, const ExprNode* node, double& number) {
    const ValueArray* array = cachedLocalArray(context, node);
    if (array == nullptr || array->empty())
        return false;
    const CScriptValue& element = array->front();
    if (element.type() != VT_INT && element.type() != VT_DOUBLE)
        return false;
    number = element.asDouble();
    return true;
}

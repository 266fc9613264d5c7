/*
 * Reads and writes script variables named by an ExprNode, which carries a scope word, a path of
 * VarPathPart records, an index child and a whole-array mark. Each read or write is routed to one
 * place: the local scope, the caller's scope, GlobalScope for SHARED names, the request's URL,
 * FORM, COOKIE and CGI maps, the client state store, the root's ERROR structure, or the caller's
 * outgoingParams. Parameters are either by-value sequences in ParamMap::byValue or bindings to a
 * variable node of the caller. A member access through a binding is rewritten by
 * composeReferenceVariable into one chain, with its indexes evaluated in this context, and then
 * read or written where the binding lives. Plain local names have fast paths through the slot
 * cache that findLocalArray fills. The object helpers turn a name expression into an object, a
 * literal name or a parsed chain (ObjectNameRef), and find the container to store into.
 */
#include "server/runtime/variables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "server/compiler/expr_chain.h"
#include "server/compiler/expr_codes.h"
#include "server/compiler/expr_node.h"
#include "server/compiler/script_lexer.h"
#include "server/core/cgi_class.h"
#include "server/core/eval_helpers.h"
#include "server/core/base/script_value.h"
#include "server/objects/shared_vars.h"
#include "server/core/base/string_helpers.h"
#include "server/data/client_state.h"
#include "server/objects/attr_object.h"
#include "server/objects/shared_scope.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/local_slots.h"
#include "server/runtime/param_map.h"
#include "server/runtime/query_run.h"
#include "server/runtime/diagnostics.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"

namespace {

// True when the node's value type is VT_EMPTY_SUBSCRIPT. The access then means the whole sequence
// of elements, not one element of it.
bool wholeArrayOf(const ExprNode* node) {
    return node->valueType == VT_EMPTY_SUBSCRIPT;
}

// Gives the kind of the first path record, which is a scope word such as SCOPE_URL or a
// SCOPE_MEMBER record. A name with no path gives 0.
int variableFirstPathKind(const ExprNode* node) {
    return node->path != nullptr ? node->path->kind : 0;
}

// Scopes that are only read from the request's maps. The default case of assignVariableInScope
// refuses to write them.
bool isRequestScope(int kind) {
    return kind == SCOPE_URL || kind == SCOPE_FORM || kind == SCOPE_COOKIE || kind == SCOPE_CGI;
}

// Frees a chain when it goes out of scope.
struct VariableChainHolder {
    // The chain is filled by passing this member by reference to the parse, copy and compose
    // functions. Setting it to nullptr afterwards hands ownership away, as
    // composeReferenceVariable does.
    ExprNode* chain = nullptr;
    ~VariableChainHolder() { freeExprChain(chain); }
};

// The ERROR structure of the request (the root's), or null when absent.
bool errorStructure(CScriptContext* context, CObjectRef& out) {
    // ERROR lives in the root context's systemScope, so every context of the request sees and
    // changes the same structure.
    CScriptContext* root = context->rootContext();
    return root->systemScope.getMemberObject(context, PredefinedName::ERROR, 0, out) &&
           out.get() != nullptr;
}

// Reads a name from one of the request's maps.
int readRequestVariable(CScriptContext* context, int kind, const char* name, CScriptValue& value) {
    cgiClass* output = context->output;
    // Without an output object there are no request maps, so every request scope reads as absent.
    if (output == nullptr)
        return 0;
    switch (kind) {
        case SCOPE_URL:
            return output->getUrlVar(name, value);
        case SCOPE_FORM:
            return output->getFormVar(name, value);
        case SCOPE_COOKIE:
            return getCookieVar(context, name, value);
        case SCOPE_CGI:
            return output->getCgiVarValue(name, value);
        default:
            return 0;
    }
}

// A plain local name: no scope word, member path, index or whole-array mark.
bool isPlainLocalName(const ExprNode* node) {
    return node->kind == NODE_OPERAND && node->operandKind == OPERAND_VARIABLE &&
           node->scope == 0 && node->path == nullptr && node->child == nullptr &&
           !wholeArrayOf(node);
}

// The element a plain local name stands for (its first), found through the
// remembered slot; null when the scope has no such member or it is empty.
CScriptValue* resolvedLocalElement(CScriptContext* context, const ExprNode* node) {
    // cachedLocalArray may give null. Only the front element is returned, so a caller must use
    // this for element 0 only.
    ValueArray* array = cachedLocalArray(context, node);
    return array != nullptr && !array->empty() ? &array->front() : nullptr;
}

// Where a read of a plain local name gives the element as it is
// (readsLocalElements).
bool readsLocalElement(const CScriptContext* context, const ExprNode* node) {
    return isPlainLocalName(node) && readsLocalElements(context);
}

// An unscoped name: the local scope, then (element 0 only) the request's
// maps and the client variables.
int readUnscoped(CScriptContext* context, ExprNode* node, int index, CScriptValue& value) {
    // The cache shortcut is skipped for whole-array reads and while localScope.isShared() is true.
    // Both cases take the full getMember lookup below.
    if (!wholeArrayOf(node) && !context->localScope.isShared()) {
        // The common case first: an element that is there. What is not
        // takes the full lookup, which records why it failed.
        const ValueArray* array = cachedLocalArray(context, node);
        if (array != nullptr && index == 0 && !array->empty()) {
            // A plain variable's one element, without the deque's size and
            // position arithmetic.
            value = array->front();
            return 1;
        }
        // Example: index 2 on a three-element array reads (*array)[2]. Index 3, a negative index
        // or an empty array falls through to getMember, which records the failure.
        if (array != nullptr && index > 0 && static_cast<size_t>(index) < array->size()) {
            value = (*array)[static_cast<size_t>(index)];
            return 1;
        }
    }
    const char* name = node->text;
    if (context->localScope.getMember(context, name, wholeArrayOf(node), index, value))
        return 1;
    // Only element 0 is looked for outside the local scope. Any other index that the local scope
    // lacks fails here.
    if (index != 0)
        return 0;
    // Order matters when a name exists in several maps: FORM wins over URL, URL over COOKIE, and
    // COOKIE over CGI.
    for (int kind : {SCOPE_FORM, SCOPE_URL, SCOPE_COOKIE, SCOPE_CGI}) {
        if (readRequestVariable(context, kind, name, value))
            return 1;
    }
    // The last resort is the client variables, looked up under the upper-cased name.
    return getClientVarUnscoped(context, name, value);
}

// A variable under ERROR.: a field, or a member of a structure field.
int readErrorVariable(CScriptContext* context, ExprNode* node, int index, CScriptValue& value) {
    // With no further path the name is a field of ERROR itself. Otherwise path->next leads through
    // the structure's fields to the object that holds the member.
    if (node->path->next == nullptr)
        return getErrorField(context, node->text, wholeArrayOf(node), index, value);
    CObjectRef error;
    CObjectRef target;
    if (!errorStructure(context, error) ||
        !error.get()->resolveObject(context, node->path->next, target) || target.get() == nullptr)
        return 0;
    return target.get()->getMemberByRef(context, node, index, value) ? 1 : 0;
}

// The parameter's own record of an access (after the Param word, when one
// is written) and whether the access is made on behalf of a callee.
VarPathPart* parameterRecord(ExprNode* node, bool& onBehalf) {
    // When a Param word comes first, this returns the record after it and sets onBehalf. For
    // PARAM.x that record is null, and callers then use node->text as the key. Without a Param
    // word, node->path is returned as it stands.
    VarPathPart* part = node->path;
    onBehalf = false;
    if (part != nullptr && part->kind == SCOPE_PARAM) {
        part = part->next;
        onBehalf = true;
    }
    return part;
}

int evaluateIndexInt(CScriptContext* context, ExprNode* expression, int& out) {
    return evaluateToInt(context, expression, out);
}

// An integer literal node holding `number`.
ExprNode* integerLiteral(int number) {
    // 32 bytes hold any int in decimal: at most 11 characters with the sign, plus the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%d", number);
    ExprNode* node = nullptr;
    // node stays null when newLiteralNode cannot build it, and callers test for that.
    newLiteralNode(text, VT_INT, node);
    return node;
}

// Appends a SCOPE_MEMBER record to a path.
bool appendMemberRecord(VarPathPart*& path, const char* name, ExprNode* index) {
    // The index chain becomes owned by the new record. On allocation failure it is freed here, so
    // a caller never frees it after the call.
    auto* part = new (std::nothrow) VarPathPart;
    if (part == nullptr) {
        freeExprChain(index);
        return false;
    }
    part->name = name;
    part->kind = SCOPE_MEMBER;
    part->index = index;
    if (path == nullptr) {
        path = part;
        return true;
    }
    // Walks to the tail so the records keep their written order. Appending names one after another
    // builds the path from left to right.
    VarPathPart* last = path;
    while (last->next != nullptr)
        last = last->next;
    last->next = part;
    return true;
}

// The index expression of an access evaluated now, as an integer literal
// node; null (and success) when there is none.
bool evaluatedIndexNode(CScriptContext* context, ExprNode* expression, ExprNode*& out) {
    // The index is frozen as a literal so that the composed chain no longer uses this context's
    // names when it is evaluated elsewhere. Example: the index expression i with i = 4 becomes the
    // literal 4.
    out = nullptr;
    if (expression == nullptr)
        return true;
    int index = 0;
    if (!evaluateIndexInt(context, expression, index))
        return false;
    out = integerLiteral(index);
    return out != nullptr;
}

// The sequence of a by-value parameter, grown to hold `index`.
void storeParamElement(ValueArray& sequence, const CScriptValue& value, int index,
                       bool wholeArray) {
    const ValueArray* elements = value.array();
    // A whole-array write of an array value replaces the sequence with a copy. A whole-array write
    // of a scalar falls through and stores one element.
    if (elements != nullptr && wholeArray) {
        copyValueArray(*elements, sequence);
        return;
    }
    // A negative index appends after the last element.
    if (index < 0)
        index = static_cast<int>(sequence.size());
    if (elements != nullptr) {
        // An array value stores only its first element, and an empty array stores nothing.
        if (elements->empty())
            return;
        // The sequence grows to fit. Example: with size 2 and index 5 it is resized to 6, and
        // elements 2 to 4 keep default values.
        if (static_cast<int>(sequence.size()) <= index)
            sequence.resize(index + 1);
        sequence[index] = elements->front();
        return;
    }
    if (static_cast<int>(sequence.size()) <= index)
        sequence.resize(index + 1);
    sequence[index] = value;
}

// Reads the by-value part of a parameter. 1 found, 0 failed, -1 absent.
int readParamByValue(CScriptContext* context, ExprNode* node, ParamMap* params, const char* key,
                     VarPathPart* record, int keyIndex, int accessIndex, CScriptValue& value) {
    // -1 means the key is not a by-value parameter, and the caller then tries the reference
    // bindings.
    auto found = params->byValue.find(vxstring(key));
    if (found == params->byValue.end())
        return -1;
    const ValueArray& sequence = found->second;
    // The full sequence is returned only when no member path follows the parameter.
    bool whole = record == nullptr && wholeArrayOf(node);
    if (whole) {
        value.setArray(sequence);
        return 1;
    }
    // An out-of-range position is recorded through setLookupError with the out-of-range flag and
    // keyIndex. Example: with two elements, keyIndex 2 fails.
    if (keyIndex < 0 || keyIndex >= static_cast<int>(sequence.size())) {
        setLookupError(context, 1, keyIndex);
        return 0;
    }
    if (record == nullptr) {
        value = sequence[keyIndex];
        return 1;
    }
    // A member of a parameter passed by value: the element holds the object.
    const CScriptValue& element = sequence[keyIndex];
    if (element.type() != VT_OBJECT || element.objectRef().get() == nullptr)
        return 0;
    CObjectRef target;
    // record->next is the member path after the parameter's own record, and accessIndex selects
    // the element of the final member.
    if (!element.objectRef().get()->resolveObject(context, record->next, target) ||
        target.get() == nullptr)
        return 0;
    return target.get()->getMemberByRef(context, node, accessIndex, value) ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------- reading

ValueArray* findLocalArray(CScriptContext* context, const ExprNode* node) {
    // When the name is found, the entry at stamp % kEntries gets the node's stamp, the scope's
    // removedMembers count and the array, replacing what the entry held. A missing name leaves the
    // cache untouched.
    ValueArray* array = context->localScope.memberArray(node->text);
    if (array != nullptr) {
        LocalSlotCache::Entry& entry =
            context->localSlots.entries[node->stamp % LocalSlotCache::kEntries];
        entry.stamp = node->stamp;
        entry.removedMembers = context->localScope.removedMembers();
        entry.array = array;
    }
    return array;
}

int readVariable(CScriptContext* context, ExprNode* node, int index, CScriptValue& value) {
    // Inside a query output loop a column of the current row comes first.
    if (context->currentRow != nullptr && node->path == nullptr) {
        vxstring cell(node->text);
        // getCurrentRowColumn overwrites the name with the cell text, so a column value always
        // arrives as a string. Only path-less names are tried as columns.
        if (getCurrentRowColumn(context, cell)) {
            value.setString(cell);
            return 1;
        }
    }
    if (node->scope == SCOPE_SHARED)
        return getSharedVar(context, node, index, value);
    // CALLER. names read the calling context's local scope, and the read fails when there is no
    // caller.
    if (node->scope == SCOPE_CALLER) {
        CScriptContext* caller = context->caller;
        if (caller == nullptr)
            return 0;
        // A bare name uses getMember, as an unscoped read does. A name with a path goes through
        // getVariable.
        if (node->path == nullptr)
            return caller->localScope.getMember(context, node->text, wholeArrayOf(node), index,
                                                value)
                       ? 1
                       : 0;
        return caller->localScope.getVariable(context, node, index, value) ? 1 : 0;
    }
    if (node->scope != 0)
        return 1;
    // A name without a path takes the unscoped chain: the local scope, then the request maps, then
    // the client variables.
    if (node->path == nullptr)
        return readUnscoped(context, node, index, value);
    int kind = variableFirstPathKind(node);
    // Request maps are read by name alone; the index plays no part.
    if (isRequestScope(kind))
        return readRequestVariable(context, kind, node->text, value);
    switch (kind) {
        case SCOPE_CLIENT:
            return getClientVar(context, node->text, value);
        case SCOPE_ERROR:
            return readErrorVariable(context, node, index, value);
        case SCOPE_PARAM:
            // Parameters are the ones the caller placed in its outgoingParams, so a context
            // without a caller has none.
            if (context->caller == nullptr)
                return 0;
            return lookupParamValue(context, node, context->caller->outgoingParams, index, value);
        default:
            // Other path kinds, such as VARIABLES or a member path, resolve in the local scope.
            return context->localScope.getVariable(context, node, index, value) ? 1 : 0;
    }
}

int getErrorField(CScriptContext* context, const char* field, int wholeArray, int index,
                  CScriptValue& value) {
    CObjectRef error;
    if (!errorStructure(context, error))
        return 0;
    return error.get()->getMember(context, field, wholeArray != 0, index, value) ? 1 : 0;
}

int getCookieVar(CScriptContext* context, const char* name, CScriptValue& value) {
    if (context->output == nullptr)
        return 0;
    return cgiClass::findVar(context->output->cookies, name, value);
}

int getClientVar(CScriptContext* context, const char* name, CScriptValue& value) {
    // A read fails quietly with 0 when client state is off or no store exists, whereas
    // setClientVar raises an error instead.
    if (!context->clientStateOn || clientStateStore == nullptr)
        return 0;
    vxstring text;
    // The variable is found by the context's client id and name, and the stored text becomes a
    // string value.
    if (!clientStateStore->getVar(context->clientUcid, context->clientName, name, text))
        return 0;
    value.setString(text);
    return 1;
}

int getClientVarUnscoped(CScriptContext* context, const char* name, CScriptValue& value) {
    // Unscoped lookups use the upper-case form: foo is looked up as FOO, while CLIENT.foo passes
    // foo as written.
    vxstring upper(name);
    upper.toUpperCase();
    return getClientVar(context, upper, value);
}

int readParamValue(CScriptContext* context, ExprNode* node, ParamMap* params, CScriptValue& value) {
    // A null params or node fails. Otherwise the node's own index is evaluated in this context,
    // and the value is read through lookupParamValue.
    if (params == nullptr || node == nullptr)
        return 0;
    int index = 0;
    if (!evaluateIndexInt(context, node->child, index))
        return 0;
    return lookupParamValue(context, node, params, index, value);
}

int lookupParamValue(CScriptContext* context, ExprNode* node, ParamMap* params, int index,
                     CScriptValue& value) {
    if (params == nullptr)
        return 0;
    bool onBehalf = false;
    // The parameter record's own index picks the element of the parameter (keyIndex), and the
    // access index picks the final element. Without a record both are the access index.
    VarPathPart* record = parameterRecord(node, onBehalf);
    const char* key = record != nullptr ? static_cast<const char*>(record->name)
                                        : static_cast<const char*>(node->text);
    int keyIndex = index;
    if (record != nullptr && !evaluateIndexInt(context, record->index, keyIndex))
        return 0;

    // By-value parameters are tried before bindings. A result of 1 or 0 ends the lookup here.
    int byValue = readParamByValue(context, node, params, key, record, keyIndex, index, value);
    if (byValue >= 0)
        return byValue;

    ParamReference* binding = params->findReference(key);
    if (binding == nullptr || binding->node == nullptr) {
        // When the key is neither by-value nor bound, a lookup failure is recorded that is not out
        // of range and has index 0.
        setLookupError(context, 0, 0);
        return 0;
    }
    // With a Param word the bound node is evaluated in the caller's context, where its names
    // belong; otherwise it is evaluated in this one.
    CScriptContext* where = onBehalf && context->caller != nullptr ? context->caller : context;
    if (record != nullptr) {
        // A member access through a binding is rewritten into one chain: the bound variable, then
        // the member path, with the indexes frozen. That chain is then evaluated as an expression.
        VariableChainHolder composed;
        if (!composeReferenceVariable(context, binding->node, node, composed.chain))
            return 0;
        return evaluateExprTree(where, composed.chain, value);
    }
    int accessIndex = index;
    if (!evaluateLeaf(where, binding->node, accessIndex, value))
        return 0;
    // When the binding names a whole array but the access has its own index, the full array came
    // back and the element is picked here. Example: binding arr[] and access p[1] on three
    // elements gives element 1. A value that is not an array answers only index 0.
    if (wholeArrayOf(binding->node) && node->child != nullptr) {
        const ValueArray* elements = value.array();
        if (elements == nullptr)
            return index == 0 ? 1 : 0;
        if (index < 0 || index >= static_cast<int>(elements->size())) {
            setLookupError(context, 1, index);
            return 0;
        }
        // The element is copied out before value is overwritten, because elements points into
        // value's own array.
        CScriptValue element = (*elements)[index];
        value = element;
    }
    return 1;
}

// ---------------------------------------------------------------- writing

int assignVariable(CScriptContext* context, ExprNode* expression, const CScriptValue& value) {
    // A null target assigns nothing and reports success.
    if (expression == nullptr)
        return 1;
    // A lone literal names a local variable directly and writes element 0, without evaluating any
    // index.
    if (expression->operandKind == OPERAND_LITERAL && expression->kind == NODE_OPERAND)
        return context->localScope.setMember(expression->text, false, value, 0) ? 1 : 0;
    int index = 0;
    if (!evaluateIndexInt(context, expression->child, index))
        return 0;
    return setVariableAt(context, expression, index, value);
}

int assignVariableText(CScriptContext* context, ExprNode* expression, const char* text) {
    CScriptValue value;
    value.setString(text != nullptr ? text : "");
    return assignVariable(context, expression, value);
}

int assignVariableInt(CScriptContext* context, ExprNode* expression, int number) {
    CScriptValue value;
    // Numbers are stored as doubles, so 7 becomes 7.0.
    value.setDouble(number);
    return assignVariable(context, expression, value);
}

int assignVariableByName(CScriptContext* context, const char* name, const CScriptValue& value) {
    VariableChainHolder parsed;
    // The name text is parsed into a chain first. A syntax error returns
    // reportExpressionSyntaxError's result, with null text reported as empty.
    if (!parseExpressionText(name, parsed.chain))
        return reportExpressionSyntaxError(context, name != nullptr ? name : "");
    return assignVariable(context, parsed.chain, value);
}

int assignVariableTextByName(CScriptContext* context, const char* name, const char* text) {
    CScriptValue value;
    value.setString(text != nullptr ? text : "");
    return assignVariableByName(context, name, value);
}

int setVariableAt(CScriptContext* context, ExprNode* node, int index, const CScriptValue& value) {
    // -1 lets the node's own scope decide, and any positive result counts as success.
    return assignVariableInScope(context, node, value, index, -1) > 0 ? 1 : 0;
}

int storeResolvedLocal(CScriptContext* context, ExprNode* node, int index, CScriptValue& value) {
    // 0 means the fast path does not apply, and the caller takes the general assignment. 1 means
    // the value was moved into the stored element, which leaves value moved-from.
    if (index != 0 || !isPlainLocalName(node))
        return 0;
    // An array stands for its first element and an object is entered in the
    // object table: both take moveIntoElement's road.
    if (value.type() == VT_ARRAY || value.type() == VT_OBJECT)
        return 0;
    CScriptValue* element = resolvedLocalElement(context, node);
    // A missing element, or one that holds an object, is left to the general road.
    if (element == nullptr || element->type() == VT_OBJECT)
        return 0;
    element->setObject(nullptr);  // a dormant object reference goes, as with every store
    *element = std::move(value);
    return 1;
}

int storeNumberInLocal(CScriptContext* context, ExprNode* node, double number) {
    // The same fast path for a number. Here the index is not checked: element 0 is always written.
    if (!isPlainLocalName(node))
        return 0;
    CScriptValue* element = resolvedLocalElement(context, node);
    if (element == nullptr || element->type() == VT_OBJECT)
        return 0;
    element->setObject(nullptr);  // a dormant object reference goes, as with every store
    element->setDouble(number);
    return 1;
}

int appendToLocalText(CScriptContext* context, ExprNode* target, const ExprNode* read,
                      const vxstring& text) {
    // The append is done in place only when the target is a plain local name and the read side
    // takes elements as they are stored. A result of 0 leaves the caller to the general road.
    if (!isPlainLocalName(target) || !readsLocalElement(context, read))
        return 0;
    CScriptValue* element = resolvedLocalElement(context, target);
    // Grown where it is stored: no value taken out and moved back per append.
    if (element == nullptr || !element->appendToStoredText(text))
        return 0;
    // As after the general road's read: no lookup failure pending.
    context->lookupErrorOutOfRange = 0;
    context->lookupErrorIndex = 0;
    return 1;
}

int moveIntoVariable(CScriptContext* context, ExprNode* node, int index, CScriptValue&& value) {
    const int kind = variableFirstPathKind(node);
    // Only plain local names are moved: no scope, at most a VARIABLES word, and no whole-array
    // mark. Everything else is copied through setVariableAt.
    if (node->scope != 0 || (kind != 0 && kind != SCOPE_VARIABLES) || wholeArrayOf(node))
        return setVariableAt(context, node, index, value);
    // cachedLocalArray's result, which may be null, is handed to moveIntoElement with the name.
    return context->localScope.moveIntoElement(node->text, cachedLocalArray(context, node),
                                               std::move(value), index)
               ? 1
               : 0;
}

int assignVariableInScope(CScriptContext* context, ExprNode* node, const CScriptValue& value,
                          int index, int scopeOverride) {
    // A scopeOverride of 0 or more replaces the node's scope. The recursion into the caller passes
    // 0, so CALLER. is not applied a second time: CALLER.x ends in the caller's
    // localScope.setMember.
    int scope = scopeOverride >= 0 ? scopeOverride : node->scope;
    if (scope == SCOPE_SHARED)
        return setSharedVar(context, node, value, index);
    if (scope == SCOPE_CALLER) {
        if (context->caller == nullptr)
            return 0;
        return assignVariableInScope(context->caller, node, value, index, 0);
    }
    if (scope != 0)
        return 1;
    bool whole = wholeArrayOf(node);
    switch (variableFirstPathKind(node)) {
        case 0:
        case SCOPE_VARIABLES:
            // A bare name or VARIABLES.name writes the local member, and the whole-array mark
            // chooses between one element and the whole sequence.
            return context->localScope.setMember(node->text, whole, value, index) ? 1 : 0;
        case SCOPE_MEMBER:
            return context->localScope.setVariable(context, node, value, index) ? 1 : 0;
        case SCOPE_CLIENT:
            return setClientVar(context, node->text, value);
        case SCOPE_ERROR: {
            // As in reading, a name with no further path is a field of ERROR. Otherwise
            // resolveAssignmentParent finds the structure that holds the member.
            if (node->path->next == nullptr)
                return setErrorField(context, node->text, value, index);
            CObjectRef error;
            CObjectRef target;
            if (!errorStructure(context, error) ||
                !resolveAssignmentParent(context, error.get(), node->path->next, target))
                return 0;
            return target.get()->setMemberByRef(node, whole, value, index) ? 1 : 0;
        }
        case SCOPE_PARAM:
            if (context->caller == nullptr)
                return 0;
            // Writes go to the caller's outgoingParams, the same map that reads use.
            return assignParamValue(context, node, context->caller->outgoingParams, value, index);
        default:
            return 0;  // URL, FORM, COOKIE and CGI variables cannot be assigned
    }
}

int assignParamValue(CScriptContext* context, ExprNode* node, ParamMap* params,
                     const CScriptValue& value, int index) {
    bool onBehalf = false;
    // A by-value parameter is changed in its stored sequence, and a bound one is written back
    // through the bound variable. An unknown key raises VARIABLE_UNDEFINED after setting
    // ERROR.VARNAME.
    VarPathPart* record = parameterRecord(node, onBehalf);
    const char* key = record != nullptr ? static_cast<const char*>(record->name)
                                        : static_cast<const char*>(node->text);
    CScriptContext* where = onBehalf && context->caller != nullptr ? context->caller : context;

    if (params != nullptr) {
        auto found = params->byValue.find(vxstring(key));
        if (found != params->byValue.end()) {
            if (record == nullptr) {
                // A direct write, with no member path, changes the sequence through
                // storeParamElement.
                storeParamElement(found->second, value, index, wholeArrayOf(node));
                return 1;
            }
            // With a member path, the record's index picks the element, which must hold an object.
            // The member is then set in the object that record->next leads to.
            int keyIndex = 0;
            if (!evaluateIndexInt(context, record->index, keyIndex))
                return 0;
            ValueArray& sequence = found->second;
            if (keyIndex < 0 || keyIndex >= static_cast<int>(sequence.size()) ||
                sequence[keyIndex].type() != VT_OBJECT ||
                sequence[keyIndex].objectRef().get() == nullptr)
                return 0;
            CObjectRef target;
            if (!resolveAssignmentParent(context, sequence[keyIndex].objectRef().get(),
                                         record->next, target))
                return 0;
            return target.get()->setMemberByRef(node, wholeArrayOf(node), value, index) ? 1 : 0;
        }
        ParamReference* binding = params->findReference(key);
        if (binding != nullptr && binding->node != nullptr) {
            if (record != nullptr) {
                VariableChainHolder composed;
                // The member access is composed into one chain. Its composed index, already a
                // literal, is read back and the write happens in where.
                if (!composeReferenceVariable(context, binding->node, node, composed.chain))
                    return 0;
                int composedIndex = 0;
                if (!evaluateIndexInt(where, composed.chain->child, composedIndex))
                    return 0;
                return setVariableAt(where, composed.chain, composedIndex, value);
            }
            // The bound node is copied when the whole-array marks differ, so the write takes the
            // access's mark while the stored binding stays unchanged. Example: binding a and
            // access p[] writes all of a.
            if (wholeArrayOf(node) != wholeArrayOf(binding->node)) {
                VariableChainHolder copy;
                if (!copyExprNode(binding->node, copy.chain))
                    return 0;
                copy.chain->valueType = node->valueType;
                return setVariableAt(where, copy.chain, index, value);
            }
            return setVariableAt(where, binding->node, index, value);
        }
    }
    // The name put in ERROR.VARNAME carries the PARAM. prefix when there is a caller. Example: key
    // x gives PARAM.x.
    vxstring name(context->caller != nullptr ? "PARAM." : "");
    name += key;
    setErrorFieldText(context, PredefinedName::VARNAME, name, 0);
    raiseScriptError(context, ErrorCode::VARIABLE_UNDEFINED, context->output, nullptr, 0);
    return 0;
}

int assignParamFromText(CScriptContext* context, ExprNode* node, ParamMap* params, const char* text,
                        int index) {
    CScriptValue value;
    // Text that classifyNumber accepts becomes a double: "12.5" is stored as 12.5 and "abc" as a
    // string. Null text becomes empty text.
    if (text != nullptr && classifyNumber(text) != 0)
        value.setDouble(std::strtod(text, nullptr));
    else
        value.setString(text != nullptr ? text : "");
    return assignParamValue(context, node, params, value, index);
}

int writeParamText(CScriptContext* context, ExprNode* node, ParamMap* params, const char* text) {
    // As in readParamValue, the node's own index is evaluated in this context before the write.
    if (params == nullptr || node == nullptr)
        return 0;
    int index = 0;
    if (!evaluateIndexInt(context, node->child, index))
        return 0;
    return assignParamFromText(context, node, params, text, index);
}

int setClientVar(CScriptContext* context, const char* name, const CScriptValue& value) {
    // Writing while client state is off raises CLIENT_VARIABLES_OFF, whereas a read just fails.
    if (!context->clientStateOn) {
        raiseScriptError(context, ErrorCode::CLIENT_VARIABLES_OFF, context->output, nullptr, 0);
        return 0;
    }
    if (clientStateStore == nullptr)
        return 0;
    // The first write after clientTouchPending was set touches the registration once with
    // clientTouchValue. Clearing the flag makes later writes skip this step.
    if (context->clientTouchPending) {
        context->clientTouchPending = 0;
        int changed = 0;
        clientStateStore->touchReg(context->clientUcid, context->clientName, changed,
                                   context->clientTouchValue);
    }
    // Every value is stored as its text form.
    vxstring text(value.asCString());
    return clientStateStore->setVar(context->clientUcid, context->clientName, name, text);
}

int setErrorField(CScriptContext* context, const char* field, const CScriptValue& value,
                  int index) {
    // The field is written in the root's systemScope under ERROR, so every context of the request
    // sees the change.
    CScriptContext* root = context->rootContext();
    return root->systemScope.setNestedFieldByRef(context, PredefinedName::ERROR, 0, field, false,
                                                 value, index)
               ? 1
               : 0;
}

int setErrorFieldText(CScriptContext* context, const char* field, const char* text, int index) {
    CScriptValue value;
    value.setString(text != nullptr ? text : "");
    return setErrorField(context, field, value, index);
}

int setErrorFieldIfAbsent(CScriptContext* context, const char* field, const char* text, int index) {
    CScriptValue existing;
    // An existing field is kept, whatever it holds, and the result is always 1.
    if (!getErrorField(context, field, 0, index, existing))
        setErrorFieldText(context, field, text, index);
    return 1;
}

void removeErrorField(CScriptContext* context, const char* field) {
    CObjectRef error;
    // When there is no ERROR structure, there is nothing to remove.
    if (errorStructure(context, error))
        error.get()->deleteMember(field);
}

// ---------------------------------------------------------------- names

void formatVariableName(CScriptContext*, ExprNode* node, vxstring& text) {
    // Builds the text form of a variable node. Example: scope CALLER, a CLIENT path and text id
    // give CALLER.CLIENT.id, and a member path a.b with text c gives a.b.c. With a scope word,
    // only that word is written, not the rest of the path.
    text.clear();
    if (node == nullptr)
        return;
    if (node->scope == SCOPE_SHARED)
        text += "SHARED.";
    else if (node->scope == SCOPE_CALLER)
        text += "CALLER.";
    const char* word = nullptr;
    switch (variableFirstPathKind(node)) {
        case SCOPE_URL:
            word = "URL.";
            break;
        case SCOPE_FORM:
            word = "FORM.";
            break;
        case SCOPE_VARIABLES:
            word = "VARIABLES.";
            break;
        case SCOPE_CLIENT:
            word = "CLIENT.";
            break;
        case SCOPE_ERROR:
            word = "ERROR.";
            break;
        case SCOPE_COOKIE:
            word = "COOKIE.";
            break;
        case SCOPE_CGI:
            word = "CGI.";
            break;
        case SCOPE_PARAM:
            word = "PARAM.";
            break;
        default:
            break;
    }
    if (word != nullptr) {
        text += word;
    } else {
        for (VarPathPart* part = node->path; part != nullptr; part = part->next) {
            text += part->name;
            text += ".";
        }
    }
    text += node->text;
}

// ---------------------------------------------------------------- by reference

int findReferenceBinding(CScriptContext* context, ExprNode* node, ExprNode*& bound) {
    bound = nullptr;
    // Succeeds only for PARAM names whose key the caller bound by reference. By-value parameters
    // and every other name give 0 with bound null.
    if (node == nullptr || variableFirstPathKind(node) != SCOPE_PARAM ||
        context->caller == nullptr || context->caller->outgoingParams == nullptr)
        return 0;
    bool onBehalf = false;
    VarPathPart* record = parameterRecord(node, onBehalf);
    const char* key = record != nullptr ? static_cast<const char*>(record->name)
                                        : static_cast<const char*>(node->text);
    ParamReference* binding = context->caller->outgoingParams->findReference(key);
    if (binding == nullptr || binding->node == nullptr)
        return 0;
    bound = binding->node;
    return 1;
}

int resolveReferenceParam(CScriptContext* context, ExprNode* node, ExprNode*& composed) {
    composed = nullptr;
    ExprNode* bound = nullptr;
    if (!findReferenceBinding(context, node, bound))
        return 0;
    return composeReferenceVariable(context, bound, node, composed);
}

int composeReferenceVariable(CScriptContext* context, ExprNode* bound, ExprNode* access,
                             ExprNode*& composed) {
    composed = nullptr;
    bool onBehalf = false;
    // Builds a standalone chain that names, in the binding's context, what access names through
    // the parameter. Example: binding s and access PARAM.p[2].a.b[i] with i = 1 give s[2].a.b[1].
    VarPathPart* record = parameterRecord(access, onBehalf);
    VariableChainHolder result;

    if (record == nullptr) {
        // The bound variable itself, with the access's own index (evaluated
        // here: the names of that index exist only in this context).
        if (!copyExprNode(bound, result.chain))
            return 0;
        // The copied index is replaced by the access's index, frozen now. Example: binding x[3]
        // and access p[i] with i = 5 give x[5], while an access with no index gives plain x.
        freeExprChain(result.chain->child);
        if (!evaluatedIndexNode(context, access->child, result.chain->child))
            return 0;
    } else {
        VarPathPart* path = nullptr;
        if (!copyVarPath(bound->path, path))
            return 0;
        ExprNode* boundIndex = nullptr;
        // The bound node's own index is copied as written, because it belongs to the binding's
        // context. Only when it has none does the record's index, evaluated here, take its place.
        bool indexOk = bound->child != nullptr
                           ? copyExprChain(bound->child, boundIndex) != 0
                           : evaluatedIndexNode(context, record->index, boundIndex);
        if (!indexOk || !appendMemberRecord(path, bound->text, boundIndex)) {
            freeVarPath(path);
            return 0;
        }
        // The members after the parameter's record follow in order, each with its index frozen.
        for (VarPathPart* member = record->next; member != nullptr; member = member->next) {
            ExprNode* memberIndex = nullptr;
            if (!evaluatedIndexNode(context, member->index, memberIndex) ||
                !appendMemberRecord(path, member->name, memberIndex)) {
                freeVarPath(path);
                return 0;
            }
        }
        // The access node supplies the final name. Its path becomes the composed one, and its
        // index becomes a frozen literal.
        if (!cloneExprNode(access, result.chain)) {
            freeVarPath(path);
            return 0;
        }
        result.chain->path = path;
        if (!evaluatedIndexNode(context, access->child, result.chain->child))
            return 0;
    }
    // The chain takes the binding's scope, for example SHARED, because it names the bound
    // variable.
    result.chain->scope = bound->scope;
    composed = result.chain;
    // Ownership passes to the caller, and clearing the holder keeps its destructor from freeing
    // the chain.
    result.chain = nullptr;
    return 1;
}

int isSharedReference(CScriptContext* context, ExprNode* node) {
    // Follows PARAM bindings up the chain of callers until a SHARED name is found (1) or anything
    // else (0). Example: PARAM.p bound to the caller's PARAM.q, which is bound in the grandcaller
    // to SHARED.v, gives 1.
    while (context != nullptr && node != nullptr) {
        if (node->scope == SCOPE_SHARED)
            return 1;
        if (node->scope == SCOPE_CALLER || variableFirstPathKind(node) != SCOPE_PARAM)
            return 0;
        ExprNode* bound = nullptr;
        if (!findReferenceBinding(context, node, bound))
            return 0;
        context = context->caller;
        node = bound;
    }
    return 0;
}

int getVariableContainer(CScriptContext* context, ExprNode* node, CObjectRef& container) {
    container = nullptr;
    // SHARED names live in GlobalScope, or in an object under it that lockedResolveObject reaches.
    if (node->scope == SCOPE_SHARED) {
        if (node->path == nullptr) {
            container = &GlobalScope;
            return 1;
        }
        return lockedResolveObject(context, GlobalScope, node->path, container) &&
               container.get() != nullptr;
    }
    if (node->scope == SCOPE_CALLER) {
        // The caller's own scope, as reading and assigning use it.
        CScriptContext* caller = context->caller;
        if (caller == nullptr)
            return 0;
        if (node->path == nullptr) {
            container = &caller->localScope;
            return 1;
        }
        return caller->localScope.resolveObject(context, node->path, container) &&
               container.get() != nullptr;
    }
    if (variableFirstPathKind(node) == SCOPE_PARAM) {
        VariableChainHolder composed;
        if (context->caller == nullptr || !resolveReferenceParam(context, node, composed.chain))
            return 0;
        // The recursion runs in the caller with the composed chain, which carries the binding's
        // scope, so a binding to a SHARED or CALLER name is followed further.
        return getVariableContainer(context->caller, composed.chain, container);
    }
    if (node->path != nullptr)
        return context->localScope.resolveObject(context, node->path, container) &&
               container.get() != nullptr;
    container = &context->localScope;
    return 1;
}

int findSessionIdInRequest(CScriptContext* context, vxstring& text) {
    cgiClass* output = context->output;
    if (output == nullptr)
        return 0;
    CScriptValue value;
    // The session id is looked for in URL, then FORM, then cookies, and the first one found wins.
    if (output->getUrlVar(PredefinedName::ZVSESSIONID, value) ||
        output->getFormVar(PredefinedName::ZVSESSIONID, value) ||
        cgiClass::findVar(output->cookies, PredefinedName::ZVSESSIONID, value)) {
        text = value.asCString();
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- objects

ObjectNameRef::~ObjectNameRef() {
    // The parsed chain, when there is one, belongs to this ObjectNameRef.
    freeExprChain(ownedChain);
}

void ObjectNameRef::reset() {
    // Clears every form, so a reused ObjectNameRef holds just one of: an object, a literal name or
    // a parsed chain.
    object = nullptr;
    node = nullptr;
    freeExprChain(ownedChain);
    literalName.clear();
    isLiteral = false;
}

int parseVariableName(CScriptContext* context, const char* text, ExprNode*& chain) {
    if (!parseExpressionText(text, chain))
        return reportExpressionSyntaxError(context, text != nullptr ? text : "");
    return 1;
}

namespace {

// A name text: a variable expression when it holds a point, else a literal
// name of a local variable.
int nameFromText(CScriptContext* context, const char* text, ObjectNameRef& out) {
    // Example: "total" is kept as a literal local name, while "s.total" is parsed into a chain
    // owned by out.
    if (std::strchr(text, '.') == nullptr) {
        out.literalName = text;
        out.isLiteral = true;
        return 1;
    }
    if (!parseVariableName(context, text, out.ownedChain))
        return 0;
    out.node = out.ownedChain;
    return 1;
}

}  // namespace

int normalizeObjectName(CScriptContext* context, ExprNode* expression, ObjectNameRef& out) {
    out.reset();
    // A null expression succeeds with nothing set.
    if (expression == nullptr)
        return 1;
    bool lone = expression->next == nullptr;
    // A lone literal is taken as name text without evaluation. Anything else is evaluated: an
    // object value is used directly, and any other value's text is treated as a name. Example: a
    // value "a.b" is parsed as the variable a.b.
    if (lone && expression->kind == NODE_OPERAND && expression->operandKind == OPERAND_LITERAL)
        return nameFromText(context, expression->text, out);
    CScriptValue value;
    if (!evaluateExpression(context, expression, value))
        return 0;
    if (value.type() == VT_OBJECT && value.objectRef().get() != nullptr) {
        out.object = value.objectRef();
        return 1;
    }
    vxstring text(value.asCString());
    return nameFromText(context, text, out);
}

int getObjectFromReferenceParam(CScriptContext* context, ExprNode* node, CObjectRef& object) {
    object = nullptr;
    ExprNode* bound = nullptr;
    if (!findReferenceBinding(context, node, bound))
        return 0;
    VariableChainHolder composed;
    if (!composeReferenceVariable(context, bound, node, composed.chain))
        return 0;
    CScriptValue value;
    // The composed chain is evaluated in the caller's context, and a caller exists because
    // findReferenceBinding required one. A value that is not an object still succeeds, with object
    // null.
    if (!evaluateExprTree(context->caller, composed.chain, value))
        return 0;
    if (value.type() == VT_OBJECT)
        object = value.objectRef();
    return 1;
}

int getObjectFromVariable(CScriptContext* context, ExprNode* expression, CObjectRef& object) {
    // Fails only on parse or evaluation errors. A name that holds no object succeeds with a null
    // object.
    object = nullptr;
    ObjectNameRef name;
    if (!normalizeObjectName(context, expression, name))
        return 0;
    if (name.object.get() != nullptr) {
        object = name.object;
        return 1;
    }
    if (name.isLiteral) {
        // getMemberObject's result is not checked, so a missing local name gives success with a
        // null object.
        context->localScope.getMemberObject(context, name.literalName, 0, object);
        return 1;
    }
    if (name.node == nullptr)
        return 1;
    ExprNode* bound = nullptr;
    // A name bound by reference is read through its binding in the caller's context.
    if (findReferenceBinding(context, name.node, bound))
        return getObjectFromReferenceParam(context, name.node, object);
    CScriptValue value;
    if (!evaluateExprTree(context, name.node, value))
        return 0;
    if (value.type() == VT_OBJECT)
        object = value.objectRef();
    return 1;
}

int getQueryForPrint(CScriptContext* context, ExprNode* expression, CObjectRef& object) {
    if (!getObjectFromVariable(context, expression, object))
        return 0;
    CZarvObject* query = object.get();
    // A query object is run before it is printed, and the run's result is returned. Other objects,
    // and null, pass with 1.
    if (query != nullptr && query->kind() == OBJ_QUERY)
        return executeQuery(context, query);
    return 1;
}

int resolveObjectVariable(CScriptContext* context, ExprNode* expression, ObjectNameRef& target,
                          CObjectRef& container) {
    // Prepares an object assignment: target gets a name node and container gets the scope or
    // structure to store into.
    container = nullptr;
    if (!normalizeObjectName(context, expression, target))
        return 0;
    if (target.object.get() != nullptr) {
        // The new object replaces the old one under its name, in the
        // structure that holds it.
        CZarvObject* old = target.object.get();
        CZarvObject* owner = old->getOwner();
        // An object with no owner cannot be replaced where it is, so this fails.
        if (owner == nullptr)
            return 0;
        ExprNode* node = nullptr;
        if (!newLiteralNode(old->getName(), VT_STRING, node))
            return 0;
        // The old object's shared flag decides whether the new name node is marked SHARED.
        node->scope = old->isShared() ? SCOPE_SHARED : 0;
        target.ownedChain = node;
        target.node = node;
        container = owner;
        return 1;
    }
    if (target.isLiteral) {
        ExprNode* node = nullptr;
        if (!newLiteralNode(target.literalName, VT_STRING, node))
            return 0;
        target.ownedChain = node;
        target.node = node;
        container = &context->localScope;
        return 1;
    }
    if (target.node == nullptr)
        return 0;
    // The parsed name's scope word picks the container: GlobalScope, the caller's scope (failing
    // when there is no caller), or the local scope. Any path in target.node is not resolved here.
    if (target.node->scope == SCOPE_SHARED) {
        container = &GlobalScope;
    } else if (target.node->scope == SCOPE_CALLER) {
        if (context->caller == nullptr)
            return 0;
        container = &context->caller->localScope;
    } else {
        container = &context->localScope;
    }
    return 1;
}

int getCurrentRowColumn(CScriptContext* context, vxstring& name) {
    // On success the name is replaced by the cell text of the current row. It stays unchanged when
    // there is no current row or no such column.
    if (!context || !context->currentRow)
        return 0;
    CZarvRecordset& query = *context->currentRow;
    ColumnMap::const_iterator column = query.columns().find(name);
    if (column == query.columns().end())
        return 0;
    name = query.rows().getCell(column->second);
    return 1;
}

/*
 * Finds the array that an array built-in's first argument names and runs one operation on it where
 * it is stored: either a count or an ArrayCall handed to the array engine. A lone variable
 * reference is routed by its scope and first path part to local, SHARED, ERROR or a caller's PARAM
 * storage. Any other expression is evaluated into a temporary. CALLER scope and by-reference
 * PARAMs move resolution into the caller's context, for at most kMaxReferenceSteps hops. The
 * engine built-ins evaluate their other arguments first, and runArrayCall reports a missing array
 * as an undefined variable unless an error was already raised.
 */
#include "server/builtins/array_builtins.h"

#include "server/builtins/builtin_args.h"
#include "server/builtins/builtin_call.h"
#include "server/compiler/expr_chain.h"
#include "server/compiler/expr_codes.h"
#include "server/compiler/expr_node.h"
#include "server/core/eval_helpers.h"
#include "server/core/base/locks.h"
#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/objects/array_engine.h"
#include "server/objects/attr_object.h"
#include "server/objects/java_objects.h"
#include "server/objects/shared_scope.h"
#include "server/core/base/zarv_object.h"
#include "server/runtime/param_map.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace {

// By-reference parameters lead from callee to caller, one context up per
// step; a chain longer than this is refused rather than followed.
constexpr int kMaxReferenceSteps = 64;

// Owns a chain composed for a by-reference PARAM and frees it on every return path, including the
// failure returns that follow composing it.
struct ChainOwner {
    ExprNode* chain = nullptr;
    ~ChainOwner() { freeExprChain(chain); }
};

// A chain that is one variable reference without a method call in its path.
bool isPlainReference(const ExprNode* chain) {
    // A second node in the chain, or a node that is no variable operand, makes the argument an
    // expression to evaluate instead.
    if (!chain || chain->next || chain->kind != NODE_OPERAND ||
        chain->operandKind != OPERAND_VARIABLE)
        return false;
    // A path part that carries arguments anywhere in the path sends the whole argument down the
    // temporary route.
    for (const VarPathPart* part = chain->path; part; part = part->next) {
        if (part->args)
            return false;
    }
    return true;
}

// Follows next to the chain's last node, or gives null for a null chain. Only the error report
// uses it, to name the variable.
ExprNode* rootOf(ExprNode* chain) {
    while (chain && chain->next)
        chain = chain->next;
    return chain;
}

// Null for any value that is not an object, so callers can test the returned pointer alone.
CZarvObject* heldObject(const CScriptValue& value) {
    return value.type() == VT_OBJECT ? value.objectRef().get() : nullptr;
}

// What to do with the array once it is found: count it, or run the engine.
struct ArrayOperation {
    // Set only when running the engine, and result then receives the engine's number.
    ArrayCall* call = nullptr;  // null: counting
    double* result = nullptr;
    // Written only when counting. It stays 0 when resolution fails before reaching the array.
    int count = 0;

    bool counting() const { return call == nullptr; }
};

// The array is a named member of holder. Counting asks for its length; otherwise the holder runs
// the call, and a refusal becomes ARRAY_NOT_APPLIED.
ArrayResolution onMember(CZarvObject* holder, const char* name, ArrayOperation& op) {
    if (op.counting()) {
        op.count = holder->arrayLength(name);
        return ARRAY_DONE;
    }
    return holder->arrayFunction(name, *op.call, *op.result) ? ARRAY_DONE : ARRAY_NOT_APPLIED;
}

// Works on the sequence itself, so an engine call that edits it changes whatever owns elements: a
// by-value PARAM's stored sequence, or a temporary that is then dropped.
ArrayResolution onSequence(ValueArray& elements, ArrayOperation& op) {
    if (op.counting()) {
        op.count = static_cast<int>(elements.size());
        return ARRAY_DONE;
    }
    return applyArrayFunctionInPlace(elements, *op.call, *op.result) ? ARRAY_DONE
                                                                     : ARRAY_NOT_APPLIED;
}

// SHARED variables go through the shared-scope wrappers with GlobalScope rather than through a
// holder object.
ArrayResolution onShared(CScriptContext* context, ExprNode* node, ArrayOperation& op) {
    if (op.counting()) {
        op.count = sharedArrayLength(context, GlobalScope, node);
        return ARRAY_DONE;
    }
    return sharedArrayFunction(context, GlobalScope, node, *op.call, *op.result)
               ? ARRAY_DONE
               : ARRAY_NOT_APPLIED;
}

// A path below the local VARIABLES structure.
ArrayResolution onLocalPath(CScriptContext* context, ExprNode* node, ArrayOperation& op) {
    if (op.counting()) {
        op.count = context->localScope.arrayLengthOf(context, node);
        return ARRAY_DONE;
    }
    return context->localScope.arrayFunctionOf(context, node, *op.call, *op.result)
               ? ARRAY_DONE
               : ARRAY_NOT_APPLIED;
}

// ERROR.name, or a member path below a structure field of ERROR: the ERROR
// structure of the root context, which every context of a request shares.
ArrayResolution onErrorPath(CScriptContext* context, ExprNode* node, ArrayOperation& op) {
    // A context without a root is itself the root.
    CScriptContext* root = context->root ? context->root : context;
    CObjectRef error;
    // Without an ERROR object the result is ARRAY_NOT_APPLIED, and runArrayCall then reports the
    // variable as undefined.
    if (!root->systemScope.getMemberObject(context, PredefinedName::ERROR, 0, error) ||
        !error.get())
        return ARRAY_NOT_APPLIED;
    // With nothing below ERROR the array is a direct member of it. Otherwise the rest of the path
    // is first resolved to the holding object, and the array is the member named by node->text
    // there.
    if (!node->path->next)
        return onMember(error.get(), node->text, op);
    CObjectRef holder;
    if (!error.get()->resolveObject(context, node->path->next, holder) || !holder.get())
        return ARRAY_NOT_APPLIED;
    return onMember(holder.get(), node->text, op);
}

// Declared ahead because onParam continues resolution through it, and it reaches onParam in turn.
ArrayResolution resolveReference(CScriptContext* context, ExprNode* node, int scopeOverride,
                                 ArrayOperation& op, int steps);

// PARAM.name: the caller's parameters. By value the parameter's own sequence
// is the array (a member path below it goes through the object its element
// holds); by reference the caller's variable, with this access grafted on,
// is resolved again in the caller's context.
ArrayResolution onParam(CScriptContext* context, ExprNode* node, ArrayOperation& op, int steps) {
    CScriptContext* caller = context->caller;
    if (!caller || !caller->outgoingParams)
        return ARRAY_NOT_APPLIED;
    ParamMap* params = caller->outgoingParams;
    VarPathPart* record = node->path->next;
    // With a part after PARAM, that part's name is the key and its index picks an element of the
    // sequence. Without one, the node's own text is the key.
    const char* key =
        record ? static_cast<const char*>(record->name) : static_cast<const char*>(node->text);

    auto byValue = params->byValue.find(vxstring(key));
    if (byValue != params->byValue.end()) {
        ValueArray& sequence = byValue->second;
        if (!record)
            return onSequence(sequence, op);
        int index = 0;
        // An index that fails to evaluate has already been reported, so ARRAY_EVAL_FAILED keeps
        // runArrayCall from reporting again.
        if (!evaluateToInt(context, record->index, index))
            return ARRAY_EVAL_FAILED;
        // Zero-based: for a sequence of 3, indices 0..2 pass, while 3 or -1 give
        // ARRAY_NOT_APPLIED.
        if (index < 0 || static_cast<size_t>(index) >= sequence.size())
            return ARRAY_NOT_APPLIED;
        CZarvObject* object = heldObject(sequence[static_cast<size_t>(index)]);
        if (!object)
            return ARRAY_NOT_APPLIED;
        CObjectRef hold(object);
        CObjectRef holder;
        // The rest of the path below the record is resolved on the element's object, and the array
        // is the member named by node->text in the result.
        if (!object->resolveObject(context, record->next, holder) || !holder.get())
            return ARRAY_NOT_APPLIED;
        return onMember(holder.get(), node->text, op);
    }

    ParamReference* binding = params->findReference(key);
    if (!binding || !binding->node)
        return ARRAY_NOT_APPLIED;
    // Every hop into a caller adds one step. At 64 the chain is refused as if the variable did not
    // exist.
    if (steps >= kMaxReferenceSteps)
        return ARRAY_NOT_APPLIED;
    ChainOwner composed;
    // Joins the caller's bound expression with this access into a fresh chain. Failing to build it
    // is returned as an evaluation failure, so no undefined-variable report follows.
    if (!composeReferenceVariable(context, binding->node, node, composed.chain) || !composed.chain)
        return ARRAY_EVAL_FAILED;
    // Passing -1 keeps the composed chain's own scope, so the caller's context reads it as if the
    // caller had written it.
    return resolveReference(caller, composed.chain, -1, op, steps + 1);
}

ArrayResolution resolveReference(CScriptContext* context, ExprNode* node, int scopeOverride,
                                 ArrayOperation& op, int steps) {
    // An override of 0 or more wins over the node's scope byte, and -1 keeps the byte.
    const int scope = scopeOverride >= 0 ? scopeOverride : node->scope;
    if (scope == SCOPE_SHARED)
        return onShared(context, node, op);
    if (scope == SCOPE_CALLER) {
        // A local variable of the caller: the reference is read there as one
        // written without scope.
        if (!context->caller || steps >= kMaxReferenceSteps)
            return ARRAY_NOT_APPLIED;
        return resolveReference(context->caller, node, 0, op, steps + 1);
    }
    // Any scope other than SHARED, CALLER or none names no array location here.
    if (scope != 0)
        return ARRAY_NOT_APPLIED;
    // An unscoped name without a path is a member of the local scope object.
    if (!node->path)
        return onMember(&context->localScope, node->text, op);
    // The first path part picks the storage: ERROR, a caller's PARAM, or a path into local
    // VARIABLES or a member.
    switch (node->path->kind) {
        case SCOPE_ERROR:
            return onErrorPath(context, node, op);
        case SCOPE_PARAM:
            return onParam(context, node, op, steps);
        case SCOPE_VARIABLES:
        case SCOPE_MEMBER:
            return onLocalPath(context, node, op);
        default:
            return ARRAY_NOT_APPLIED;
    }
}

// Any other expression: its value is a temporary.
ArrayResolution onTemporary(CScriptContext* context, ExprNode* expression, ArrayOperation& op) {
    CScriptValue value;
    if (!evaluateExpression(context, expression, value))
        return ARRAY_EVAL_FAILED;
    // A VT_ARRAY without storage counts as empty: the count is 0, and the engine runs on the local
    // none. Edits to either vanish on return.
    if (value.type() == VT_ARRAY) {
        ValueArray* elements = value.array();
        ValueArray none;
        return onSequence(elements ? *elements : none, op);
    }
    // A scalar counts as a one-element array. For an engine call, its numeric reading becomes the
    // result without the engine running, so ArrayMax on the literal 5 gives 5.
    if (op.counting()) {
        op.count = 1;
    } else {
        *op.result = value.asDouble();
    }
    return ARRAY_DONE;
}

ArrayResolution resolve(CScriptContext* context, ExprNode* expression, int scopeOverride,
                        ArrayOperation& op) {
    // Only a lone variable reference reaches stored data, and everything else is computed.
    if (isPlainReference(expression))
        return resolveReference(context, expression, scopeOverride, op, 0);
    return onTemporary(context, expression, op);
}

// The variable the first argument names, reported as any undefined
// variable (10810 with its log line, once per place, quiet under
// kelvarexistcheck Off); an element index beyond an array on the way is no
// 12120 here: the argument holds no array.
void reportArrayError(CScriptContext* context, ExprNode* variable) {
    context->lookupErrorOutOfRange = 0;
    context->lookupErrorIndex = 0;
    reportUndefinedVariable(context, rootOf(variable));
}

// Runs a prepared call on the first argument's array; 0 after reporting.
int runArrayCall(CScriptContext* context, ExprNode* variable, ArrayCall& call,
                 double& engineResult) {
    // A resolution that raised its own error (an index naming no variable)
    // has reported the failure.
    const uint32_t raisedBefore = context != nullptr ? raisedErrorCount(context) : 0;
    ArrayResolution resolution = applyArrayFunction(context, variable, call, engineResult);
    if (resolution == ARRAY_DONE)
        return 1;
    // Only ARRAY_NOT_APPLIED with no error raised during resolution is reported here. Evaluation
    // failures were reported where they happened.
    if (resolution == ARRAY_NOT_APPLIED && context != nullptr &&
        failureUnreported(context, raisedBefore))
        reportArrayError(context, variable);
    return 0;
}

// Serves ArrayMax, ArrayMin, ArraySum and ArrayAvg, which need only the array. The engine's number
// becomes the result, and surplus arguments are never evaluated.
int aggregateBuiltin(CScriptContext* context, int id, ExprNode** args, int count,
                     CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1)
        return 0;
    ArrayCall call;
    call.functionId = id;
    double value = 0.0;
    if (!runArrayCall(context, args[0], call, value))
        return 0;
    result.setDouble(value);
    return 1;
}

// ArrayAppend, ArrayPrepend and ArrayDeleteAt: array, one value.
int oneValueBuiltin(CScriptContext* context, int id, ExprNode** args, int count,
                    CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 2)
        return 0;
    ArrayCall call;
    call.functionId = id;
    // The value is evaluated before the array is resolved, so a failure in it stops the call with
    // the array untouched.
    if (!evaluateExpression(context, args[1], call.first))
        return 0;
    double value = 0.0;
    if (!runArrayCall(context, args[0], call, value))
        return 0;
    result.setDouble(value);
    return 1;
}

}  // namespace

int countArrayVariable(CScriptContext* context, ExprNode* variable, int scopeOverride) {
    ArrayOperation op;
    // Any outcome but ARRAY_DONE counts as 0, a failed evaluation included, and this function
    // reports nothing itself.
    if (resolve(context, variable, scopeOverride, op) != ARRAY_DONE)
        return 0;
    return op.count;
}

ArrayResolution applyArrayFunction(CScriptContext* context, ExprNode* variable, ArrayCall& call,
                                   double& result) {
    ArrayOperation op;
    op.call = &call;
    op.result = &result;
    // Passing -1 lets the reference keep its own scope.
    return resolve(context, variable, -1, op);
}

namespace {

int wholeArrayOf(CScriptContext* context, ExprNode* argument, CScriptValue& result, int steps) {
    // Only a lone variable without a child node takes the lookup route. Anything else is evaluated
    // further down.
    if (isPlainReference(argument) && !argument->child) {
        if (argument->path && argument->path->kind == SCOPE_PARAM && argument->scope == 0) {
            // A PARAM passed by value: a copy of its sequence.
            ParamMap* params = context->caller ? context->caller->outgoingParams : nullptr;
            // A PARAM with a path below it skips the by-value copy and goes the reference route.
            if (params && !argument->path->next) {
                auto found = params->byValue.find(argument->text);
                if (found != params->byValue.end()) {
                    result.setArray(found->second);
                    return 1;
                }
            }
            // By reference: the caller's variable, named as the caller names it.
            ChainOwner composed;
            // Each hop counts against kMaxReferenceSteps. The composed chain is read in the
            // caller's context, then freed when composed leaves scope.
            if (steps >= kMaxReferenceSteps ||
                !resolveReferenceParam(context, argument, composed.chain) || !composed.chain)
                return 0;
            return wholeArrayOf(context->caller, composed.chain, result, steps + 1);
        }
        CObjectRef container;
        if (!getVariableContainer(context, argument, container) || !container.get())
            return 0;
        CZarvObject* holder = container.get();
        // A null lock pointer means no locking for unshared holders. Shared holders are read under
        // the shared-scope read lock across getArray.
        CRWLockGuard guard(holder->isShared() ? &SharedScopeLock() : nullptr);
        guard.lockRead();
        return holder->getArray(argument->text, result) ? 1 : 0;
    }
    CScriptValue value;
    if (!evaluateExpression(context, argument, value))
        return 0;
    if (value.type() == VT_ARRAY) {
        result = value;
        // An array value without storage becomes a real empty array.
        if (!result.array())
            result.setArray(ValueArray());
        return 1;
    }
    // A scalar such as 7 becomes the one-element array holding 7.
    ValueArray single(1, value);
    result.setArray(single);
    return 1;
}

}  // namespace

int evaluateWholeArray(CScriptContext* context, ExprNode* argument, CScriptValue& result) {
    return wholeArrayOf(context, argument, result, 0);
}

int builtinArrayCount(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1)
        return 0;
    // A missing variable counts 0 rather than failing, so ArrayCount succeeds whenever it has an
    // argument.
    result.setDouble(countArrayVariable(context, args[0], -1));
    return 1;
}

int builtinArrayMax(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    return aggregateBuiltin(context, ARRAY_MAX, args, count, result);
}

int builtinArrayMin(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    return aggregateBuiltin(context, ARRAY_MIN, args, count, result);
}

int builtinArraySum(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    return aggregateBuiltin(context, ARRAY_SUM, args, count, result);
}

int builtinArrayAvg(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    return aggregateBuiltin(context, ARRAY_AVG, args, count, result);
}

int builtinArraySort(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 2)
        return 0;
    ArrayCall call;
    call.functionId = ARRAY_SORT;
    if (!evaluateExpression(context, args[1], call.first))
        return 0;
    // Both sort arguments reach the engine as text, whatever type they evaluated to. A missing
    // third argument means ascending.
    call.first.convertTo(VT_STRING);
    if (count >= 3) {
        if (!evaluateExpression(context, args[2], call.second))
            return 0;
        call.second.convertTo(VT_STRING);
    } else {
        call.second.setString("asc");
    }
    // The result is the order as given; call.second receives the sorted array.
    CScriptValue order = call.second;
    double value = 0.0;
    if (!runArrayCall(context, args[0], call, value))
        return 0;
    result = order;
    return 1;
}

int builtinArrayAppend(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    return oneValueBuiltin(context, ARRAY_APPEND, args, count, result);
}

int builtinArrayPrepend(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    return oneValueBuiltin(context, ARRAY_PREPEND, args, count, result);
}

int builtinArrayDeleteAt(CScriptContext* context, ExprNode** args, int count,
                         CScriptValue& result) {
    return oneValueBuiltin(context, ARRAY_DELETE_AT, args, count, result);
}

int builtinArrayInsertAt(CScriptContext* context, ExprNode** args, int count,
                         CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 3)
        return 0;
    ArrayCall call;
    call.functionId = ARRAY_INSERT_AT;
    // Both extra arguments are evaluated in order before the array is touched, and the first
    // failure stops the call.
    if (!evaluateExpression(context, args[1], call.first) ||
        !evaluateExpression(context, args[2], call.second))
        return 0;
    double value = 0.0;
    if (!runArrayCall(context, args[0], call, value))
        return 0;
    result.setDouble(value);
    return 1;
}

int builtinArrayToList(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 2)
        return 0;
    ArrayCall call;
    call.functionId = ARRAY_TO_LIST;
    if (!evaluateExpression(context, args[1], call.first))
        return 0;
    // The engine writes the joined text into call.second, and its numeric result is dropped.
    call.second.setString("");
    double value = 0.0;
    if (!runArrayCall(context, args[0], call, value))
        return 0;
    result.setString(call.second.asString());
    return 1;
}

int builtinJavaArrayObjectToZarv(CScriptContext* context, ExprNode** args, int count,
                                 CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1)
        return 0;
    // The argument is evaluated straight into result. Conversion applies only when it holds a Java
    // wrapper object.
    if (!evaluateExpression(context, args[0], result))
        return 0;
    CObjectRef wrapper(heldObject(result));
    if (!wrapper.get() || !isJavaWrapper(wrapper.get()))
        return 0;
    CScriptValue converted;
    // Converted into a separate value so that result is replaced only on success.
    if (!javaArrayToValue(wrapper.get(), converted))
        return 0;
    result = converted;
    return 1;
}

int builtinZarvArrayToJavaObject(CScriptContext* context, ExprNode** args, int count,
                                 CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 2)
        return 0;
    CScriptValue elementType;
    CScriptValue lengthValue;
    if (!evaluateExpression(context, args[0], elementType) ||
        !evaluateExpression(context, args[1], lengthValue))
        return 0;
    // The length is read as an integer: negative fails, and 0 is passed on.
    const int length = lengthValue.asInt();
    if (length < 0)
        return 0;
    CScriptValue source;
    const ValueArray* elements = nullptr;
    // The optional third argument must hold at least length elements, so length 3 with two
    // elements fails. Without it the converter receives no elements.
    if (count >= 3) {
        if (!evaluateWholeArray(context, args[2], source))
            return 0;
        elements = source.array();
        const size_t available = elements ? elements->size() : 0;
        if (available < static_cast<size_t>(length))
            return 0;
    }
    CScriptValue converted;
    if (!valueToJavaArray(elementType, length, elements, converted))
        return 0;
    result = converted;
    return 1;
}

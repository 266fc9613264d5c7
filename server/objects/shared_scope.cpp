#include "server/objects/shared_scope.h"

#include <cstdio>
#include <deque>
#include <new>

#include "server/compiler/expr_codes.h"
#include "server/compiler/expr_node.h"
#include "server/core/eval_helpers.h"
#include "server/objects/array_engine.h"

namespace {

// GlobalScope lives in static storage that is never destroyed.
union GlobalScopeStorage {
    GlobalScopeStorage() {
        new (&scope) CZarvAttrObject(true, "Global", true);
        // Its own reference: releases by holders never reach zero.
        scope.addRef();
    }
    ~GlobalScopeStorage() {}
    CZarvAttrObject scope;
};

GlobalScopeStorage g_globalScopeStorage;

// A copy of a variable reference whose index expressions are already
// evaluated: each index becomes a literal of its integer value. The walk under
// SharedScopeLock then evaluates only literals, which read no variable, so no
// evaluation can ask for the lock again while it is held. Subscript lists
// (method arguments inside a path) are kept as written.
//
// Names are copied by content: the compiled reference is read by other request
// threads at the same time, and sharing its text buffer would change the
// buffer's unlocked share count.
class EvaluatedReference {
public:
    bool prepare(CScriptContext* context, const ExprNode* ref) {
        m_ref.kind = ref->kind;
        m_ref.precedence = ref->precedence;
        m_ref.operandKind = ref->operandKind;
        m_ref.passMode = ref->passMode;
        m_ref.valueType = ref->valueType;
        m_ref.scope = ref->scope;
        m_ref.functionId = ref->functionId;
        m_ref.opcode = ref->opcode;
        m_ref.argCount = ref->argCount;
        m_ref.args = ref->args;
        m_ref.text = static_cast<const char*>(ref->text);
        if (!literalIndex(context, ref->child, m_ref.child))
            return false;
        return preparePath(context, ref->path, m_ref.path);
    }

    bool preparePath(CScriptContext* context, VarPathPart* path, VarPathPart*& out) {
        out = nullptr;
        VarPathPart** link = &out;
        for (const VarPathPart* part = path; part; part = part->next) {
            m_parts.emplace_back();
            VarPathPart& copy = m_parts.back();
            copy.name = static_cast<const char*>(part->name);
            copy.kind = part->kind;
            copy.args = part->args;
            copy.argCount = part->argCount;
            if (!literalIndex(context, part->index, copy.index))
                return false;
            *link = &copy;
            link = &copy.next;
        }
        return true;
    }

    ExprNode* ref() { return &m_ref; }

private:
    bool literalIndex(CScriptContext* context, ExprNode* index, ExprNode*& out) {
        out = nullptr;
        if (!index)
            return true;
        int value = 0;
        if (!evaluateToInt(context, index, value))
            return false;
        char text[16];
        std::snprintf(text, sizeof text, "%d", value);
        m_literals.emplace_back();
        ExprNode& literal = m_literals.back();
        literal.kind = NODE_OPERAND;
        literal.precedence = PREC_OPERAND;
        literal.operandKind = OPERAND_LITERAL;
        literal.valueType = VT_DOUBLE;
        literal.text = text;
        out = &literal;
        return true;
    }

    ExprNode m_ref;
    // Deques: elements keep their addresses while more are added.
    std::deque<VarPathPart> m_parts;
    std::deque<ExprNode> m_literals;
};

// Objects entering the shared scope become shared, so that their reference
// counts are changed under ObjectRefLock by every request that reaches them.
void shareHeldObjects(const CScriptValue& value, int depth) {
    if (value.type() == VT_OBJECT) {
        CZarvObject* object = value.objectRef().get();
        if (object && !object->isShared())
            object->makeShared();
        return;
    }
    const ValueArray* elements = value.array();
    if (!elements || depth >= kMaxValueNesting)
        return;
    for (const CScriptValue& element : *elements)
        shareHeldObjects(element, depth + 1);
}

}  // namespace

CZarvAttrObject& GlobalScope = g_globalScopeStorage.scope;

bool sharedGetVariable(CScriptContext* context, CZarvAttrObject& scope, ExprNode* ref, int index,
                       CScriptValue& out) {
    if (!ref)
        return false;
    EvaluatedReference evaluated;
    if (!evaluated.prepare(context, ref))
        return false;
    CRWLockGuard guard(&SharedScopeLock());
    guard.lockRead();
    if (!ref->path)
        return scope.getMember(context, refName(ref), refWholeArray(ref), index, out);
    return scope.getVariable(context, evaluated.ref(), index, out);
}

bool sharedSetVariable(CScriptContext* context, CZarvAttrObject& scope, ExprNode* ref,
                       const CScriptValue& value, int index) {
    if (!ref)
        return false;
    EvaluatedReference evaluated;
    if (!evaluated.prepare(context, ref))
        return false;
    CRWLockGuard guard(&SharedScopeLock());
    guard.lockWrite();
    // The copy is made and dropped under the lock: its text buffer is the one
    // the scope keeps, and buffer counts carry no lock of their own.
    CScriptValue copy;
    value.copyUnsharedTo(copy);
    if (scope.isShared())
        shareHeldObjects(copy, 0);
    if (!ref->path)
        return scope.setMember(refName(ref), refWholeArray(ref), copy, index);
    return scope.setVariable(context, evaluated.ref(), copy, index);
}

int sharedArrayLength(CScriptContext* context, CZarvAttrObject& scope, ExprNode* ref) {
    if (!ref)
        return 0;
    EvaluatedReference evaluated;
    if (!evaluated.prepare(context, ref))
        return 0;
    CRWLockGuard guard(&SharedScopeLock());
    guard.lockRead();
    if (!ref->path)
        return scope.arrayLength(refName(ref));
    return scope.arrayLengthOf(context, evaluated.ref());
}

bool sharedArrayFunction(CScriptContext* context, CZarvAttrObject& scope, ExprNode* ref,
                         ArrayCall& call, double& result) {
    if (!ref)
        return false;
    EvaluatedReference evaluated;
    if (!evaluated.prepare(context, ref))
        return false;
    CRWLockGuard guard(&SharedScopeLock());
    if (arrayFunctionOnlyReads(call.functionId)) {
        guard.lockRead();
    } else {
        guard.lockWrite();
    }
    // The call's values are copied and the copies dropped under the lock, as in
    // sharedSetVariable: an element the engine adds shares its buffer with
    // them, and buffer counts carry no lock of their own.
    ArrayCall locked;
    locked.functionId = call.functionId;
    call.first.copyUnsharedTo(locked.first);
    call.second.copyUnsharedTo(locked.second);
    if (scope.isShared() && !arrayFunctionOnlyReads(call.functionId)) {
        shareHeldObjects(locked.first, 0);
        shareHeldObjects(locked.second, 0);
    }
    double engineResult = result;
    bool done = !ref->path ? scope.arrayFunction(refName(ref), locked, engineResult)
                           : scope.arrayFunctionOf(context, evaluated.ref(), locked, engineResult);
    if (!done)
        return false;
    result = engineResult;
    locked.second.copyUnsharedTo(call.second);
    return true;
}

bool sharedDeleteVariable(CScriptContext* context, CZarvAttrObject& scope, ExprNode* ref) {
    if (!ref)
        return false;
    EvaluatedReference evaluated;
    if (!evaluated.prepare(context, ref))
        return false;
    CRWLockGuard guard(&SharedScopeLock());
    guard.lockWrite();
    if (!ref->path)
        return scope.deleteMember(refName(ref));
    return scope.deleteVariable(context, evaluated.ref());
}

bool lockedStoreObject(CScriptContext* context, CZarvAttrObject& scope, ExprNode* ref,
                       CZarvObject* object) {
    if (!ref)
        return false;
    EvaluatedReference evaluated;
    if (!evaluated.prepare(context, ref))
        return false;
    CRWLockGuard guard(&SharedScopeLock());
    guard.lockWrite();
    if (object && scope.isShared() && !object->isShared())
        object->makeShared();
    return scope.assignPath(context, evaluated.ref(), object);
}

bool lockedResolveObject(CScriptContext* context, CZarvAttrObject& scope, VarPathPart* path,
                         CObjectRef& out) {
    EvaluatedReference evaluated;
    VarPathPart* prepared = nullptr;
    if (!evaluated.preparePath(context, path, prepared))
        return false;
    CRWLockGuard guard(&SharedScopeLock());
    guard.lockRead();
    return scope.resolveObject(context, prepared, out);
}

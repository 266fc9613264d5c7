#include "server/runtime/object_variables.h"

#include <atomic>
#include <memory>

#include "server/compiler/expr_chain.h"
#include "server/compiler/expr_codes.h"
#include "server/compiler/expr_node.h"
#include "server/core/base/script_value.h"
#include "server/objects/attr_object.h"
#include "server/objects/shared_scope.h"
#include "server/runtime/script_context.h"
#include "server/runtime/variables.h"

int firstPathKind(const ExprNode* node) {
    return node->path != nullptr ? node->path->kind : 0;
}

ExprNode* compiledVariableName(ExprNode* expression) {
    if (expression->next != nullptr || expression->kind != NODE_OPERAND ||
        expression->operandKind != OPERAND_LITERAL) {
        return nullptr;
    }
    if (expression->path == nullptr && expression->scope == 0 && expression->child == nullptr) {
        return nullptr;
    }
    return expression;
}

namespace {

// How many callers up a by-reference parameter is followed (a parameter
// passed on by reference again).
constexpr int kMaxBindingHops = 8;

// Where a new structure goes: the context whose names the node uses, the
// node, and the scope that holds the variable. A parameter bound by
// reference is followed to the caller's variable (possibly over several
// levels), so the structure lands where the caller will look for it.
struct StructTarget {
    CScriptContext* context = nullptr;
    ExprNode* node = nullptr;
    CObjectRef container;
    bool shared = false;
    bool paramNotByReference = false;       // set when resolving fails on such a parameter
    ChainHolder composed[kMaxBindingHops];  // the caller variables reached through bindings
};

int followReferenceParams(StructTarget& target) {
    for (int hop = 0; target.node->scope == 0 && firstPathKind(target.node) == SCOPE_PARAM; ++hop) {
        if (hop >= kMaxBindingHops) {
            return 0;
        }
        ExprNode* bound = nullptr;
        if (!findReferenceBinding(target.context, target.node, bound)) {
            // Passed by value or not at all: there is no variable to hold it.
            target.paramNotByReference = true;
            return 0;
        }
        ExprNode*& composed = target.composed[hop].chain;
        if (!composeReferenceVariable(target.context, bound, target.node, composed)) {
            return 0;
        }
        target.context = target.context->caller;
        target.node = composed;
        target.container = &target.context->localScope;
    }
    return 1;
}

// Fills `target` for the name expression; 0 when the name cannot be resolved.
int resolveStructTarget(CScriptContext* context, ExprNode* nameExpression, ObjectNameRef& name,
                        StructTarget& target) {
    target.context = context;
    target.node = compiledVariableName(nameExpression);
    if (target.node != nullptr) {
        target.container = &context->localScope;
    } else {
        CObjectRef container;
        if (!resolveObjectVariable(context, nameExpression, name, container) ||
            name.node == nullptr || container.get() == nullptr) {
            return 0;
        }
        target.node = name.node;
        target.container = container;
    }
    if (!followReferenceParams(target)) {
        return 0;
    }
    if (target.node->scope == SCOPE_SHARED) {
        target.shared = true;
        target.container = &GlobalScope;
    } else if (target.node->scope == SCOPE_CALLER) {
        // The caller's own scope, as reading a Caller name finds it; never
        // the shared scope.
        if (target.context->caller == nullptr) {
            return 0;
        }
        target.container = &target.context->caller->localScope;
    }
    return 1;
}

int storeInTarget(StructTarget& target, CZarvObject* object) {
    if (target.shared) {
        return lockedStoreObject(target.context, GlobalScope, target.node, object) ? 1 : 0;
    }
    return target.container.get()->assignPath(target.context, target.node, object) ? 1 : 0;
}

// A test's wait after each store into the shared scope; null in the server.
std::atomic<void (*)()> afterSharedStore{nullptr};

}  // namespace

void setAfterSharedStoreForTests(void (*hook)()) {
    afterSharedStore = hook;
}

struct ObjectVariableTarget::Resolved {
    ObjectNameRef name;
    StructTarget target;
};

ObjectVariableTarget::ObjectVariableTarget() = default;
ObjectVariableTarget::~ObjectVariableTarget() = default;

bool ObjectVariableTarget::resolve(CScriptContext* context, ExprNode* nameExpression,
                                   bool* paramNotByReference) {
    if (paramNotByReference != nullptr) {
        *paramNotByReference = false;
    }
    resolved_.reset();
    if (nameExpression == nullptr) {
        return false;
    }
    auto resolved = std::make_unique<Resolved>();
    if (!resolveStructTarget(context, nameExpression, resolved->name, resolved->target)) {
        if (paramNotByReference != nullptr) {
            *paramNotByReference = resolved->target.paramNotByReference;
        }
        return false;
    }
    resolved_ = std::move(resolved);
    return true;
}

CZarvObject* ObjectVariableTarget::owner() const {
    const StructTarget& target = resolved_->target;
    return target.shared ? static_cast<CZarvObject*>(&GlobalScope) : target.container.get();
}

const char* ObjectVariableTarget::name() const {
    return resolved_->target.node->text;
}

bool ObjectVariableTarget::isShared() const {
    return resolved_ != nullptr && resolved_->target.shared;
}

bool ObjectVariableTarget::store(CZarvObject* object) {
    if (resolved_ == nullptr || !storeInTarget(resolved_->target, object)) {
        return false;
    }
    void (*hook)() = afterSharedStore;
    if (resolved_->target.shared && hook != nullptr) {
        hook();
    }
    return true;
}

CObjectRef createObjectVariable(CScriptContext* context, ExprNode* nameExpression,
                                const ObjectMaker& make, bool* paramNotByReference) {
    ObjectVariableTarget target;
    if (!target.resolve(context, nameExpression, paramNotByReference)) {
        return CObjectRef();
    }
    CZarvObject* object = make(target.owner(), target.name());
    if (object == nullptr) {
        return CObjectRef();
    }
    // Taken before the store: from then on another request may replace a
    // shared variable and drop the variable's reference. Destroys the object
    // when storing fails.
    CObjectRef hold(object);
    if (!target.store(object)) {
        return CObjectRef();
    }
    return hold;
}

#include "server/runtime/tags/struct_exec.h"

#include <strings.h>
#include <unistd.h>

#include "server/compiler/expr_chain.h"
#include "server/compiler/expr_codes.h"
#include "server/compiler/expr_node.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/globalize.h"
#include "server/compiler/opcodes/struct.h"
#include "server/core/cgi_class.h"
#include "server/core/base/script_value.h"
#include "server/data/client_state.h"
#include "server/net/imap_client.h"
#include "server/net/pop3_client.h"
#include "server/objects/attr_object.h"
#include "server/objects/object_factories.h"
#include "server/objects/shared_scope.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/script_context.h"
#include "server/runtime/variables.h"

namespace {

// Frees a chain when it goes out of scope.
struct ChainHolder {
    ExprNode* chain = nullptr;
    ChainHolder() = default;
    ChainHolder(const ChainHolder&) = delete;
    ChainHolder& operator=(const ChainHolder&) = delete;
    ~ChainHolder() { freeExprChain(chain); }
};

int firstPathKind(const ExprNode* node) {
    return node->path != nullptr ? node->path->kind : 0;
}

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

// A Name attribute compiled as a variable name: one literal operand that
// keeps the variable's path, scope and index ("a.b", "shared.x", "Caller.x",
// "a[2]"). Its text alone would lose them.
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

// The variable the keldeletevar slot names: the slot itself when it is a
// variable reference, else its value (or literal text) read as a name.
int variableNodeOf(CScriptContext* context, ExprNode* slot, ExprNode*& node, ChainHolder& owned) {
    node = nullptr;
    if (compiledVariableName(slot) != nullptr ||
        (slot->next == nullptr && slot->kind == NODE_OPERAND &&
         slot->operandKind == OPERAND_VARIABLE)) {
        node = slot;
        return 1;
    }
    vxstring text;
    if (slot->next == nullptr && slot->kind == NODE_OPERAND &&
        slot->operandKind == OPERAND_LITERAL) {
        text = slot->text;
    } else {
        CScriptValue value;
        if (!evaluateExpression(context, slot, value)) {
            return 0;
        }
        text = value.asCString();
    }
    if (!parseExpressionText(text, owned.chain) || owned.chain == nullptr ||
        owned.chain->next != nullptr || owned.chain->kind != NODE_OPERAND) {
        return 0;
    }
    if (owned.chain->operandKind == OPERAND_LITERAL) {
        owned.chain->operandKind = OPERAND_VARIABLE;  // a bare word names a local variable
    }
    if (owned.chain->operandKind != OPERAND_VARIABLE) {
        return 0;
    }
    node = owned.chain;
    return 1;
}

// Removes the variable a globalized object was held by, where it lives: the
// caller's scope for a Caller name or a parameter bound by reference, the
// local scope (or the owning structure) otherwise; a shared variable stays.
void removeGlobalizedVariable(CScriptContext* context, ExprNode* node, CZarvObject* container) {
    if (node->scope == SCOPE_SHARED) {
        return;
    }
    if (node->scope == SCOPE_CALLER) {
        if (context->caller != nullptr) {
            context->caller->localScope.removeObjectVariable(context, node);
        }
        return;
    }
    if (firstPathKind(node) == SCOPE_PARAM) {
        ChainHolder composed;
        if (context->caller != nullptr && resolveReferenceParam(context, node, composed.chain)) {
            removeGlobalizedVariable(context->caller, composed.chain, &context->caller->localScope);
        }
        return;  // not bound: nothing is removed
    }
    CZarvAttrObject* scope = dynamic_cast<CZarvAttrObject*>(container);
    if (scope != nullptr) {
        scope->removeObjectVariable(context, node);  // the member path is resolved from it
    } else if (container != nullptr) {
        container->removeMember(context, node);
    }
}

// A shared object keeps no connection: a mailbox object's open POP3 or IMAP
// connection ends here.
void endMailboxConnection(CZarvObject* object) {
    if (object->kind() == OBJ_POP3_LIST) {
        int socket = -1;
        int timeout = 0;
        if (takePop3Connection(object, socket, timeout)) {
            pop3Quit(socket, timeout);
            ::close(socket);
        }
    } else if (object->kind() == OBJ_IMAP_LIST) {
        imapClose(object);
    }
}

}  // namespace

int fillStructFrom(CScriptContext* context, CZarvAttrObject* structure,
                   ExprNode* sourceExpression) {
    CScriptValue value;
    if (!evaluateExpression(context, sourceExpression, value)) {
        return 0;
    }
    if (value.type() != VT_OBJECT) {
        return 1;
    }
    CZarvObject* source = value.objectRef().get();
    if (source == nullptr || source->kind() != OBJ_STRUCTURE || source == structure) {
        return 1;
    }
    // Another request may change a shared structure while it is copied.
    CRWLockGuard guard(source->isShared() ? &SharedScopeLock() : nullptr);
    guard.lockRead();
    // A structure that holds itself cannot be copied: that is a failure,
    // not an empty copy.
    return structure->copyFrom(*static_cast<CZarvAttrObject*>(source)) ? 1 : 0;
}

CZarvObject* createObjectVariable(CScriptContext* context, ExprNode* nameExpression,
                                  const ObjectMaker& make, bool* paramNotByReference) {
    if (paramNotByReference != nullptr) {
        *paramNotByReference = false;
    }
    if (nameExpression == nullptr) {
        return nullptr;
    }
    ObjectNameRef name;
    StructTarget target;
    if (!resolveStructTarget(context, nameExpression, name, target)) {
        if (paramNotByReference != nullptr) {
            *paramNotByReference = target.paramNotByReference;
        }
        return nullptr;
    }
    CZarvObject* owner =
        target.shared ? static_cast<CZarvObject*>(&GlobalScope) : target.container.get();
    CZarvObject* object = make(owner, target.node->text);
    if (object == nullptr) {
        return nullptr;
    }
    CObjectRef hold(object);  // destroys it when storing fails
    if (!storeInTarget(target, object)) {
        return nullptr;
    }
    return object;  // the variable holds it now
}

CZarvAttrObject* createStructVariable(CScriptContext* context, ExprNode* nameExpression,
                                      ExprNode* sourceExpression) {
    CZarvObject* made = createObjectVariable(
        context, nameExpression, [&](CZarvObject* owner, const char* name) -> CZarvObject* {
            CZarvAttrObject* structure = newAttrObject(owner, name);
            if (structure == nullptr) {
                return nullptr;
            }
            // The source's names are those of the context the tag runs in.
            if (sourceExpression != nullptr &&
                !fillStructFrom(context, structure, sourceExpression)) {
                CObjectRef drop(structure);  // never stored: destroyed here
                return nullptr;
            }
            return structure;
        });
    return static_cast<CZarvAttrObject*>(made);
}

int execKelStruct(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    return createStructVariable(context, instructionSlot(instruction, StructSlot::Name),
                                instructionSlot(instruction, StructSlot::From)) != nullptr
               ? 1
               : 0;
}

int execKelGlobalize(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    ExprNode* nameExpression = instructionSlot(instruction, GlobalizeSlot::Name);
    if (nameExpression == nullptr) {
        return 1;
    }
    CObjectRef object;
    if (!getObjectFromVariable(context, nameExpression, object) || object.get() == nullptr) {
        return 0;
    }
    ObjectNameRef name;
    CObjectRef container;
    if (!resolveObjectVariable(context, nameExpression, name, container) || name.node == nullptr) {
        return 0;
    }
    // The shared scope stores the object under the name the script sees: a
    // parameter bound by reference names the caller's variable.
    ExprNode* sharedName = name.node;
    ChainHolder composed;
    if (sharedName->scope == 0 && firstPathKind(sharedName) == SCOPE_PARAM) {
        if (!resolveReferenceParam(context, sharedName, composed.chain)) {
            return 0;
        }
        sharedName = composed.chain;
    }
    object.get()->makeShared();
    endMailboxConnection(object.get());
    // Stored before it leaves its old place, so that a failed store loses
    // nothing: the variable still holds it.
    if (!lockedStoreObject(context, GlobalScope, sharedName, object.get())) {
        return 0;
    }
    removeGlobalizedVariable(context, name.node, container.get());
    return 1;
}

int deleteVariable(CScriptContext* context, ExprNode* node) {
    if (node == nullptr) {
        return 1;
    }
    if (node->scope == SCOPE_SHARED) {
        sharedDeleteVariable(context, GlobalScope, node);
        return 1;
    }
    if (node->scope == SCOPE_CALLER) {
        // The node's index expressions are this context's; the variable is
        // the caller's.
        CScriptContext* caller = context->caller;
        if (caller == nullptr) {
            return 1;
        }
        if (node->path != nullptr) {
            caller->localScope.deleteVariable(context, node);
        } else {
            caller->localScope.deleteMember(node->text);
        }
        return 1;
    }
    cgiClass* request = context->output;
    switch (firstPathKind(node)) {
        case SCOPE_FORM:
            if (request != nullptr) {
                request->deleteFormVar(node->text);
            }
            return 1;
        case SCOPE_URL:
            if (request != nullptr) {
                request->deleteUrlVar(node->text);
            }
            return 1;
        case SCOPE_CLIENT:
            deleteClientVar(context, node->text);
            return 1;
        default:
            break;
    }
    if (node->path != nullptr) {
        context->localScope.deleteVariable(context, node);
    } else {
        context->localScope.deleteMember(node->text);
    }
    return 1;
}

void deleteClientVar(CScriptContext* context, const char* name) {
    if (clientStateStore == nullptr) {
        return;
    }
    clientStateStore->deleteVar(context->clientUcid, context->clientName, name);
}

int deleteNamedVariable(CScriptContext* context, ExprNode* slot) {
    ExprNode* node = nullptr;
    ChainHolder owned;
    if (variableNodeOf(context, slot, node, owned)) {
        deleteVariable(context, node);
    }
    return 1;
}

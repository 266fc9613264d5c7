#include "server/executors/struct_exec.h"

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
#include "server/runtime/object_variables.h"
#include "server/runtime/script_context.h"
#include "server/runtime/variables.h"

namespace {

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

CObjectRef createStructVariable(CScriptContext* context, ExprNode* nameExpression,
                                ExprNode* sourceExpression) {
    CObjectRef made = createObjectVariable(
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
    return made;
}

int execKelStruct(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    CObjectRef made = createStructVariable(context, instructionSlot(instruction, StructSlot::Name),
                                           instructionSlot(instruction, StructSlot::From));
    return made.get() != nullptr ? 1 : 0;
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

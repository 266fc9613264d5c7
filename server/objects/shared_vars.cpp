/*
 * Adapts the shared-scope wrappers to the runtime's int results: each call passes GlobalScope to
 * the matching wrapper and turns its true or false into 1 or 0.
 */
#include "server/objects/shared_vars.h"

#include "server/objects/shared_scope.h"

int getSharedVar(CScriptContext* context, ExprNode* node, int index, CScriptValue& out) {
    return sharedGetVariable(context, GlobalScope, node, index, out) ? 1 : 0;
}

int setSharedVar(CScriptContext* context, ExprNode* node, const CScriptValue& value, int index) {
    return sharedSetVariable(context, GlobalScope, node, value, index) ? 1 : 0;
}

int deleteSharedVar(CScriptContext* context, ExprNode* node) {
    return sharedDeleteVariable(context, GlobalScope, node) ? 1 : 0;
}

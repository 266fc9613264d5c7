// The runtime's access to the shared variables (GlobalScope). Each call holds
// the shared scope's lock for its whole length: the reader side to read, the
// writer side to change.
#pragma once

class CScriptContext;
class CScriptValue;
struct ExprNode;

// Reads a shared variable (an element, or the whole array with the
// whole-array flag); 1, or 0 when absent.
int getSharedVar(CScriptContext* context, ExprNode* node, int index, CScriptValue& out);
// Writes it, creating the parent structures of a member path; 1 or 0.
int setSharedVar(CScriptContext* context, ExprNode* node, const CScriptValue& value, int index);
// Deletes it; 1 or 0.
int deleteSharedVar(CScriptContext* context, ExprNode* node);

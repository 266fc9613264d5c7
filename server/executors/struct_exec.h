// Structures and variables: kelStruct and kelGlobalize (their executors),
// and the variable deletion keldeletevar uses (util_exec.cpp).
// createStructVariable is also what other executors use to create a
// structure under a name the script gives.
#pragma once

#include "server/runtime/object_variables.h"

class CScriptContext;
class CZarvAttrObject;
class CZarvObject;
struct ExprNode;
struct Instruction;
struct PrintLoopState;

// Creates an empty structure, filled from `sourceExpression` when that is
// not null, and stores it in the variable `nameExpression` designates. The
// result is the caller's reference to the new structure (a CZarvAttrObject;
// the variable holds another), or null when the name cannot be resolved or
// the store fails.
CObjectRef createStructVariable(CScriptContext* context, ExprNode* nameExpression,
                                ExprNode* sourceExpression);

// Evaluates `sourceExpression`; when it holds a structure, copies all its
// members (with kind and flags) into `structure`. Any other value copies
// nothing. 0 when the evaluation fails, else 1.
int fillStructFrom(CScriptContext* context, CZarvAttrObject* structure, ExprNode* sourceExpression);

int execKelStruct(CScriptContext* context, Instruction* instruction, int printLoop,
                  PrintLoopState* loopState);
int execKelGlobalize(CScriptContext* context, Instruction* instruction, int printLoop,
                     PrintLoopState* loopState);

// Deletes the variable `node` names wherever it lives; always 1.
int deleteVariable(CScriptContext* context, ExprNode* node);
// keldeletevar: deletes the variable its slot names (the slot itself when it
// is a variable reference, else its value read as a name). Always 1: deleting
// a variable that is not there is no fault.
int deleteNamedVariable(CScriptContext* context, ExprNode* slot);
// Deletes a client-state variable of the request's client.
void deleteClientVar(CScriptContext* context, const char* name);

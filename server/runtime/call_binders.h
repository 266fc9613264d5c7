// Binding the attributes of a call into the callee's parameter map
// (ParamMap): by value (the value, or an array's elements, copied into the
// map) or by reference (the map names the caller's variable node). kelcall
// and kelsubcall use these now; custom tags and remote calls fill their maps
// the same way.
#pragma once

class CScriptContext;
class CScriptValue;
struct ExprNode;
struct ParamMap;

// Stores `value` under `name` in the by-value part at element `index`
// (storeValueParam). 1, or 0 when memory runs out. Every caller passes 0.
int bindValueParam(CScriptContext* context, ParamMap* params, const char* name,
                   const CScriptValue& value, int index);
// The store itself: a new name gets a list (an array value's elements, or the
// value at `index` after empty values); a present name has its list replaced
// by an array's elements, or grown to `index` and element [index] set. 1, or
// 0 when memory runs out or the index is negative.
int storeValueParam(ParamMap* params, const char* name, const CScriptValue& value, int index);

// Binds `name` to the caller's variable that `argument` names: the compiled
// node itself, not a copy, so reads and writes of the parameter reach the
// caller's variable. A present name is re-pointed. The argument must be one
// variable operand; anything else (a literal, a call, an expression with
// operators, nothing) raises 16030 and gives 0.
int bindReferenceParam(CScriptContext* context, ParamMap* params, const char* name,
                       ExprNode* argument);
// A by-reference argument must name one variable: a single operand node
// that is neither a literal nor a call.
bool isSingleVariableOperand(const ExprNode* argument);
// The check of bindReferenceParam alone: 1 when `argument` is one variable
// operand, else 16030 is raised and the result is 0.
int checkReferenceArgument(CScriptContext* context, const ExprNode* argument);

// Fills `params` from the attribute slots of a call: slots[0] is the count
// of the slots after it (decimal text), then per attribute the name (a
// variable node whose text is the name), the value expression and the
// by-reference flag expression. `slotCount` is how many slots the array
// holds from slots[0] on; a count beyond it binds nothing and fails. A flag
// of 0 evaluates the value now and binds it by value, any other flag binds
// the unevaluated value by reference. 1, or 0 at the first failure (which
// has reported itself).
int bindCallAttributes(CScriptContext* context, ParamMap* params, ExprNode** slots, int slotCount);

// The count a compiled count slot holds (decimal text, at most 1,000,000);
// -1 when it holds none, so a call never reads past its slot array.
int readSlotCount(const ExprNode* countSlot);

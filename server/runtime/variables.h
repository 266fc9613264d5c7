// Variables: where each scope lives, the lookup order of unscoped names,
// parameters passed by reference, the ERROR structure, client variables,
// display names, and the objects that tag attributes name.
//
// A variable reference is an ExprNode of operand kind OPERAND_VARIABLE: the
// last name in `text`, the scope word and structure members in `path`, the
// element index in `child`, the whole-array flag as valueType
// VT_EMPTY_SUBSCRIPT and the prefix shared/Caller in `scope`.
#pragma once

#include "common/vxstring.h"
#include "server/core/base/object_ref.h"

class CScriptContext;
class CScriptValue;
struct ExprNode;
struct ParamMap;

// ---------------------------------------------------------------- reading
// Each gives 1 found, 0 not found.

// The variable branch of evaluateOperand; `index` already computed.
int readVariable(CScriptContext* context, ExprNode* node, int index, CScriptValue& value);

int getErrorField(CScriptContext* context, const char* field, int wholeArray, int index,
                  CScriptValue& value);
int getCookieVar(CScriptContext* context, const char* name, CScriptValue& value);
// 0 while client variables are off for the request.
int getClientVar(CScriptContext* context, const char* name, CScriptValue& value);
// getClientVar with the name in upper case (the lookup of an unscoped name).
int getClientVarUnscoped(CScriptContext* context, const char* name, CScriptValue& value);
// The node's index expression evaluated now, then lookupParamValue.
int readParamValue(CScriptContext* context, ExprNode* node, ParamMap* params, CScriptValue& value);
int lookupParamValue(CScriptContext* context, ExprNode* node, ParamMap* params, int index,
                     CScriptValue& value);

// ---------------------------------------------------------------- writing
// Each gives 1 success, 0 failure.

// A null expression does nothing; a literal first node names a local
// variable; otherwise the first node is the variable.
int assignVariable(CScriptContext* context, ExprNode* expression, const CScriptValue& value);
int assignVariableText(CScriptContext* context, ExprNode* expression, const char* text);
// Stores a real number (a number, not an integer value).
int assignVariableInt(CScriptContext* context, ExprNode* expression, int number);
// The name text (a leading "#" skipped) parsed as one expression in "#" mode.
int assignVariableByName(CScriptContext* context, const char* name, const CScriptValue& value);
int assignVariableTextByName(CScriptContext* context, const char* name, const char* text);
int setVariableAt(CScriptContext* context, ExprNode* node, int index, const CScriptValue& value);
// The store of a plain local name (no scope, path or index) whose element
// the context has already found (its remembered slot): the value is moved
// straight into the element. 0, with the value untouched, when the store
// needs the general road (moveIntoVariable): another kind of name, a member
// not yet there, an array or object on either side.
int storeResolvedLocal(CScriptContext* context, ExprNode* node, int index, CScriptValue& value);
// storeResolvedLocal of a number the caller has as a double, without a
// value made for it; 0, nothing changed, where storeResolvedLocal would
// decline.
int storeNumberInLocal(CScriptContext* context, ExprNode* node, double number);
// `<kelset name = #name & "text"#>` (the target, the name's read in the
// value and the literal's text) for a plain local variable that holds a
// text: the text appended to the variable's own in place, without the
// read, the emptying store and the store back of the general road. 0, with
// nothing changed, when that road is needed: another kind of name, a
// member not there, a value that is not a text, a read that would not give
// the element as it is (a query column, doubled quotes). The literal's text
// is the node's own, read with its length (a node's text holds no zero
// byte before its end, so it appends what its C text would).
int appendToLocalText(CScriptContext* context, ExprNode* target, const ExprNode* read,
                      const vxstring& text);
// setVariableAt taking the value over: a plain local variable gets it moved
// in (the value is left of unspecified content), any other is copied.
int moveIntoVariable(CScriptContext* context, ExprNode* node, int index, CScriptValue&& value);
// `scopeOverride` 0 or more replaces the node's scope byte.
int assignVariableInScope(CScriptContext* context, ExprNode* node, const CScriptValue& value,
                          int index, int scopeOverride);
int assignParamValue(CScriptContext* context, ExprNode* node, ParamMap* params,
                     const CScriptValue& value, int index);
// A numeric text becomes a real, any other text a text; then assignParamValue.
int assignParamFromText(CScriptContext* context, ExprNode* node, ParamMap* params, const char* text,
                        int index);
// The node's index expression evaluated now (none: element 0), then
// assignParamFromText: the writing partner of readParamValue.
int writeParamText(CScriptContext* context, ExprNode* node, ParamMap* params, const char* text);
int setClientVar(CScriptContext* context, const char* name, const CScriptValue& value);

// The ERROR structure of the root (created when absent).
int setErrorField(CScriptContext* context, const char* field, const CScriptValue& value, int index);
int setErrorFieldText(CScriptContext* context, const char* field, const char* text, int index);
// Stores the text only when the field is not there yet; 1 in both cases.
int setErrorFieldIfAbsent(CScriptContext* context, const char* field, const char* text, int index);
void removeErrorField(CScriptContext* context, const char* field);

// ---------------------------------------------------------------- other

// The display name used in messages: "SHARED.x", "CALLER.a.b", "PARAM.m",
// "a.b.c"; indexes are not shown.
void formatVariableName(CScriptContext* context, ExprNode* node, vxstring& text);

// The object that holds (or will hold) the variable; 0 when a path or a
// by-reference binding cannot be resolved.
int getVariableContainer(CScriptContext* context, ExprNode* node, CObjectRef& container);

// For a PARAM. variable bound by reference: a new node (freed by the caller
// with freeExprChain) naming the caller's variable; 0 otherwise.
int resolveReferenceParam(CScriptContext* context, ExprNode* node, ExprNode*& composed);
// The caller's node bound to the parameter, not copied; 0 when unbound.
int findReferenceBinding(CScriptContext* context, ExprNode* node, ExprNode*& bound);
// The caller's variable that an access through a by-reference parameter
// designates; the new node is owned by the caller (freeExprChain).
int composeReferenceVariable(CScriptContext* context, ExprNode* bound, ExprNode* access,
                             ExprNode*& composed);
// 1 when the variable finally reached through by-reference bindings has
// the prefix shared.
int isSharedReference(CScriptContext* context, ExprNode* node);

// ZVSESSIONID from the URL variables, the form fields, then the cookies.
int findSessionIdInRequest(CScriptContext* context, vxstring& text);

// What a tag attribute that names an object comes to: an object, a variable
// node (owned by the record when it was parsed from a text), or a literal
// name of a local variable.
struct ObjectNameRef {
    CObjectRef object;
    ExprNode* node = nullptr;        // a variable reference
    ExprNode* ownedChain = nullptr;  // what node lives in, when parsed here
    vxstring literalName;
    bool isLiteral = false;

    ObjectNameRef() = default;
    ~ObjectNameRef();
    ObjectNameRef(const ObjectNameRef&) = delete;
    ObjectNameRef& operator=(const ObjectNameRef&) = delete;
    void reset();
};

// A missing expression succeeds with nothing in `out`.
int normalizeObjectName(CScriptContext* context, ExprNode* expression, ObjectNameRef& out);
// Parses a variable name text (a leading "#" skipped) in "#" mode; a parse
// failure raises 11010.
int parseVariableName(CScriptContext* context, const char* text, ExprNode*& chain);
// The object the attribute names; `object` stays null when none is found.
int getObjectFromVariable(CScriptContext* context, ExprNode* expression, CObjectRef& object);
// A PARAM. variable bound by reference, evaluated in the caller; its object.
int getObjectFromReferenceParam(CScriptContext* context, ExprNode* node, CObjectRef& object);
// getObjectFromVariable; a query object that has not run yet is run.
int getQueryForPrint(CScriptContext* context, ExprNode* expression, CObjectRef& object);
// Where an executor stores a new object: the variable node in `target` and
// the structure that will hold it; 0 when the attribute names neither a
// variable nor an object.
int resolveObjectVariable(CScriptContext* context, ExprNode* expression, ObjectNameRef& target,
                          CObjectRef& container);

// When the context runs a query loop and its query has a column of this name
// (compared without regard to case), replaces name by that column's text in
// the current row ("" without a current row) and returns 1; otherwise 0 and
// name is unchanged.
int getCurrentRowColumn(CScriptContext* context, vxstring& name);

// Script variables that hold a new object: where the object a tag or a
// built-in makes is stored (a local, shared or Caller variable, a member
// path, or the caller's variable a parameter is bound to by reference).
#pragma once

#include <functional>
#include <memory>

#include "server/compiler/expr_chain.h"
#include "server/core/base/object_ref.h"

class CScriptContext;
struct ExprNode;

// Makes an object for the variable `nameExpression` designates and stores
// it there. `make` gets the scope or structure the object will live in
// (whose shared flag it takes) and the variable's own name, and returns the
// new object without references, or null. The result holds the object (the
// variable holds another reference to it), or null when the name cannot be
// resolved, `make` fails or the store fails (the object is destroyed then).
// The caller's reference is what keeps the object while the caller fills it:
// a shared variable may be replaced by another request right after the
// store, and its reference may be gone before the caller is done.
// A parameter bound by reference stores into the caller's variable. When
// `paramNotByReference` is given, it tells whether the null came from a
// PARAM. name that no by-reference binding leads from (passed by value, not
// passed, or bound to such a parameter of the caller): nothing was made then.
using ObjectMaker = std::function<CZarvObject*(CZarvObject* owner, const char* name)>;
CObjectRef createObjectVariable(CScriptContext* context, ExprNode* nameExpression,
                                const ObjectMaker& make, bool* paramNotByReference = nullptr);

// The variable a name designates, resolved to take a new object that the
// caller makes and fills before it stores it: under a shared name other
// requests see the object from the store on, and must meet it whole.
// createObjectVariable resolves, makes and stores at once.
class ObjectVariableTarget {
public:
    ObjectVariableTarget();
    ~ObjectVariableTarget();
    ObjectVariableTarget(const ObjectVariableTarget&) = delete;
    ObjectVariableTarget& operator=(const ObjectVariableTarget&) = delete;

    // Resolves the name; the expression must live until the store. False
    // when the name cannot take an object (`paramNotByReference` as for
    // createObjectVariable).
    bool resolve(CScriptContext* context, ExprNode* nameExpression,
                 bool* paramNotByReference = nullptr);
    // Once resolved: the scope or structure the object is to live in (whose
    // shared flag it takes), the variable's own name, and whether it is a
    // shared variable.
    CZarvObject* owner() const;
    const char* name() const;
    bool isShared() const;
    // Stores the object, which the caller holds a reference to. False when
    // storing fails.
    bool store(CZarvObject* object);

private:
    struct Resolved;
    std::unique_ptr<Resolved> resolved_;
};

// Tests only: a function called after each store into a shared variable,
// while other requests can already see the object (null: none).
void setAfterSharedStoreForTests(void (*hook)());

// Frees a chain when it goes out of scope.
struct ChainHolder {
    ExprNode* chain = nullptr;
    ChainHolder() = default;
    ChainHolder(const ChainHolder&) = delete;
    ChainHolder& operator=(const ChainHolder&) = delete;
    ~ChainHolder() { freeExprChain(chain); }
};

// The kind of the node's first path element; 0 without a path.
int firstPathKind(const ExprNode* node);

// A Name attribute compiled as a variable name: one literal operand that
// keeps the variable's path, scope and index ("a.b", "shared.x", "Caller.x",
// "a[2]"); null for any other expression. Its text alone would lose them.
ExprNode* compiledVariableName(ExprNode* expression);

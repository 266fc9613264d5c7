// The compiled form of one script expression: a chain of ExprNode records in
// postfix order, operands before the operator that takes them.
//
// The evaluator starts at the last node of a chain and reaches an operator's
// operands through `prev`, so `next` and `prev` are both exact in every chain
// (the first node's `prev` is null). Ownership: a chain owns its nodes through
// `next`; a node owns its text, path, argument chains and child chain; a path
// part owns its name, index chain, argument chains and the parts after it.
// The operations that create, copy and free these records are in
// expr_chain.h.
#pragma once

#include <cstdint>

#include "common/vxstring.h"
#include "server/compiler/expr_codes.h"

struct VarPathPart;

// A number no other node of the process ever had (never 0). Run contexts key
// what they remember about a node by it, not by its address, which a freed
// node hands on to the next one allocated.
uint64_t newExprNodeStamp();

struct ExprNode {
    int kind = NODE_OPERAND;        // ExprNodeKind
    int precedence = 0;             // ExprPrecedence; -1 for operands
    unsigned char operandKind = 0;  // ExprOperandKind, for operands
    unsigned char passMode = 0;     // ExprPassMode, first node of an argument chain
    unsigned char valueType = 0;    // literal type, or VT_EMPTY_SUBSCRIPT
    unsigned char scope = 0;        // SCOPE_SHARED, SCOPE_CALLER or 0
    int functionId = 0;             // built-in or method id of a call
    int opcode = 0;                 // ExprOperator or ComparisonCode
    int argCount = 0;               // entries of `args`
    vxstring text;                  // name, or literal text without quotes
    VarPathPart* path = nullptr;    // members written before the last name
    ExprNode** args = nullptr;      // argument chains; a null entry is an empty argument
    ExprNode* child = nullptr;      // compiled index of 'x[i]'
    ExprNode* next = nullptr;
    ExprNode* prev = nullptr;             // on a NODE_GROUP working node: the group's last member
    uint64_t stamp = newExprNodeStamp();  // renewed by initExprNode

    // Remembered when the chain is complete (prepareExprChain) and only read
    // afterwards, so the many workers that run one compiled script share them
    // without a lock. A node not prepared (null, literalType 0) is computed
    // from the chain as it stands.
    ExprNode* left = nullptr;    // binary: the left operand's root; inline if: the condition's
    ExprNode* middle = nullptr;  // inline if: the second operand's root
    ExprNode* last = nullptr;    // a chain's first node: the chain's last (its root)
    double literalReal = 0;      // a number literal's value...
    int literalInt = 0;
    unsigned char literalType = 0;  // ...read for this value type (0: not read)
    unsigned char selfAppend = 0;   // kelset target: the value is the target "&" one operand
    // Binary: the operator levels (1 to kMaxNumberOnlyLevels) of a subtree
    // made of arithmetic operators over number literals and plain local
    // names only, which the evaluator may compute on numbers alone
    // (evaluateChainOnNumbers); 0 for any other node.
    unsigned char numberOnlyLevels = 0;
};

// The deepest subtree marked for arithmetic on numbers alone (above); a
// deeper one takes the general road, which guards its own depth.
constexpr int kMaxNumberOnlyLevels = 8;

// One member of a variable reference ('a.b[i].m(x).c' has the parts a, b[i]
// and m(x); c is the node's text).
struct VarPathPart {
    vxstring name;              // as written
    int kind = 0;               // VarScope of the first part's name; SCOPE_MEMBER later
    ExprNode* index = nullptr;  // 'name[i].'
    ExprNode** args = nullptr;  // 'name(args).': a method called inside a path
    int argCount = 0;
    VarPathPart* next = nullptr;
};

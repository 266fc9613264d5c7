// The numbers a compiled expression carries, shared by the expression
// compiler that writes them and the runtime's evaluator that dispatches on
// them. Changing any value breaks every compiled script the evaluator reads,
// so each code is spelled out here once and nowhere else.
#pragma once

#include "server/core/base/script_value.h"  // ValueType: VT_DOUBLE 2, VT_STRING 3

// ExprNode::kind.
enum ExprNodeKind {
    NODE_GROUP = -1,  // working node of the operator stack; heads an ordered piece of chain
    NODE_OPERAND = 0,
    NODE_UNARY = 1,
    NODE_BINARY = 2,
    NODE_TERNARY = 3,  // the inline if
    NODE_OPEN = 10,    // "(" waiting on the operator stack
    NODE_CLOSE = 11,   // ")" as handed to the stack; never stored
};

// ExprNode::operandKind.
enum ExprOperandKind {
    OPERAND_LITERAL = 0,
    OPERAND_VARIABLE = 1,
    OPERAND_CALL = 7,
};

// ExprNode::passMode, on the first node of each argument chain of a call.
enum ExprPassMode {
    PASS_IN = 1,  // also when nothing is written
    PASS_OUT = 2,
    PASS_INOUT = 3,
};

// ExprNode::valueType of a literal: VT_DOUBLE (2) for every number and
// VT_STRING (3) for a quoted text, the codes of ValueType. A variable written
// with empty brackets ('x[]') carries VT_EMPTY_SUBSCRIPT. A literal without a
// value type (0) is a bare name.
constexpr unsigned char VT_EMPTY_SUBSCRIPT = 12;

// ExprNode::opcode of an operator node.
enum ExprOperator {
    OPR_ADD = 1,
    OPR_SUB = 2,
    OPR_MUL = 3,
    OPR_MOD = 4,  // "%" or "mod"
    OPR_DIV = 5,
    OPR_POW = 6,
    OPR_CONCAT = 7,  // "&"
    OPR_NOT = 11,
    OPR_AND = 12,
    OPR_OR = 13,
    OPR_PLUS = 81,  // unary "+"
    OPR_NEG = 82,   // unary "-"
    OPR_OPEN = 91,
    OPR_CLOSE = 92,
    OPR_IIF = 93,  // if(condition, a, b)
};

// The operators of arithmetic on two numbers.
inline bool isArithmeticOperator(int code) {
    return code == OPR_ADD || code == OPR_SUB || code == OPR_MUL || code == OPR_DIV ||
           code == OPR_MOD || code == OPR_POW;
}

// Comparison operators; also the result of comparisonCodeOf. Symbols are
// matched exactly, words without regard to case.
enum ComparisonCode {
    CMP_EQ = 101,          // "=", "eq"
    CMP_EQS = 102,         // "=$", "eqs"
    CMP_GT = 103,          // "gt"
    CMP_GTS = 104,         // "gts"
    CMP_LT = 105,          // "lt"
    CMP_LTS = 106,         // "lts"
    CMP_NE = 107,          // "!=", "ne"
    CMP_NES = 108,         // "!=$", "nes"
    CMP_GTE = 109,         // "gte"
    CMP_GTES = 110,        // "gtes"
    CMP_LTE = 111,         // "lte"
    CMP_LTES = 112,        // "ltes"
    CMP_CONTAINS = 113,    // "?", "contains", "contain"
    CMP_NOTCONTAIN = 114,  // "!?", "notcontain"
};

// Binding strength of each operator (ExprNode::precedence); a higher number
// binds more strongly. Binary operators group from the left.
enum ExprPrecedence {
    PREC_OPERAND = -1,
    PREC_IIF = 2,
    PREC_OR = 4,
    PREC_AND = 6,
    PREC_NOT = 8,
    PREC_COMPARE = 10,
    PREC_ADDITIVE = 12,        // "+", "-", "&"
    PREC_MULTIPLICATIVE = 14,  // "*", "/", "%", "mod"
    PREC_SIGN = 16,            // unary "+" and "-"
    PREC_POW = 18,
    PREC_PAREN = 100,
};

// The scope of a variable reference. VarPathPart::kind of the first member
// holds one of the scope words' codes (or SCOPE_MEMBER); ExprNode::scope holds
// SCOPE_SHARED or SCOPE_CALLER when the reference starts with "shared." or
// "Caller.".
enum VarScope {
    SCOPE_URL = 2,
    SCOPE_FORM = 3,
    SCOPE_VARIABLES = 4,
    SCOPE_CLIENT = 5,
    SCOPE_ERROR = 6,
    SCOPE_MEMBER = 10,
    SCOPE_COOKIE = 14,
    SCOPE_CGI = 15,
    SCOPE_SHARED = 30,
    SCOPE_PARAM = 31,
    SCOPE_CALLER = 32,
};

// Prints a compiled expression one node per item, operands before operators,
// for tests and for the compile-dump tool:
//
//     a + b * c        var a, var b, var c, OPR_MUL, OPR_ADD
//     5 / "a""b"       num 5, str "a\"b", OPR_DIV
//     form.x[i+1]      var form.x[var i, num 1, OPR_ADD]
//     x[]              var x[]
//     Len(s)           call Len#25(var s)
//     obj.m(out y, )   call obj.m#0(out: var y; null)
//
// A literal without value type prints as "name <text>". Path members print
// with their index "[...]" or arguments "(...)"; a reference written with
// shared. or Caller. prints that word first. Arguments are separated by "; ",
// an empty argument prints as "null", and a first node passed out or in-out
// carries "out: " or "inout: ".
//
// While printing, every chain, argument chain, index and path index is checked
// for exact links: the first node's `prev` is null and each node's `next`
// points back through `prev`. A broken link prints as "<bad link>" in place.
#pragma once

#include <string>

struct ExprNode;

// Appends the printed chain to `out`; 1 when every link checked out, else 0.
int printExprChain(const ExprNode* chain, std::string& out);

// The printed chain alone (links unchecked by the result).
std::string exprChainText(const ExprNode* chain);

// Name of an operator or comparison code ("OPR_ADD", "CMP_GT"), or "op<n>".
std::string exprOperatorName(int opcode);

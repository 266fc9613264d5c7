// Creating, linking, copying and freeing compiled expressions, and the
// rewriting of a quoted text with #expr# parts into one concatenation.
//
// Used by the expression compiler, by the instruction lists that own chains
// and by the runtime, which composes and frees nodes while it evaluates.
// Copies are deep: a copy shares nothing with its source, not even a text
// buffer, because compiled scripts are read by many request threads at once
// and a shared buffer's count is not thread-safe. A copy that runs out of
// memory gives 0 and leaves nothing behind. The free operations accept null
// references and null argument entries (an empty argument).
#pragma once

#include "common/vxstring.h"
#include "server/compiler/expr_node.h"

struct ScriptLexer;

// Every field to zero or empty; owned parts are not freed.
void initExprNode(ExprNode* node);
// A new literal operand with a copy of `text` and the given value type. 1, or
// 0 (out null) when memory runs out.
int newLiteralNode(const char* text, int valueType, ExprNode*& out);
// Links `node` after the last node of the chain (an empty chain starts with it).
void appendExprNode(ExprNode*& chain, ExprNode* node);
// Links the members of a NODE_GROUP (the nodes after it) after the last node
// of the chain. The group node itself is left to the caller, who deletes it.
void spliceExprChain(ExprNode*& chain, ExprNode* group);
// Frees the node with its path, arguments, child and text; not `next`.
void deleteExprNode(ExprNode* node);
// deleteExprNode for every node along `next`; the reference becomes null.
void freeExprChain(ExprNode*& chain);

// Remembers in every node of the chain (and of its argument, index and path
// chains) what its evaluation would otherwise compute again each time: the
// roots of an operator's operands, a number literal's value. Called once the
// chain is complete, before any thread evaluates it; calling it again on a
// grown chain is harmless. A malformed part is left unprepared.
void prepareExprChain(ExprNode* chain);
// A number literal's text read as a real.
double readLiteralNumber(const char* text);
// A whole-number literal's text read as the integer it is evaluated to.
int readLiteralInt(const char* text);
// `target = #target & operand#`: the value chain is the target's own plain
// local name (no scope, path or index), "&" and one operand. Decided once per
// compiled kelset (ExprNode::selfAppend of the target).
bool isSelfAppend(const ExprNode* target, const ExprNode* chain);

// Clears index, arguments, argCount and next (nothing is freed).
void initVarPathPart(VarPathPart* part);
// Frees every part along `next` with its index, arguments and name.
void freeVarPath(VarPathPart* first);

// A new node with the source's kind, precedence, operand kind, pass mode,
// value type, scope, function id, opcode, text and argCount and a copy of
// every argument chain; no path, child or links.
int cloneExprNode(const ExprNode* source, ExprNode*& out);
// cloneExprNode plus copies of the path and the child chain.
int copyExprNode(const ExprNode* source, ExprNode*& out);
// Every node along `next`, linked in the same order. An empty source gives an
// empty copy and 1.
int copyExprChain(const ExprNode* source, ExprNode*& out);
// `count` chains; a null source gives a null array and 1; null entries stay null.
int copyExprArray(int count, ExprNode* const* source, ExprNode**& out);
// Name, index and arguments of one part; `next` empty.
int copyVarPathPart(const VarPathPart* source, VarPathPart*& out);
// Every part along `next`.
int copyVarPath(const VarPathPart* source, VarPathPart*& out);

// Rewrites a quoted text with #expr# parts into the text of one
// concatenation expression: the outer quotes are removed, literal parts are
// quoted, segments parenthesised, and the pieces joined by " & ":
//     "Total #n# items"  ->  "Total " & (n) & " items"
// A text without segments comes back quoted; an empty text stays empty; an
// unterminated segment is dropped with everything after its "#". The lexer is
// a new one (position 0, hashMode 0). Always 1.
int rewriteHashString(ScriptLexer& lexer, vxstring& text);

// The expression compiler: turns the text of one script expression into a
// postfix ExprNode chain (expr_node.h).
//
// A recursive-descent parser reads the tokens of a ScriptLexer and hands every
// operand and operator to the operator-precedence stack kept in the same
// lexer; finishExpression empties that stack into the lexer's `result`.
//
// Use:
//     ScriptLexer lexer;             // position 0; set hashMode as needed
//     int ok = parseExpression(lexer, text);
//     finishExpression(lexer);       // always, whatever parseExpression gave
//     if (ok && lexer.result) { chain = lexer.result; lexer.result = nullptr; }
//     else  -> syntax error; the lexer's destruction frees what is left
//
// Limits: the operator stack holds EXPR_STACK_SIZE entries and nesting is
// capped at EXPR_MAX_DEPTH (script_lexer.h); text past either is refused like
// any other syntax error. The grammar levels that repeat after an operator
// run as loops, so a long flat expression ('a+a+...+a') costs no stack.
#pragma once

#include "common/vxstring.h"
#include "server/compiler/expr_node.h"
#include "server/compiler/script_lexer.h"

// 1 when the text, from the lexer's position, is one complete expression
// followed by the end of the text or by a "#" token; 0 otherwise. The nodes
// are left on the lexer's stack for finishExpression.
int parseExpression(ScriptLexer& lexer, const char* source);

// Reduces what is left on the stack and appends the finished chain to the end
// of `result`, leaving the stack empty; 1 when it appended a well-formed
// chain. After a refused push (stack full, nesting too deep, memory) or when
// the stack does not reduce to exactly one operand, everything on it is freed
// and nothing is appended (0): a caller never receives a partial chain.
int finishExpression(ScriptLexer& lexer);

// Creates a node with these fields (the rest zero or empty) and hands it to
// the stack algorithm. A NODE_CLOSE creates no node. 0 when the stack is full
// or memory runs out (the expression is then refused).
int pushExprToken(ScriptLexer& lexer, const char* text, int operandKind, int nodeKind, int opcode,
                  int precedence);

// Setters on the node on top of the stack; no effect when the stack is empty.
// Those that hand over something owned give 1 when the node took it and 0
// when it did not (the caller keeps it and frees it).
void setTopFunctionId(ScriptLexer& lexer, int functionId);
// Takes the array of `count` argument chains (allocated with new[]).
int setTopArguments(ScriptLexer& lexer, ExprNode** args, int count);
void setTopValueType(ScriptLexer& lexer, int valueType);
int setTopIndex(ScriptLexer& lexer, ExprNode* index);  // frees an index already there
void setTopScope(ScriptLexer& lexer, int scope);
int setTopPath(ScriptLexer& lexer, VarPathPart* path);  // frees a path already there

// Add a member at the end of a path: the first member gets the VarScope of its
// name, later ones SCOPE_MEMBER. A path may only grow past a first member of
// SCOPE_MEMBER, SCOPE_PARAM or SCOPE_ERROR ('form.x' and 'a.b.c' compile,
// 'form.a.b' does not). 1 when added; 0 when refused or out of memory, and
// then the caller still owns `index` / `args`.
int appendVarPathName(VarPathPart*& path, const char* name, ExprNode* index);
// A member that carries argument chains (a method called inside a path),
// always SCOPE_MEMBER, under the same rule.
int appendVarPathCall(VarPathPart*& path, const char* name, ExprNode** args, int argCount);

// The VarScope of a path's first member name (any case): url, form,
// variables, client, error, cookie, cgi, Param; SCOPE_MEMBER otherwise.
int varScopeOfName(const char* name);

// Grammar levels. Each takes the current token (code and text), returns 1 or
// 0 and leaves the token after what it consumed as the current one.
int parseOrExpr(ScriptLexer& lexer, const char* source, int& code, vxstring& text);
int parseAndExpr(ScriptLexer& lexer, const char* source, int& code, vxstring& text);
int parseNotExpr(ScriptLexer& lexer, const char* source, int& code, vxstring& text);
int parseCondition(ScriptLexer& lexer, const char* source, int& code, vxstring& text);
int parseComparison(ScriptLexer& lexer, const char* source, int& code, vxstring& text);
int parseAdditive(ScriptLexer& lexer, const char* source, int& code, vxstring& text);
int parseMultiplicative(ScriptLexer& lexer, const char* source, int& code, vxstring& text);
int parseUnary(ScriptLexer& lexer, const char* source, int& code, vxstring& text);
int parsePrimary(ScriptLexer& lexer, const char* source, int& code, vxstring& text);
int parseOperandExpr(ScriptLexer& lexer, const char* source, int& code, vxstring& text);
// `scope` is 0, SCOPE_SHARED, SCOPE_CALLER or the parse-time path marker;
// `path` receives the members read (the caller frees it on failure).
int parseOperand(ScriptLexer& lexer, const char* source, int& code, vxstring& text, int& scope,
                 VarPathPart*& path);

// Gather the raw text of one call argument (after "(" or ",") or of a
// subscript (after "["), reading in hash mode -1. collectArgumentText gives 1
// when another argument follows, 2 at the closing ")", 0 at the end of the
// text; with methodId 0 a leading "in", "out" or "inout" sets passMode.
// collectSubscriptText gives 1 at the matching "]", 0 at the end of the text.
int collectArgumentText(ScriptLexer& lexer, int methodId, const char* source, int& code,
                        vxstring& text, vxstring& argumentText, int& passMode);
int collectSubscriptText(ScriptLexer& lexer, const char* source, int& code, vxstring& text,
                         vxstring& subscriptText);

// Compiles a whole text on a fresh lexer (allocated off the stack) in the
// given hash mode, one nesting level below `depth`. 1 with the chain in
// `chain`; 0, with `chain` null, when the text is no expression, yields no
// chain, or would nest past EXPR_MAX_DEPTH. Arguments, subscripts and the
// trial compiles of #segments go through here.
int compileNestedExpression(int depth, int hashMode, const char* text, ExprNode*& chain);

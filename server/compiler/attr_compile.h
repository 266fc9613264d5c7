// Compiling one attribute text into an expression chain, the helpers every
// tag parser uses. Each gives 1 with the chain in `out` (which the caller
// then owns) or 0 with `out` null when the text does not compile.
#pragma once

#include "server/compiler/compile_context.h"

// A variable reference; one leading "#" is skipped.
int compileVariable(CompileContext& context, const char* text, ExprNode*& out);
// An attribute value: a quoted text with "#" parts becomes a concatenation,
// a bare word (not a number) a string literal, "#x#" the expression x.
int compileValueAttr(CompileContext& context, const char* text, ExprNode*& out);
// An attribute naming a variable: a bare or quoted name becomes one literal
// operand naming it; "#...#" or a quoted text with "#" computes the name.
int compileNameAttr(CompileContext& context, const char* text, ExprNode*& out);
// A quoted text is parsed as an expression; anything else is one string
// literal holding the text exactly.
int compileLiteralText(CompileContext& context, const char* text, ExprNode*& out);
// allocSlots(1); slot 0 = compileValueAttr of the text, left null for an
// absent or empty text. 0 when the slots cannot be allocated or the text
// does not compile.
int compileSingleExpr(CompileContext& context, const char* text);

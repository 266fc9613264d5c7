// keleval and kelrunscript: single tags over script text made at run time;
// kelinirefresh, which makes the server read its configuration again.
//
//   OP_INI_REFRESH 48: Password (value), through compileSingleExpr: one
//     slot, NULL when not given; "Syntax error with the Password expression
//     in %s". No header statement.
//   OP_EVAL 49: CodeVar (signed value), CodeFile (value), Ret (unquoted
//     signed value: the variable for the result). "RetVar" is no attribute
//     of keleval and is skipped like any unknown token.
//   OP_RUN_SCRIPT 50: ScriptVar (signed value), ScriptFile (value), Ret or
//     RetVar (synonyms, unquoted signed value; messages say "RetVar").
//
// Every slot compiles as a value, only when its text is not empty. Neither
// parser chooses between the text and the file: a tag giving both compiles
// both. The dispatcher counts kelrunscript as a header statement, keleval
// not.
#pragma once

#include "server/compiler/opcodes/eval.h"
#include "server/compiler/opcodes/run_script.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

// The three texts in slot order. 0 only when the slots cannot be allocated.
int compileEvalAttrs(const TagParse& parse, const vxstring (&texts)[EvalSlot::FixedCount]);

// The three texts in slot order. 0 only when the slots cannot be allocated.
int compileRunScriptAttrs(const TagParse& parse,
                          const vxstring (&texts)[RunScriptSlot::FixedCount]);

// Writing page text: what every executor that produces output goes through.
// Inside a kelmail body the text goes to the mail being composed instead of
// the page, so an executor that wrote to the request object directly would
// put mail text on the page.
#pragma once

#include "common/vxstring.h"

class CScriptContext;
struct Instruction;
struct PrintLoopState;

// Writes `length` bytes of `text` to the page, or appends them to the mail
// body being composed (a failed append raises 10230).
void writeOrMail(CScriptContext* context, const char* text, int length);
// The same for a whole text.
void writeOrMail(CScriptContext* context, const vxstring& text);

// Literal text (OP_TEXT) and "#" expressions (OP_OUTPUT_EXPR) to the page or
// to the mail being composed.
int execTextOutput(CScriptContext* context, Instruction* instruction, int printLoop,
                   PrintLoopState* loopState);
int execExprOutput(CScriptContext* context, Instruction* instruction, int printLoop,
                   PrintLoopState* loopState);

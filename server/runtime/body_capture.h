// Runs a tag's body with its output taken out of the page into a text, as
// the XML parse tag and the mail part tags need. Output is forced on,
// captures and a mail target do not apply while the body runs, and the
// output is held back in the request's blocks. However the body ends (a
// failure or an exception), its output leaves the page and every flag
// comes back.
#pragma once

#include "common/vxstring.h"

class CScriptContext;
struct Instruction;
struct PrintLoopState;

// 1 with the body's output in `text`; 0 when the body failed (its output
// is dropped).
int runBodyIntoText(CScriptContext* context, Instruction* instruction, int printLoop,
                    PrintLoopState* loopState, vxstring& text);

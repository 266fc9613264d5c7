// kelpushpage: one document of a server-push page (content type
// multipart/x-mixed-replace). The block's output, with its own part header,
// goes to the front end as one body followed by "__DUMP"; the part whose
// end tag carries the word Exit closes the push page.
#pragma once

class CScriptContext;
struct Instruction;
struct PrintLoopState;

int execKelPushPage(CScriptContext* context, Instruction* instruction, int printLoop,
                    PrintLoopState* loopState);

// Output capture and suppression: kelNoOutput runs its body with the page
// output off; kelsavehtml captures its body's output into a file or a
// variable, and with Echo also lets it reach the page.
//
// Captures nest: an inner kelsavehtml keeps the outer capture and puts it
// back at its end. With Echo the inner output also goes wherever output
// went before the inner block (the outer capture, and the page when the
// outer block echoes); without Echo it goes to the inner capture only.
// However the body is left (a loop exit, an abort, a return, a script
// exception), the inner capture is destroyed, without assigning ToVar, and
// the outer one is back.
#pragma once

class CScriptContext;
struct Instruction;
struct PrintLoopState;

int execKelNoOutput(CScriptContext* context, Instruction* instruction, int printLoop,
                    PrintLoopState* loopState);
int execKelSaveHtml(CScriptContext* context, Instruction* instruction, int printLoop,
                    PrintLoopState* loopState);

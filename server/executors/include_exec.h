// Running other script code in the running context: kelinclude runs another
// script file, kelrunscript a script file or a text holding script source,
// keleval evaluates a text (or a file's text) holding "#" expressions. The
// code sees and changes the same variables as the script that runs it.
//
// The runs themselves are the engine's (script_runs.h).
#pragma once

#include "common/vxstring.h"
#include "server/runtime/script_runs.h"

class CScriptContext;
struct Instruction;
struct PrintLoopState;

// kelinclude: slot 0 names the script; includeScript runs it.
int execKelInclude(CScriptContext* context, Instruction* instruction, int printLoop,
                   PrintLoopState* loopState);
// kelrunscript: stores 1 (ran, or nothing to run) or 0 (failed) in RetVar
// and returns 1, so that a failing script does not stop the page; 0 only
// when its attributes cannot be evaluated or neither is given.
int execKelRunScript(CScriptContext* context, Instruction* instruction, int printLoop,
                     PrintLoopState* loopState);
// keleval: the code (CodeVar, or the text of CodeFile) is evaluated as a
// text with "#" expressions and stored in Ret; 11010 when it is no valid
// text expression.
int execKelEval(CScriptContext* context, Instruction* instruction, int printLoop,
                PrintLoopState* loopState);

// The whole file into `text`: 0 when it cannot be opened or read.
int readWholeFile(CScriptContext* context, const char* physicalPath, vxstring& text);

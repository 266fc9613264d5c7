// Running other script code in the running context, as kelinclude,
// kelrunscript, kelcall's child, the kelError template and the run-time
// compile of a text do: the code sees and changes the same variables as the
// script that runs it.
//
// Every run here counts against the per-request nesting cap
// (script_nesting.h); includes also against [Admin] MaxScriptRecursion.
#pragma once

class CScriptContext;
struct PrintLoopState;

// Resolves the template name and runs the script in `context` itself (the
// kelError template, kelcall's child, kelrunscript ScriptFile). The print
// loop flag and state go to the run unchanged; `printLoopDepth` is the
// depth the caller runs at (the context's own). currentScript and
// documentRoot (and logicalDir with [Admin] EnableRelativePath) are
// restored afterwards, also when an exception passes. The run's result; 0
// when it failed, the nesting cap refused it or a run nested inside it hit
// the cap.
int runTemplateInContext(CScriptContext* context, const char* templateName, int printLoopDepth,
                         int printLoop, PrintLoopState* loopState);
// The error template's form: as above, with the error template's small
// allowance beyond the nesting cap.
int runErrorTemplateInContext(CScriptContext* context, const char* templateName);

// Runs the named script in this context: 12141 beyond MaxScriptRecursion
// or the nesting cap. After a failed run PARENTSCRIPT of the ERROR
// structure names the including script, unless it has a value already.
int includeScript(CScriptContext* context, const char* name, int printLoopDepth, int printLoop,
                  PrintLoopState* loopState);

// Compiles script source held in a text and runs it here: the compiled
// header statements join the request's pending count; a text that does not
// compile shows the syntax-error page (without a script path) and gives 0.
// Subroutine definitions in the text are not registered.
int runScriptText(CScriptContext* context, const char* text, int printLoop,
                  PrintLoopState* loopState);

// kelTrace and the line markers after it: the server's side of the remote
// debugger conversation (the session itself is server/core/debug_session.h).
//
// kelTrace connects the request's root context to the debugger (Host, Port
// or 5558); a later kelTrace of the same request reuses the connection. At
// the tag, and at each OP_LINE marker where the debugger is stepping or has
// a breakpoint, the server announces the source, reports the stop and runs
// the command loop until a command resumes the page. A debugger that cannot
// be reached leaves the page running untraced, without an error.
#pragma once

class CScriptContext;
struct Instruction;
struct PrintLoopState;

int execKelTrace(CScriptContext* context, Instruction* instruction, int printLoop,
                 PrintLoopState* loopState);
int execLineMarker(CScriptContext* context, Instruction* instruction, int printLoop,
                   PrintLoopState* loopState);

// The two readers of the debugger's packets, on the root context's session:
// the breakpoints it keeps across requests (up to "FINISHKEPTBREAKPOINTS"),
// and the commands of one stop (until one resumes the page or the link
// fails).
void readKeptBreakpoints(CScriptContext* context);
void debugCommandLoop(CScriptContext* context);

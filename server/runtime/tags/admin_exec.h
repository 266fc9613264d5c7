// Administrative tags that shape the request or the server rather than the
// page's output: kelinirefresh (reloads the configuration behind the
// administrator password), kelSchedule (adds, replaces or deletes a
// scheduled background task), kelcheck (checks nothing and reports success),
// and kelSessionparam (a variable that travels with links, redirects and
// forms). kelError runs in error_exec.cpp.
#pragma once

class CScriptContext;
struct Instruction;
struct PrintLoopState;

// Evaluates its attributes and stores 1 in its result variable: the check
// it once stood for is not made.
int execKelCheck(CScriptContext* context, Instruction* instruction, int printLoop,
                 PrintLoopState* loopState);
int execKelSessionParam(CScriptContext* context, Instruction* instruction, int printLoop,
                        PrintLoopState* loopState);

// A wrong administrator password is logged without the given text and
// raises 10710; the page goes on either way. Otherwise the configuration is
// reloaded once this request is the only busy one.
int execKelIniRefresh(CScriptContext* context, Instruction* instruction, int printLoop,
                      PrintLoopState* loopState);
// Action "Update" stores the task (start "now" or a date, period 3600 s or
// RestartEvery as a time span, output file mapped for writing), "Delete"
// removes it; RetVar gets 1 or 0. Bad dates raise 10310 and fail the tag.
int execKelSchedule(CScriptContext* context, Instruction* instruction, int printLoop,
                    PrintLoopState* loopState);

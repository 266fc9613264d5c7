// One run of a scheduled task on the calling thread (the body of a run
// thread): the script, with the URL variables after its "?", run as a request
// whose page goes to OutputFile (discarded without one). With runAsIs the
// name is the script's path; otherwise it is looked up from the template root
// as a web request's is. The start-up wiring hands it to the scheduler
// (setBkTaskRunner in server/core/bk_tasks.h).
#pragma once

void runBkTask(const char* Name, const char* ScriptFile, const char* OutputFile, int runAsIs);

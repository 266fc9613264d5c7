// The start-up wiring: the code that connects the subsystems to one another
// and to the core. It is the one folder that may include every other, and
// nothing but the program and the tests includes it.
//
// The core reaches what only a higher layer can do (serve a request, run a
// scheduled task, serve the mail trigger port, reload the configuration into
// the subsystems, free what they hold with it, save their state at the stop)
// through hooks of its own, each declared beside the core code that calls it;
// connectCoreToSubsystems fills them.
#pragma once

// The program: "stop" (any case, as the only argument) stops a running
// server; anything else starts one. Returns the exit status.
int zarvsvrMain(int argc, char** argv);

// Switches to [Admin] ZarvRunAsUser when it names another account.
void runAsUser();

// The start-up sequence; false when a step failed. It connects the core's
// hooks first.
bool initServer();

// Sets every hook by which the core reaches the subsystems, once, before any
// thread starts: the start-up sequence calls it, and so does a test that
// runs a reload or the stop without it.
void connectCoreToSubsystems();

// The reload behind the closed gate (the configuration mutex held, no request
// running): the file read again when it still exists, the clients' variables
// re-read and the datasources connected.
void reloadConfiguration();

// Everything that is saved at an orderly stop, in order: the gateway child
// stopped, the client state, the shared variables and the mail queue.
void saveStateForStop();

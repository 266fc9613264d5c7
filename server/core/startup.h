#pragma once

// The zarvsvr process: its identity, daemon, the pid file, the ready flag,
// supervisor notices and the shell commands of scripts. The program itself,
// the user switch and the start-up sequence, which connect the subsystems,
// are in server/wiring/server_wiring.h.

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

// 0 from start until start-up has ended, then 1. The front-end listener
// accepts nothing before; the monitor reports it.
extern std::atomic<int> readyFlag;

// The database gateway child, 0 while there is none. Read by the stop thread
// and the SIGTERM handler.
extern volatile pid_t gatewayPid;

// The version identity of the start-up report, about page and version
// built-ins; the machine suffix " (<machine>)" is built at start-up.
extern const char* const kVersionText;
extern const char* const kCompileNumberText;
extern const char* const kReleaseDateText;
extern const char* const kOsNameText;
const std::string& machineSuffix();
void buildMachineSuffix();

// The pid file in the working directory.
extern const char* const kPidFileName;

// Sends SIGTERM to every process listed in the pid file and removes it.
void stopServer();

// fork; the parent exits 0 at once; the child starts a session and sets the
// file-creation mask to 022. 0 in the child, -1 when the fork failed.
int daemonize();

// Fills programDir from argv[0] and the working directory.
void setProgramDir(const char* argv0);

void onSigpipe(int signalNumber);

// Marks start-up as ended and wakes whoever waits for it.
void setReady();
// Returns once start-up has ended.
void waitUntilReady();

// One notice ("__READYRUN", "__READYDIE", "__RESTART", "__REFRESH") to the
// supervisor on port 6889 of host. Connect and replies are bounded by
// [Admin] SocketTimeout. True when the notice was sent.
bool sendSupervisorMessage(const char* host, const char* message);

// The supervisor's port; tests may move it.
extern int supervisorPort;

// The signal rules for every program the server starts and waits for:
// while any runs, SIGINT and SIGQUIT are ignored (process-wide: the first
// program in saves the former dispositions, the last one out puts them
// back), and SIGCHLD is blocked in the thread that waits for it (each
// waiting thread saves and gets back its own mask, as masks are per
// thread). Each child gets the saved dispositions and its starting thread's
// mask back before it execs.
class ChildProgramSignals {
public:
    ChildProgramSignals();
    ~ChildProgramSignals();
    ChildProgramSignals(const ChildProgramSignals&) = delete;
    ChildProgramSignals& operator=(const ChildProgramSignals&) = delete;

    // In the forked child: the listening sockets closed, the saved signal
    // dispositions and the starting thread's mask restored.
    void prepareChild() const;

private:
    sigset_t savedMask_;  // this thread's mask before SIGCHLD was blocked
};

// Runs a command through /bin/sh like system(); the child keeps only the
// standard descriptors. The wait status, 1 for a null command, -1 when the
// fork or the wait failed.
int runShellCommand(const char* command);

// Runs arguments[0] (searched on PATH) with exactly these arguments, no
// shell between, and waits for it. Its standard input is `inputFd` (which
// stays the caller's to close), or /dev/null for -1; it keeps only the
// descriptors 0 to 2. The wait status; -1 when nothing could be started
// (127 is the status of a program that was not found).
int runProgram(const std::vector<std::string>& arguments, int inputFd);

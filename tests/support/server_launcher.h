#pragma once
// Starts zarvsvr for an end-to-end test in a folder of its own and always
// stops it again.
//
// The folder holds a symbolic link to the built zarvsvr (so the daemon's
// program directory, and with it "zarvsvr.conf", "Schedule" and
// "shared.data", are the test's own), links to the built database drivers
// (build/lib/zarv_*.so), copies of the files shipped beside the
// binary, the configuration the test asked for, and the daemon's standard
// output and error ("stdout.txt", "stderr.txt"). The test process becomes a
// child subreaper, so the daemon, once its starter has exited, is reparented
// to it and its exit status can be read. The listener answers a "__MON"
// handshake only once start-up has ended, which is how readiness is seen.

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zarvtest {

class ServerLauncher {
public:
    ServerLauncher();
    // Stops a daemon still running (SIGKILL) and reaps it, kills what is
    // left of its process group (the gateway processes) and reaps every
    // one handed to this process; the folder is removed unless the test
    // failed.
    ~ServerLauncher();
    ServerLauncher(const ServerLauncher&) = delete;
    ServerLauncher& operator=(const ServerLauncher&) = delete;

    const std::string& folder() const { return folder_; }
    std::string path(const std::string& name) const { return folder_ + "/" + name; }

    // Configuration written to "zarvsvr.conf" at start. By default the log is
    // on at level 1 in the folder and [File IO] has "/temp" in "temp/".
    void setConfig(const std::string& section, const std::string& key, const std::string& value);
    void removeConfig(const std::string& section, const std::string& key);
    // The password the launcher's own handshakes and stop send.
    void setPassword(const std::string& password);
    // With false no "zarvsvr.conf" is written: the daemon runs on defaults
    // (its log then goes nowhere, as LogLevel is 0).
    void setWriteConfig(bool write) { writeConfig_ = write; }
    // A variable for the daemon's environment.
    void setEnv(const std::string& name, const std::string& value);

    // Starts the daemon and waits until it answers; false with the reason.
    // What is left of an earlier daemon's process group is ended first.
    bool start(std::string* why);
    // Runs zarvsvr in the folder with the arguments and waits for that
    // process (for a start: the starter, which exits once the daemon runs).
    // Returns its exit status (-1 when it did not exit normally).
    int runProgram(const std::vector<std::string>& args);
    // Waits for a descendant other than the daemon to end (such as the
    // process a second start leaves behind, which writes its refusal after
    // its starter has exited) and returns its exit status.
    int waitOtherChild();
    // Waits until the daemon answers the "__MON" handshake.
    bool waitReady(std::string* why);

    // The daemon's process id (from "zarvel.pid"), 0 before start.
    pid_t daemonPid() const { return daemonPid_; }
    bool running() const { return daemonPid_ > 0 && !reaped_; }

    // Orderly stop: "__STOP" over the unix socket, then the exit status.
    bool stopOrderly(int* exitStatus);
    // "zarvsvr stop" in the folder, then the daemon's exit status.
    bool stopCommand(int* exitStatus);
    // Waits for the daemon to end, then ends and reaps what is left of its
    // process group; its exit status, or -1 when it was killed by a signal.
    int waitExit();
    // kill -9 of the daemon, as a crash would end it (nothing of the orderly
    // stop runs), then it and its process group are reaped; false when no
    // daemon was running.
    bool killHard();

    std::string readFile(const std::string& name) const;
    std::string standardOutput() const { return readFile("stdout.txt"); }
    std::string standardError() const { return readFile("stderr.txt"); }
    std::string log() const { return readFile("zarvel.log"); }

private:
    void writeConfig() const;
    // Links every built driver (build/lib/zarv_*.so) into the folder.
    void linkDrivers() const;
    bool readPidFile(pid_t* pid) const;
    // Kills what is left of the last daemon's process group and reaps it.
    void endSession();

    std::string folder_;
    std::string password_;
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> config_;
    std::map<std::string, std::string> env_;
    bool writeConfig_ = true;
    pid_t daemonPid_ = 0;
    bool reaped_ = false;
};

// Exit status of a wait status: the code for a normal exit, -1 otherwise.
int exitCodeOf(int waitStatus);

}  // namespace zarvtest

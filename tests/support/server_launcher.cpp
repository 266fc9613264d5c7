#include "tests/support/server_launcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/fe_client.h"
#include "tests/support/test_paths.h"

namespace zarvtest {

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    std::remove(path);
    return 0;
}

void removeTree(const std::string& folder) {
    nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

void copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

// This process's environment with the variables of `overrides` set.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        if (overrides.count(text.substr(0, text.find('='))) == 0)
            entries.push_back(text);
    }
    for (const auto& variable : overrides)
        entries.push_back(variable.first + "=" + variable.second);
    return entries;
}

// How long start-up may take before the test gives up: a safety net against
// a hung daemon, not a measurement.
const auto kStartLimit = std::chrono::seconds(60);

// What the daemon logs when its front-end port is taken.
const char kBindFailure[] = "Can't start server : IP Bind";

}  // namespace

int exitCodeOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

ServerLauncher::ServerLauncher() {
    // Orphaned descendants (the daemon after its starter exits) come to us.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    char pattern[] = "/tmp/zarvtest-XXXXXX";
    char* made = mkdtemp(pattern);
    folder_ = made ? made : "/tmp";
    std::string binary = zarvtest::binDir() + "/zarvsvr";
    if (symlink(binary.c_str(), path("zarvsvr").c_str()) != 0)
        ADD_FAILURE() << "cannot link " << binary << ": " << std::strerror(errno);
    for (const char* shipped : {"zarvmsg.conf", "zarvlogo.gif"}) {
        std::string source = zarvtest::binDir() + "/" + shipped;
        if (fileExists(source))
            copyFile(source, path(shipped));
    }
    linkDrivers();
    mkdir(path("temp").c_str(), 0700);
    setConfig("Log", "LogLevel", "1");
    setConfig("Log", "LogFilePath", folder_);
    setConfig("File IO", "FileIOLogicalPath1", "/temp");
    setConfig("File IO", "FileIOPhysicalPath1", path("temp"));
    setConfig("File IO", "FileRead1", "1");
    setConfig("File IO", "FileWrite1", "1");
}

void ServerLauncher::linkDrivers() const {
    // Configurations name drivers as "./zarv_<name>.so", relative to the
    // folder the daemon runs in.
    std::string libDir = zarvtest::binDir() + "/../lib";
    DIR* dir = opendir(libDir.c_str());
    if (dir == nullptr)
        return;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.compare(0, 5, "zarv_") != 0 || name.size() < 8 ||
            name.compare(name.size() - 3, 3, ".so") != 0)
            continue;
        std::string target = libDir + "/" + name;
        if (symlink(target.c_str(), path(name).c_str()) != 0)
            ADD_FAILURE() << "cannot link " << target << ": " << std::strerror(errno);
    }
    closedir(dir);
}

ServerLauncher::~ServerLauncher() {
    if (running()) {
        kill(daemonPid_, SIGKILL);
        waitExit();
    }
    endSession();
    if (!::testing::Test::HasFailure())
        removeTree(folder_);
    else
        std::fprintf(stderr, "server folder kept: %s\n", folder_.c_str());
}

void ServerLauncher::setConfig(const std::string& section, const std::string& key,
                               const std::string& value) {
    for (auto& entry : config_) {
        if (entry.first == section) {
            entry.second[key] = value;
            return;
        }
    }
    config_.push_back({section, {{key, value}}});
}

void ServerLauncher::removeConfig(const std::string& section, const std::string& key) {
    for (auto& entry : config_) {
        if (entry.first == section)
            entry.second.erase(key);
    }
}

void ServerLauncher::setPassword(const std::string& password) {
    password_ = password;
    setConfig("Main", "ZarvServerPassword", password);
}

void ServerLauncher::setEnv(const std::string& name, const std::string& value) {
    env_[name] = value;
}

void ServerLauncher::writeConfig() const {
    if (!writeConfig_)
        return;
    std::ofstream out(path("zarvsvr.conf"));
    for (const auto& section : config_) {
        out << "[" << section.first << "]\n";
        for (const auto& entry : section.second)
            out << entry.first << "=" << entry.second << "\n";
    }
}

int ServerLauncher::runProgram(const std::vector<std::string>& args) {
    writeConfig();
    // Spawned, not forked: a child that only calls exec has no use for a copy
    // of this large (sanitized) process's page tables. Nothing of the test
    // process may leak into the daemon (it would show up in what its commands
    // inherit): descriptors from 3 up are closed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "stdout.txt", O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, "stderr.txt", O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<std::string> argText = {"./zarvsvr"};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<std::string> envText = environmentWith(env_);
    std::vector<char*> argv;
    for (std::string& text : argText)
        argv.push_back(&text[0]);
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& text : envText)
        envp.push_back(&text[0]);
    envp.push_back(nullptr);
    pid_t child = -1;
    int failed = posix_spawn(&child, "./zarvsvr", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        ADD_FAILURE() << "cannot start zarvsvr in " << folder_ << ": " << std::strerror(failed);
        return -1;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return exitCodeOf(status);
}

void ServerLauncher::endSession() {
    // The daemon's session (its gateway child and the gateway's connection
    // processes): every one that was handed to this process, the subreaper,
    // is reaped, so that a later wait sees no leftover of an earlier run.
    if (daemonPid_ <= 0)
        return;
    kill(-daemonPid_, SIGKILL);
    int status = 0;
    while (waitpid(-daemonPid_, &status, 0) > 0 || errno == EINTR) {
    }
}

bool ServerLauncher::start(std::string* why) {
    if (!running()) {
        endSession();
        // A restart must not read the ended daemon's id before the new one
        // has written its own.
        unlink(path("zarvel.pid").c_str());
    }
    int status = runProgram({});
    if (status != 0) {
        *why = "the starter exited with " + std::to_string(status) + "; stderr: " + standardError();
        return false;
    }
    return waitReady(why);
}

bool ServerLauncher::readPidFile(pid_t* pid) const {
    std::string text = readFile("zarvel.pid");
    if (text.empty() || text.back() != '\n')
        return false;
    *pid = static_cast<pid_t>(std::strtol(text.c_str(), nullptr, 10));
    return *pid > 0;
}

bool ServerLauncher::waitReady(std::string* why) {
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    pid_t pid = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // A daemon that died during start-up is reaped here, since it is our
        // child by now.
        int status = 0;
        pid_t ended = waitpid(-1, &status, WNOHANG);
        // Before its id is read, a child that ends may be another one handed
        // to this process (a gateway process of an earlier daemon): if the
        // pid file names someone else by now, that one is the daemon, and
        // its log is not complete until it ends too.
        if (ended > 0 && pid == 0 && readPidFile(&pid) && pid != ended) {
            daemonPid_ = pid;
            reaped_ = false;
            continue;
        }
        if (ended > 0 && (pid == 0 || ended == pid)) {
            if (ended == pid) {
                daemonPid_ = pid;
                reaped_ = true;
            }
            *why = "the daemon ended during start-up (status " +
                   std::to_string(exitCodeOf(status)) + "); stderr: " + standardError();
            return false;
        }
        if (pid == 0) {
            if (!readPidFile(&pid)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            // From here on the destructor stops it whatever happens.
            daemonPid_ = pid;
            reaped_ = false;
        }
        // Another zarvsvr holding the fixed port (another test run's, or a
        // benchmark's) leaves ours alive but never listening: it only logs
        // the failed bind. Say so at once rather than wait out the limit.
        if (log().find(kBindFailure) != std::string::npos) {
            *why = "the daemon could not bind its TCP port: another zarvsvr holds the fixed ports";
            return false;
        }
        FeClient client;
        if (!client.connectUnix()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // A daemon left over from another run would answer as well: the
        // peer must be the one whose id our pid file holds.
        ucred peer{};
        socklen_t length = sizeof peer;
        if (getsockopt(client.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.pid != pid) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        std::string answer;
        if (client.send("__MON") && client.send(password_) && client.read(&answer) &&
            answer == "1") {
            daemonPid_ = pid;
            reaped_ = false;
            return true;
        }
        *why = "the monitor handshake was answered with '" + answer + "'";
        return false;
    }
    *why = "the daemon did not become ready; stderr: " + standardError();
    return false;
}

int ServerLauncher::waitOtherChild() {
    for (;;) {
        int status = 0;
        pid_t ended = waitpid(-1, &status, 0);
        if (ended < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (ended == daemonPid_) {
            reaped_ = true;
            continue;
        }
        return exitCodeOf(status);
    }
}

int ServerLauncher::waitExit() {
    if (daemonPid_ <= 0 || reaped_)
        return -1;
    int status = 0;
    while (waitpid(daemonPid_, &status, 0) < 0) {
        if (errno != EINTR) {
            reaped_ = true;
            return -1;
        }
    }
    reaped_ = true;
    // Its gateway processes, handed to this process, are reaped now, before
    // another launcher's start could take one of them for its daemon.
    endSession();
    return exitCodeOf(status);
}

bool ServerLauncher::killHard() {
    if (!running() || kill(daemonPid_, SIGKILL) != 0)
        return false;
    waitExit();
    return true;
}

bool ServerLauncher::stopOrderly(int* exitStatus) {
    FeClient client;
    if (!client.connectUnix())
        return false;
    std::string answer;
    if (!client.send("__PWD") || !client.send(password_) || !client.read(&answer) ||
        answer != "1" || !client.send("__STOP"))
        return false;
    *exitStatus = waitExit();
    return true;
}

bool ServerLauncher::stopCommand(int* exitStatus) {
    if (runProgram({"stop"}) != 0)
        return false;
    *exitStatus = waitExit();
    return true;
}

std::string ServerLauncher::readFile(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace zarvtest

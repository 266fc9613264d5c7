#include "server/core/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "server/core/comm_class.h"
#include "server/core/listener.h"
#include "server/core/base/locks.h"
#include "server/core/base/log.h"
#include "server/core/net_routines.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/socket_settings.h"
#include "zarv_version.h"

std::atomic<int> readyFlag{0};
volatile pid_t gatewayPid = 0;
int supervisorPort = 6889;

const char* const kVersionText = ZARV_VERSION_TEXT;
const char* const kCompileNumberText = ZARV_COMPILE_NUMBER;
const char* const kReleaseDateText = ZARV_RELEASE_DATE;
const char* const kOsNameText = ZARV_OS_NAME;
const char* const kPidFileName = "zarvel.pid";

namespace {

std::string machineSuffixText;

std::mutex readyMutex;
std::condition_variable readySignal;

}  // namespace

// ---------------------------------------------------------------- identity

void buildMachineSuffix() {
    utsname names{};
    if (uname(&names) == 0)
        machineSuffixText = std::string(" (") + names.machine + ")";
    else
        machineSuffixText.clear();
}

const std::string& machineSuffix() {
    return machineSuffixText;
}

// ---------------------------------------------------------------- command line

int daemonize() {
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child > 0)
        _exit(0);
    setsid();
    umask(022);
    return 0;
}

void stopServer() {
    FILE* file = std::fopen(kPidFileName, "re");
    if (file == nullptr)
        return;
    // A running server holds the file's lock for its whole life. When the
    // lock is free the listed ids are stale and may belong to unrelated
    // processes by now: nothing is signalled.
    bool serverHoldsLock = flock(fileno(file), LOCK_SH | LOCK_NB) != 0;
    char line[1024];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        long pid = std::strtol(line, nullptr, 10);
        // kill(0) or a negative id would signal whole process groups.
        if (pid <= 0)
            continue;
        if (!serverHoldsLock || kill(static_cast<pid_t>(pid), SIGTERM) != 0)
            std::fprintf(stderr, "Failed to kill process %d\n", static_cast<int>(pid));
    }
    std::fclose(file);
    std::fprintf(stderr, "zarvserver stoppped\n");
    std::remove(kPidFileName);
}

void setProgramDir(const char* argv0) {
    char cwd[kProgramDirMax + 1] = "";
    if (getcwd(cwd, sizeof cwd) == nullptr)
        cwd[0] = '\0';
    std::string dir = cwd;
    std::string program = argv0 ? argv0 : "";
    size_t lastSlash = program.rfind('/');
    if (lastSlash != std::string::npos) {
        if (program[0] == '/') {
            dir = lastSlash == 0 ? "/" : program.substr(0, lastSlash);
        } else {
            std::string part = program.substr(0, lastSlash);
            // "./bin/x" adds "/bin". Names such as "../bin/x" or ".hidden/x"
            // are plain relative paths: dropping their first character, as
            // for "./", would name another folder.
            if (program.compare(0, 2, "./") == 0)
                part.erase(0, 1);
            else
                dir += "/";
            dir += part;
        }
    }
    assignProgramDir(dir.c_str());
}

void onSigpipe(int) {
    signal(SIGPIPE, onSigpipe);
}

// ---------------------------------------------------------------- start-up

void setReady() {
    std::lock_guard<std::mutex> lock(readyMutex);
    readyFlag = 1;
    readySignal.notify_all();
}

void waitUntilReady() {
    std::unique_lock<std::mutex> lock(readyMutex);
    readySignal.wait(lock, [] { return readyFlag.load() != 0; });
}

// ---------------------------------------------------------------- supervisor

bool sendSupervisorMessage(const char* host, const char* message) {
    int timeout = socketSettings.SocketTimeout;
    int sock = -1;
    // A supervisor that does not answer must not hold start-up or the stop
    // for ever: the connect and both replies are bounded.
    if (!sockConnectTcp(host, supervisorPort, &sock, 0))
        return false;
    if (timeout > 0) {
        timeval limit{timeout, 0};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    commClass channel;
    for (int i = 0; i < 2; ++i) {
        char* reply = nullptr;
        if (channel.ReadPkt(sock, &reply, kCommSmallCap) < 0) {
            close(sock);
            return false;
        }
        std::free(reply);
    }
    bool sent = channel.WritePkt(sock, message) == 1;
    close(sock);
    return sent;
}

// ---------------------------------------------------------------- shell commands

namespace {

int runningChildPrograms = 0;     // guarded by shellCommandMutex
struct sigaction savedInterrupt;  // guarded by shellCommandMutex
struct sigaction savedQuit;       // guarded by shellCommandMutex

int waitForChild(pid_t child) {
    int status = -1;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

}  // namespace

ChildProgramSignals::ChildProgramSignals() {
    std::lock_guard<ProcessMutex> lock(shellCommandMutex);
    if (runningChildPrograms++ == 0) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &savedInterrupt);
        sigaction(SIGQUIT, &ignore, &savedQuit);
    }
    // The mask is this thread's own: another thread that ends its program
    // first must not hand this one its mask, nor leave SIGCHLD blocked here.
    sigset_t childMask;
    sigemptyset(&childMask);
    sigaddset(&childMask, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &childMask, &savedMask_);
}

ChildProgramSignals::~ChildProgramSignals() {
    std::lock_guard<ProcessMutex> lock(shellCommandMutex);
    if (--runningChildPrograms == 0) {
        sigaction(SIGINT, &savedInterrupt, nullptr);
        sigaction(SIGQUIT, &savedQuit, nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

void ChildProgramSignals::prepareChild() const {
    // Everything else the server opened is close-on-exec; the listening
    // sockets are closed here as well so no program can hold a port.
    if (frontEndTcpSocket >= 0)
        close(frontEndTcpSocket);
    if (frontEndUnixSocket >= 0)
        close(frontEndUnixSocket);
    if (mailPortSocket >= 0)
        close(mailPortSocket);
    sigaction(SIGINT, &savedInterrupt, nullptr);
    sigaction(SIGQUIT, &savedQuit, nullptr);
    sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
}

int runShellCommand(const char* command) {
    if (command == nullptr)
        return 1;
    ChildProgramSignals signals;
    pid_t child = fork();
    if (child == 0) {
        signals.prepareChild();
        execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        _exit(127);
    }
    return child > 0 ? waitForChild(child) : -1;
}

int runProgram(const std::vector<std::string>& arguments, int inputFd) {
    if (arguments.empty())
        return -1;
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int nullInput = -1;
    if (inputFd < 0) {
        nullInput = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nullInput < 0)
            return -1;
        inputFd = nullInput;
    }
    ChildProgramSignals signals;
    pid_t child = fork();
    if (child == 0) {
        if (inputFd != STDIN_FILENO && dup2(inputFd, STDIN_FILENO) < 0)
            _exit(127);
        // The program gets the standard descriptors and nothing else.
        if (close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
            for (int fd = STDERR_FILENO + 1, last = static_cast<int>(sysconf(_SC_OPEN_MAX));
                 fd < last; ++fd)
                close(fd);
        }
        signals.prepareChild();
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (nullInput >= 0)
        close(nullInput);
    return child > 0 ? waitForChild(child) : -1;
}

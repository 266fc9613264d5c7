#include "server/core/startup.h"

#include <fcntl.h>
#include <pwd.h>
#include <grp.h>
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

#include "server/builtins/builtin_table.h"
#include "server/compiler/builtin_ids.h"
#include "server/core/bk_tasks.h"
#include "server/core/cleanup.h"
#include "server/core/comm_class.h"
#include "server/core/base/ini_file.h"
#include "server/core/listener.h"
#include "server/core/base/locks.h"
#include "server/core/base/log.h"
#include "server/core/monitor.h"
#include "server/core/net_routines.h"
#include "server/core/pool.h"
#include "server/core/base/process_locks.h"
#include "server/core/server_config.h"
#include "server/core/shared_vars_file.h"
#include "server/data/client_state.h"
#include "server/data/datasource.h"
#include "server/data/db_gateway.h"
#include "server/data/dir_tree.h"
#include "server/net/mail_queue.h"
#include "server/objects/script_objects_startup.h"
#include "server/objects/shared_scope.h"
#include "server/runtime/runtime_services.h"
#include "server/xml/schema_tables.h"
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

// Start-up failures before the configuration is read go to syslog and, with
// a line feed, to standard error.
void reportStartFailure(int priority, const char* text) {
    syslog(priority, "%s", text);
    std::fprintf(stderr, "%s\n", text);
}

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

int zarvsvrMain(int argc, char** argv) {
    if (argc == 2 && strcasecmp(argv[1], "stop") == 0) {
        stopServer();
        return 0;
    }
    if (daemonize() < 0) {
        reportStartFailure(LOG_EMERG, "Zarvel server start failed as of forking subprocess error");
        std::exit(0);
    }
    int pidFile = open(kPidFileName, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (pidFile < 0)
        reportStartFailure(LOG_WARNING, "open error");
    if (flock(pidFile, LOCK_EX | LOCK_NB) != 0) {
        reportStartFailure(LOG_EMERG,
                           "Can not start another Zarvel server as there is one running");
        std::exit(0);
    }
    if (ftruncate(pidFile, 0) != 0)
        reportStartFailure(LOG_WARNING, "ftruncate error");
    char pidText[32];
    int pidLength = std::snprintf(pidText, sizeof pidText, "%d\n", static_cast<int>(getpid()));
    if (write(pidFile, pidText, pidLength) != pidLength)
        reportStartFailure(LOG_WARNING, "write error");
    int flags = fcntl(pidFile, F_GETFD);
    if (flags < 0)
        reportStartFailure(LOG_WARNING, "fcntl F_GETFD error");
    else if (fcntl(pidFile, F_SETFD, flags | FD_CLOEXEC) < 0)
        reportStartFailure(LOG_WARNING, "fcntl F_SETFD error");

    if (!createProcessLocks())
        return 0;
    setProgramDir(argv[0]);
    struct sigaction pipeAction {};
    pipeAction.sa_handler = onSigpipe;
    sigemptyset(&pipeAction.sa_mask);
    sigaction(SIGPIPE, &pipeAction, nullptr);
    runAsUser();
    if (!initServer())
        return 0;
    for (;;)
        sleep(120);
}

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

void runAsUser() {
    char name[1024] = "";
    if (getIniValue("Admin", "ZarvRunAsUser", "", name, sizeof name, "zarvsvr.conf") <= 0 ||
        name[0] == '\0')
        return;
    passwd* account = getpwnam(name);
    if (account == nullptr) {
        syslog(LOG_EMERG, "Illegal user account: %s", name);
        std::exit(0);
    }
    uid_t current = getuid();
    syslog(LOG_INFO, "starter's uid=%d, run_uid=%d", static_cast<int>(current),
           static_cast<int>(account->pw_uid));
    if (current == account->pw_uid) {
        syslog(LOG_INFO, "Zarvel runs on the same user as the one who starts Zarvel server");
        return;
    }
    if (current != 0) {
        syslog(LOG_EMERG,
               "If the ZarvRunAsUser in zarvsvr.conf is different from the user\nwhich shall start "
               "Zarvel, this user must be root");
        std::exit(0);
    }
    struct stat clientDir {};
    if (stat("Client", &clientDir) == 0 && S_ISDIR(clientDir.st_mode) &&
        clientDir.st_uid != account->pw_uid)
        chownTreeTo("Client", 1, name);
    if (setgid(account->pw_gid) == 0 && initgroups(name, account->pw_gid) == 0 &&
        setuid(account->pw_uid) == 0) {
        syslog(LOG_INFO, "Zarvel server runs under %s", name);
    } else {
        syslog(LOG_EMERG, "Zarvel server can not run under %s", name);
        std::exit(0);
    }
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

bool initServer() {
    std::setlocale(LC_ALL, "");
    tzset();
    std::setlocale(LC_TIME, "");
    std::setlocale(LC_NUMERIC, "C");

    registerPredefinedNames();
    initBuiltinNameTables();
    registerAllBuiltins();
    buildMachineSuffix();
    if (!locateConfigFile())
        return false;
    // Forked while this is the only thread: the child's loader, allocator
    // and syslog must not meet a lock held by a thread it does not have.
    startDbGateway(&gatewayPid);
    // The monitor answers from here on, before the configuration is read.
    if (startDetachedThread(monitorThread, nullptr) == 0)
        return false;
    // The shared variables live as long as the process.
    GlobalScope.addRef();

    serverConfig.configReady = false;
    loadServerConfig(true);
    setTmpFromTempPath();
    initScriptObjects();
    registerSchemaBuiltins();  // the schema tables, before the first request
    if (clientStateStore != nullptr) {
        clientStateStore->loadNameMap();
        if (!clientStateStore->initialize()) {
            add_module_log(
                3, nullptr,
                "Failed to talk to the ClientVar datasource or create the database schema");
            return false;
        }
    }
    workerPool().createWorkers(frontEndSettings.ThreadPoolNumber);
    connectAllDataSources();
    serverConfig.configReady = true;
    if (adminSettings.LoadSavedSharedVar != 0)
        loadSharedVars(programDir);
    startScheduler();

    if (!workerPool().startDispatcher())
        return false;
    if (startDetachedThread(listenerThread, nullptr) == 0)
        return false;
    if (openMailPortListener() && startDetachedThread(mailPortThread, nullptr) == 0)
        return false;
    if (startDetachedThread(cleanupThread, nullptr) == 0)
        return false;
    loadSavedMailQueue();
    if (!hostSettings.serverAddress.empty())
        sendSupervisorMessage(hostSettings.serverAddress.c_str(), "__READYRUN");
    setReady();
    return true;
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

// The program zarvsvr and its start-up sequence: the command line, the pid
// file, the user switch, and each subsystem started in turn.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "server/builtins/builtin_table.h"
#include "server/compiler/builtin_names.h"
#include "server/core/base/ini_file.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/bk_tasks.h"
#include "server/core/heap_release.h"
#include "server/wiring/cleanup.h"
#include "server/core/listener.h"
#include "server/core/monitor.h"
#include "server/core/net_routines.h"
#include "server/core/pool.h"
#include "server/core/server_config.h"
#include "server/core/settings/config_file.h"
#include "server/objects/shared_vars_file.h"
#include "server/core/startup.h"
#include "server/wiring/server_wiring.h"
#include "server/data/client_state.h"
#include "server/data/datasource.h"
#include "dbgate/db_gateway.h"
#include "server/data/dir_tree.h"
#include "server/net/mail_queue.h"
#include "server/objects/script_objects_startup.h"
#include "server/objects/shared_scope.h"
#include "server/runtime/message_file.h"
#include "server/runtime/runtime_services.h"
#include "server/xml/schema_tables.h"

namespace {

// Start-up failures before the configuration is read go to syslog and, with
// a line feed, to standard error.
void reportStartFailure(int priority, const char* text) {
    syslog(priority, "%s", text);
    std::fprintf(stderr, "%s\n", text);
}

}  // namespace

// ---------------------------------------------------------------- command line

int zarvsvrMain(int argc, char** argv) {
    // Before anything reads the configuration (the stop, the account to run
    // as): its lines are cut as the start-up sequence will cut them.
    connectCoreToSubsystems();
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
    setHeapThresholds();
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

bool initServer() {
    connectCoreToSubsystems();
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
    // Kept open from here on: an error page for want of descriptors needs
    // its texts when no file can be opened.
    std::string messageFile;
    if (getMessageFilePath(messageFile))
        openMessageFile(messageFile);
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

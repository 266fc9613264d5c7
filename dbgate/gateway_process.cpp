/*
 * Runs the gateway child. After the fork it ties its life to the server's, drops the server's
 * pid-file descriptors, registers the built-in drivers and then those of the configuration, and
 * loops accepting on the unix socket and, when asked, on the TCP port. Each accepted stream is
 * served in a forked process of its own, which drops the listeners. The parent closes its copy of
 * the stream and reaps finished processes after every wake of the poll. The listener descriptors
 * live in gatewaySettings, so the accept loop and each connection process see the same ones.
 */
#include "dbgate/gateway_process.h"

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbgate/db_gate_session.h"
#include "dbgate/gateway_config.h"
#include "server/core/base/ini_file.h"
#include "server/core/listener.h"
#include "server/core/net_routines.h"

GatewaySettings gatewaySettings;
const char* const kGatewaySocketPath = "./zarvdbgate.sock";

namespace {

constexpr int kBacklog = 1024;
const char* const kConfigFile = "./zarvdbgate.conf";
const char* const kServerPidFile = "zarvel.pid";

// Adapts getIniValue to the reader signature readGatewayConfigRows expects, passing an empty
// default for keys the file lacks.
int readIniRow(const char* section, const char* key, char* buffer, int size, const char* file) {
    return getIniValue(section, key, "", buffer, size, file);
}

// sa_flags stays zero from the value-initialisation, so there is no SA_RESTART. A blocking call
// interrupted by the handler fails with EINTR rather than resuming.
void installHandler(int signalNumber, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
}

// The server's pid file stays locked while a descriptor of it is open; a
// copy here would outlive the server (a new start refused, "zarvsvr stop"
// signalling a dead id), so every descriptor of that file is closed.
void closeServerPidFile() {
    struct stat pidFile {};
    if (stat(kServerPidFile, &pidFile) != 0)
        return;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return;
    int own = dirfd(fds);
    while (dirent* entry = readdir(fds)) {
        char* end = nullptr;
        // The entries "." and ".." parse no digits and are skipped. The descriptor opendir itself
        // holds is skipped too, so readdir keeps working.
        long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        struct stat open {};
        // Matching by device and inode catches every descriptor of the pid file, whatever path or
        // dup it came through.
        if (fstat(static_cast<int>(fd), &open) == 0 && open.st_dev == pidFile.st_dev &&
            open.st_ino == pidFile.st_ino)
            close(static_cast<int>(fd));
    }
    closedir(fds);
}

void closeListeners() {
    if (gatewaySettings.unixListener >= 0)
        close(gatewaySettings.unixListener);
    if (gatewaySettings.tcpListener >= 0)
        close(gatewaySettings.tcpListener);
    gatewaySettings.unixListener = -1;
    gatewaySettings.tcpListener = -1;
}

void reapFinishedChildren() {
    int status = 0;
    // Loops until no finished child is left (0) or none exists (-1), collecting the exits the
    // one-shot signal handler missed when several processes ended together.
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
}

}  // namespace

void runGatewayChild() {
    installHandler(SIGTERM, exitOnTerm);
    // A server that dies (a crash, a failed start-up) takes its gateway along.
    pid_t server = getppid();
    // If the server died before this call, no signal will ever arrive. The changed parent id
    // reveals that, and the child leaves at once.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != server)
        _exit(0);
    closeServerPidFile();
    registerBuiltinGatewayDrivers();
    readGatewayConfig(kConfigFile);
    // With false, only the unix socket is opened. [Main] Port is read, but no TCP listener
    // follows.
    gatewayAcceptLoop(false);
    _exit(0);
}

void registerBuiltinGatewayDrivers() {
    registerGatewayDriver("MySQL", "./zarv_mysql.so");
    registerGatewayDriver("Postgres", "./zarv_pgsql.so");
    registerGatewayDriver("mSQL", "./zarv_msql.so");
}

int readGatewayConfig(const char* file) {
    return readGatewayConfigRows(file, readIniRow, &gatewaySettings.port);
}

int openGatewayListeners(bool tcpWanted) {
    syslog(LOG_INFO, "Using unix domain socket");
    // Created without any access for others, so that no other account can
    // connect between the bind and the chmod.
    mode_t saved = umask(0177);
    int unixListener = -1;
    bool opened = openUnixListener(kGatewaySocketPath, &unixListener, kBacklog, 0600);
    // The previous mask comes back at once, so files created later keep their usual modes.
    umask(saved);
    if (!opened) {
        gatewaySettings.unixListener = -1;
        return 0;
    }
    gatewaySettings.unixListener = unixListener;
    if (tcpWanted) {
        int tcp = -1;
        if (!openGatewayTcpListener(&tcp, gatewaySettings.port, kBacklog)) {
            gatewaySettings.tcpListener = -1;
            return 0;
        }
        gatewaySettings.tcpListener = tcp;
    }
    return 1;
}

int openGatewayTcpListener(int* descriptor, int port, int backlog) {
    // Preset to the socket step. A failure reported at any other step logs no line here.
    TcpListenStep failed = TCP_LISTEN_SOCKET;
    *descriptor = openTcpListenerSocket(port, backlog, &failed);
    if (*descriptor >= 0)
        return 1;
    if (failed == TCP_LISTEN_SOCKET)
        syslog(LOG_EMERG, "Can't start server : IP Socket ");
    if (failed == TCP_LISTEN_BIND)
        syslog(LOG_EMERG, "Can't start server : IP Bind ");
    return 0;
}

int gatewayAcceptLoop(bool tcpWanted) {
    if (!openGatewayListeners(tcpWanted))
        return 0;
    installHandler(SIGCHLD, onGatewayChildExit);
    for (;;) {
        // Rebuilt each round from the open descriptors, so a listener at -1 never enters the poll
        // set. tcpAt and unixAt record where each one landed.
        pollfd entries[2];
        int count = 0;
        int tcpAt = -1;
        int unixAt = -1;
        if (gatewaySettings.tcpListener >= 0) {
            tcpAt = count;
            entries[count++] = {gatewaySettings.tcpListener, POLLIN, 0};
        }
        if (gatewaySettings.unixListener >= 0) {
            unixAt = count;
            entries[count++] = {gatewaySettings.unixListener, POLLIN, 0};
        }
        // Waits without a timeout. A return of -1, such as EINTR from SIGCHLD, skips the accepts
        // and goes on to the reaping.
        if (poll(entries, static_cast<nfds_t>(count), -1) > 0) {
            if (tcpAt >= 0 && (entries[tcpAt].revents & POLLIN))
                acceptGatewayConnection(gatewaySettings.tcpListener);
            if (unixAt >= 0 && (entries[unixAt].revents & POLLIN))
                acceptGatewayConnection(gatewaySettings.unixListener);
        }
        reapFinishedChildren();
    }
}

int acceptGatewayConnection(int listener) {
    // SOCK_CLOEXEC keeps the stream from leaking into any program started with exec.
    int stream = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (stream < 0)
        return 0;
    // A reply goes in several packets while the driver waits for all of
    // them. (Refused on the unix socket, where nothing is held back.)
    sockSendAtOnce(stream);
    pid_t child = fork();
    if (child == 0) {
        // The gateway's end takes its connection processes along.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Otherwise the gateway's reaping handler would be inherited and would reap any child the
        // connection process starts.
        installHandler(SIGCHLD, SIG_DFL);
        // Only the gateway keeps the listeners; the connection process holds its stream alone.
        closeListeners();
        tzset();
        serveGatewayConnection(stream);
        close(stream);
        _exit(0);
    }
    // The parent's copy is dropped, so the stream closes when the connection process ends.
    close(stream);
    return 1;
}

void exitOnTerm(int) {
    // Unlike exit, _exit is async-signal-safe and skips atexit handlers and stdio flushing.
    _exit(0);
}

void onGatewayChildExit(int) {
    // errno is saved and restored because the handler can interrupt code that is about to read it.
    int saved = errno;
    int status = 0;
    waitpid(-1, &status, WNOHANG);
    errno = saved;
}

#include "server/core/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "server/core/busy_count.h"
#include "server/core/base/locks.h"
#include "server/core/base/log.h"
#include "server/core/packet_refusal_log.h"
#include "server/core/password_guard.h"
#include "server/core/pool.h"
#include "server/core/settings/front_end_settings.h"
#include "server/core/settings/host_settings.h"
#include "server/core/startup.h"
#include "server/core/waiting_connections.h"

int frontEndTcpSocket = -1;
int frontEndUnixSocket = -1;
int mailPortSocket = -1;

namespace {

// What serves one connection of the mail trigger port, set once by the
// start-up wiring (setMailTriggerServer) before any thread starts, then only
// read; null until then, when a connection is closed unread.
int (*mailTriggerServer)(int socket) = nullptr;

}  // namespace

void setMailTriggerServer(int (*server)(int socket)) {
    mailTriggerServer = server;
}

const char* const kFrontEndSocketPath = "/tmp/zarvclient.sock";

namespace {

void closeListeners() {
    if (frontEndTcpSocket >= 0)
        close(frontEndTcpSocket);
    if (frontEndUnixSocket >= 0)
        close(frontEndUnixSocket);
    frontEndTcpSocket = -1;
    frontEndUnixSocket = -1;
}

int acceptConnection(int listening, sockaddr_storage* peer) {
    for (;;) {
        socklen_t length = sizeof *peer;
        int client = accept4(listening, reinterpret_cast<sockaddr*>(peer), &length, SOCK_CLOEXEC);
        if (client >= 0 || errno != EINTR)
            return client;
    }
}

// When a new connection may be read: at once, unless its peer has given
// wrong passwords (password_guard.h); the guard is only asked while some
// peer is remembered.
CPasswordGuard::Turn turnOf(const std::string& key, CPasswordGuard::Clock::duration longestWait) {
    CPasswordGuard& guard = passwordGuard();
    if (!guard.throttling())
        return CPasswordGuard::Turn{};
    return guard.turnFor(key, CPasswordGuard::Clock::now(), longestWait);
}

// How many connections may wait for a request at once: enough descriptors
// are kept for the pages that run (their files, databases and mail) however
// many front ends connect and stay silent.
size_t waitingCapacity() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1u << 20;
    size_t descriptors = static_cast<size_t>(limit.rlim_cur);
    size_t kept = descriptors / 2 < 1024 ? descriptors / 2 : 1024;
    return descriptors - kept;
}

// One accept per report of a listening socket: the socket is reported again
// while connections are pending, so no accept is spent on learning that
// none is left, and the other socket and the ready connections get their
// turn in between.
void acceptPending(int listening) {
    int client = acceptReadyConnection(listening);
    if (client < 0)
        return;
    PoolJob job;
    job.kind = 0;
    job.socket = client;
    workerPool().handOver(job);
}

// The connections closed without a request, counted by cause: a flood of
// them would otherwise write a line each. The first are logged at once,
// later ones at most once a minute with their numbers.
class ClosedConnectionLog {
public:
    explicit ClosedConnectionLog(int idleSeconds) : idleSeconds_(idleSeconds) {}
    void add(const CWaitingConnections::ClosedCounts& closed) {
        pending_.silent += closed.silent;
        pending_.forRoom += closed.forRoom;
        auto now = std::chrono::steady_clock::now();
        size_t total = pending_.silent + pending_.forRoom;
        if (total == 0 || (logged_ && now - last_ < std::chrono::minutes(1)))
            return;
        std::string line =
            "Info: Closed " + std::to_string(total) + " front-end connection(s) that sent no request:";
        if (pending_.silent > 0)
            line += " " + std::to_string(pending_.silent) + " silent for " +
                    std::to_string(idleSeconds_) + " seconds";
        if (pending_.silent > 0 && pending_.forRoom > 0)
            line += ",";
        if (pending_.forRoom > 0)
            line += " " + std::to_string(pending_.forRoom) +
                    " closed to make room when descriptors ran short (they had waited longest)";
        add_module_log(LOG_LEVEL_INFO, nullptr, line.c_str());
        pending_ = CWaitingConnections::ClosedCounts{};
        logged_ = true;
        last_ = now;
    }

private:
    int idleSeconds_;
    CWaitingConnections::ClosedCounts pending_;
    bool logged_ = false;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace

AcceptFailures::AcceptFailures(std::string listener)
    : listener_(std::move(listener)), spare_(open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

AcceptFailures::~AcceptFailures() {
    if (spare_ >= 0)
        close(spare_);
}

std::string AcceptFailures::add(int error, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(failuresMutex_);
    ++unsaid_;
    if (said_ && now - lastLine_ < std::chrono::minutes(1))
        return std::string();
    std::string line = "Error: Can't accept a connection on " + listener_ + ": " +
                       std::error_code(error, std::generic_category()).message();
    if (unsaid_ > 1)
        line += " (" + std::to_string(unsaid_) + " times since the last such line)";
    line += "; trying again every " + std::to_string(kAcceptRetryMillis) + " ms";
    unsaid_ = 0;
    said_ = true;
    lastLine_ = now;
    return line;
}

void AcceptFailures::note(int error, bool pause) {
    std::string line = add(error, Clock::now());
    if (!line.empty()) {
        std::lock_guard<std::mutex> lock(failuresMutex_);
        // The log opens its file for each line: the spare descriptor makes
        // room for it.
        if (spare_ >= 0)
            close(spare_);
        add_module_log(LOG_LEVEL_ERROR, nullptr, line.c_str());
        spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (pause)
        usleep(kAcceptRetryMillis * 1000);
}

AcceptError acceptErrorOf(int error) {
    switch (error) {
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EOPNOTSUPP:
        return AcceptError::ListenerGone;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
        return AcceptError::Passing;
    default:
        return AcceptError::Failure;
    }
}

AcceptFailures& frontEndAcceptFailures() {
    // Never destroyed: workers may still accept while the process exits.
    static AcceptFailures* failures = new AcceptFailures("the front-end sockets");
    return *failures;
}

int openTcpListenerSocket(int port, int backlog, TcpListenStep* failedStep, bool loopbackOnly) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *failedStep = TCP_LISTEN_SOCKET;
        return -1;
    }
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    linger off{0, 60};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *failedStep = TCP_LISTEN_BIND;
        close(s);
        return -1;
    }
    if (listen(s, backlog) != 0) {
        *failedStep = TCP_LISTEN_LISTEN;
        close(s);
        return -1;
    }
    return s;
}

bool openTcpListener(int* sock, int port, int backlog, bool loopbackOnly) {
    TcpListenStep failed = TCP_LISTEN_SOCKET;
    int s = openTcpListenerSocket(port, backlog, &failed, loopbackOnly);
    if (s < 0) {
        if (failed == TCP_LISTEN_SOCKET)
            add_module_log(LOG_LEVEL_ERROR, nullptr, "Error: Can't start server : IP Socket");
        else if (failed == TCP_LISTEN_BIND)
            add_module_log(LOG_LEVEL_ERROR, nullptr, "Can't start server : IP Bind ");
        return false;
    }
    *sock = s;
    return true;
}

bool openUnixListener(const char* path, int* sock, int backlog, unsigned mode) {
    *sock = -1;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        add_module_log(LOG_LEVEL_ERROR, nullptr, "Error: Can't start server : UNIX Socket");
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path) {
        close(s);
        add_module_log(LOG_LEVEL_ERROR, nullptr, "Error: Can't start server : UNIX Bind");
        return false;
    }
    std::strcpy(address.sun_path, path);
    unlink(path);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(s);
        add_module_log(LOG_LEVEL_ERROR, nullptr, "Error: Can't start server : UNIX Bind");
        return false;
    }
    chmod(path, static_cast<mode_t>(mode));
    if (listen(s, backlog) != 0) {
        close(s);
        return false;
    }
    *sock = s;
    return true;
}

int acceptReadyConnection(int listening, int waitMillis) {
    CWaitingConnections& waiting = waitingConnections();
    sockaddr_storage peer{};
    int client = acceptConnection(listening, &peer);
    if (client < 0) {
        int error = errno;
        if (acceptErrorOf(error) != AcceptError::Failure)
            return -1;  // none left, or gone before it was taken
        // Out of descriptors: the connection that has waited longest for a
        // request makes room, and the pending one is taken at once; with
        // none waiting, a pause keeps the caller from spinning on it.
        bool shortage = error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
        bool madeRoom = shortage && waiting.closeOldest();
        frontEndAcceptFailures().note(error, !madeRoom);
        return -1;
    }
    add_module_log(LOG_LEVEL_TRACE, nullptr, "Info: Received a request from the client to connect");
    // Every connection's password is a guess until answered: the guard
    // counts those in flight for each peer, from a cold start on.
    std::string key = CPasswordGuard::peerOf(client, peer);
    CPasswordGuard::Turn turn = turnOf(key, std::chrono::seconds(waiting.idleSeconds()));
    // A turn further off than a connection may wait is no turn: a guesser
    // with many connections at once gets them closed, unread (and counted).
    if (turn.answer == CPasswordGuard::Answer::Never) {
        close(client);
        return -1;
    }
    CWaitingConnections::Arrival arrival = waiting.firstLook(client, waitMillis);
    // A connection accepted while the server stops is closed unserved, as
    // the set would close it at its next wait.
    if (arrival == CWaitingConnections::Arrival::Closed || isShuttingDown()) {
        close(client);
        return -1;
    }
    bool waitsForTurn = turn.answer == CPasswordGuard::Answer::At;
    if (arrival == CWaitingConnections::Arrival::Something && !waitsForTurn) {
        CPasswordGuard::Turn answer =
            passwordGuard().answerTurn(key, client, turn.spaced, CPasswordGuard::Clock::now());
        if (answer.answer == CPasswordGuard::Answer::Now)
            return client;
        waiting.awaitAnswer(client, key, answer.turn, answer.answers);
        return -1;
    }
    waiting.admit(client, waitsForTurn ? turn.turn : CWaitingConnections::Clock::time_point(),
                  key, turn.spaced);
    return -1;
}

void* listenerThread(void*) {
    // Port 0 keeps the front ends to the unix socket: a server whose front
    // ends all run on this host then opens no network port at all.
    const bool tcpWanted = frontEndSettings.ZarvServerPort != 0;
    // Without a password anybody who reaches the port could run pages: the
    // port is then open to this host alone.
    const bool loopbackOnly = frontEndSettings.ZarvServerPassword.empty();
    int tcp = -1;
    if (tcpWanted && !openTcpListener(&tcp, frontEndSettings.ZarvServerPort, 1024, loopbackOnly))
        return nullptr;
    frontEndTcpSocket = tcp;
    if (tcpWanted && loopbackOnly) {
        std::string warning =
            "Warning: [Main] ZarvServerPassword is empty: TCP port " +
            std::to_string(frontEndSettings.ZarvServerPort) +
            " listens on 127.0.0.1 only (set a password to serve front ends on other hosts)";
        add_module_log(LOG_LEVEL_ERROR, nullptr, warning.c_str());
    }
    int unixSocket = -1;
    // Every local user's web server may run a front end.
    if (openUnixListener(kFrontEndSocketPath, &unixSocket, 1024, 0777))
        frontEndUnixSocket = unixSocket;
    if (frontEndTcpSocket < 0 && frontEndUnixSocket < 0)
        return nullptr;

    frontEndAcceptFailures();
    const int idleSeconds = frontEndSettings.FrontEndIdleTimeout;
    CWaitingConnections& waiting = waitingConnections();
    if (!waiting.open(idleSeconds, waitingCapacity())) {
        add_module_log(LOG_LEVEL_ERROR, nullptr, "Error: Can't start server : epoll");
        closeListeners();
        return nullptr;
    }
    // Connections that wait for another's answer are asked for again as
    // soon as it comes.
    passwordGuard().setAnswerNotice([] { waitingConnections().noticeAnswer(); });
    // Connections wait in the backlogs until start-up has ended.
    waitUntilReady();
    for (int listening : {frontEndTcpSocket, frontEndUnixSocket}) {
        if (listening < 0)
            continue;
        // Several threads accept: none may block on a connection another
        // took first.
        fcntl(listening, F_SETFL, fcntl(listening, F_GETFL) | O_NONBLOCK);
        // The idle pool workers first: the kernel wakes the first waiting
        // watcher in the order they were added, so the listener is woken
        // for a new connection only when no pool worker waits.
        workerPool().watchListening(listening);
        waiting.watchListening(listening);
    }

    ClosedConnectionLog closedLog(idleSeconds);
    CWaitingConnections::Ready ready;
    CPasswordGuard::Clock::time_point lastGuardLook;
    while (!isShuttingDown()) {
        waiting.wait(&ready);
        if (isShuttingDown()) {
            for (int client : ready.connections)
                close(client);
            break;
        }
        // Each connection that has sent something goes to a worker.
        for (int client : ready.connections) {
            PoolJob job;
            job.kind = 0;
            job.socket = client;
            workerPool().handOver(job);
        }
        for (int listening : ready.listening)
            acceptPending(listening);
        closedLog.add(waiting.takeClosedCounts());
        // The guessing counts that have waited their minute and the packet
        // refusals left out, looked at once a second: a guesser or a sender
        // of oversized packets that stops gets its last line too.
        auto now = CPasswordGuard::Clock::now();
        if (now - lastGuardLook >= std::chrono::seconds(1)) {
            passwordGuard().logDue(now);
            packetRefusalLog().logDue(now);
            lastGuardLook = now;
        }
    }
    waiting.closeAll();
    closeListeners();
    return nullptr;
}

bool isMailPeerAllowed(const sockaddr_in& peer) {
    if ((ntohl(peer.sin_addr.s_addr) >> 24) == 127)
        return true;
    if (hostSettings.serverAddress.empty())
        return false;
    in_addr own{};
    return inet_pton(AF_INET, hostSettings.serverAddress.c_str(), &own) == 1 &&
           own.s_addr == peer.sin_addr.s_addr;
}

bool openMailPortListener() {
    // Port 0: no mail trigger port (mail is still sent by the delivery
    // threads; only outside programs use this port).
    if (frontEndSettings.ZarvMailPort == 0)
        return false;
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        add_log_file(0, LOG_LEVEL_TRACE, "Can't open socket\n");
        return false;
    }
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    linger lingerOn{1, 60};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &lingerOn, sizeof lingerOn);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(frontEndSettings.ZarvMailPort));
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        add_log_file(0, LOG_LEVEL_TRACE, "Can't bind socket to the port\n");
        close(s);
        return false;
    }
    if (listen(s, 10) != 0) {
        close(s);
        return false;
    }
    mailPortSocket = s;
    return true;
}

void* mailPortThread(void*) {
    const int s = mailPortSocket;
    if (s < 0)
        return nullptr;
    AcceptFailures failures("the mail port");
    for (;;) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        int client = accept4(s, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (client < 0) {
            int error = errno;
            AcceptError kind = acceptErrorOf(error);
            if (kind == AcceptError::ListenerGone)
                return nullptr;  // the socket is gone: nothing left to accept
            if (kind == AcceptError::Failure)
                failures.note(error);
            continue;
        }
        add_log_file(0, LOG_LEVEL_TRACE, "Received a request from the client to connect\n");
        if (!isMailPeerAllowed(peer)) {
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            std::string line = "Error: Refused a mail trigger connection from ";
            line += text;
            add_module_log(LOG_LEVEL_ERROR, nullptr, line.c_str());
            close(client);
            continue;
        }
        int* argument = new int(client);
        if (startDetachedThread(mailRequestThread, argument) == 0) {
            delete argument;
            close(client);
            close(s);
            mailPortSocket = -1;
            return nullptr;
        }
    }
    return nullptr;
}

void* mailRequestThread(void* arg) {
    int* socketHolder = static_cast<int*>(arg);
    int client = *socketHolder;
    delete socketHolder;
    if (mailTriggerServer != nullptr)
        mailTriggerServer(client);
    close(client);
    return nullptr;
}

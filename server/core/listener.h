#pragma once

// The front-end listener (TCP port and unix socket in one loop) and the
// mail-port listener.

#include <chrono>
#include <mutex>
#include <string>

// The listening sockets, -1 while not open. runShellCommand closes them in
// its children.
extern int frontEndTcpSocket;
extern int frontEndUnixSocket;
extern int mailPortSocket;

// The unix socket the front ends connect to.
extern const char* const kFrontEndSocketPath;

// A TCP listener on every local address, or on 127.0.0.1 alone with
// loopbackOnly (SO_REUSEADDR, SO_LINGER off, close-on-exec): its descriptor,
// or -1 with the step that failed. Each caller logs the failure in its own
// way.
enum TcpListenStep { TCP_LISTEN_SOCKET, TCP_LISTEN_BIND, TCP_LISTEN_LISTEN };
int openTcpListenerSocket(int port, int backlog, TcpListenStep* failedStep,
                          bool loopbackOnly = false);

bool openTcpListener(int* sock, int port, int backlog, bool loopbackOnly = false);
// Any file at the path is replaced; the socket file gets `mode` (0777 for
// the front-end and monitor sockets, which every local account may use).
bool openUnixListener(const char* path, int* sock, int backlog, unsigned mode);

// Binds and listens on [Main] ZarvMailPort before start-up reports ready, so
// a client told the server is up finds the port open; false (logged) when
// the port can't be had.
bool openMailPortListener();

// Takes one pending connection of a non-blocking listening socket: returns
// it when its first bytes are there and its peer may be served now. Any
// other connection waits in the listener's set (silent so far, or its peer
// must wait for its turn) or is closed, and the result is -1, as it is when
// none was pending. The listener and idle pool workers call it; a worker,
// which has nothing else to do, waits up to waitMillis for the first bytes.
int acceptReadyConnection(int listening, int waitMillis = 0);

// A listener's failed accepts (out of descriptors, mostly). The first is
// said in the log at once, later ones at most once a minute with their
// number since the last line, naming the listener and the error; after each
// the listener pauses a moment, so that it neither spins on the connection
// it cannot take nor gives up, and takes it once a descriptor is free. A
// spare descriptor, given back for the moment the line is written, keeps
// the line from being lost to the shortage it reports.
class AcceptFailures {
public:
    using Clock = std::chrono::steady_clock;
    // `listener`: "the monitor socket", "the mail port", ...
    explicit AcceptFailures(std::string listener);
    ~AcceptFailures();
    AcceptFailures(const AcceptFailures&) = delete;
    AcceptFailures& operator=(const AcceptFailures&) = delete;

    // Counts one failure with its errno; the line due now, or "".
    std::string add(int error, Clock::time_point now);
    // add() now, writing its line; then, with `pause`, waits
    // kAcceptRetryMillis.
    void note(int error, bool pause = true);

private:
    // Guards everything below.
    std::mutex failuresMutex_;
    std::string listener_;
    long unsaid_ = 0;
    bool said_ = false;
    Clock::time_point lastLine_;
    int spare_ = -1;
};

constexpr int kAcceptRetryMillis = 100;

// What a failed accept means: the listening socket is gone (the thread
// ends), the connection went before it was taken or none is left (nothing
// to say, the next one is taken at once), or a failure to log and to wait
// out (AcceptFailures).
enum class AcceptError { ListenerGone, Passing, Failure };
AcceptError acceptErrorOf(int error);

// The front-end sockets' failures, shared by the listener and the idle
// workers that accept; made by the listener at its start, so that its spare
// descriptor is there before any shortage.
AcceptFailures& frontEndAcceptFailures();

// Thread bodies. mailPortThread accepts on the socket openMailPortListener
// opened and ends at once when there is none.
void* listenerThread(void* unused);
void* mailPortThread(void* unused);
void* mailRequestThread(void* socket);

// What serves one mail trigger connection (the runtime composes and queues
// the mail: server/runtime/mail_trigger.h). The start-up wiring sets it once,
// before any thread starts.
void setMailTriggerServer(int (*server)(int socket));

// Whether a mail-trigger peer may queue mail: only this machine (loopback or
// the server's own address) may, as the port carries no authentication.
bool isMailPeerAllowed(const struct sockaddr_in& peer);

#pragma once

// The worker pool. An idle pool worker watches the front-end listening
// sockets itself and serves the connection it accepts, so a new request
// wakes one thread, as a process that accepts for itself would. The kernel
// wakes one idle worker per connection and turns to the listener only when
// no pool worker waits; the listener then hands the connection over: to the
// most recently idled worker, or through the dispatcher's queue to a
// one-off worker made for it when none is idle. A worker serves the requests
// of its connection one after another while they come without a pause; a
// connection that goes quiet between requests, or has sent nothing yet,
// waits in the listener's set, not in a worker.

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <vector>

class cgiClass;
class PacketReadAhead;
class CWorkerPool;

struct PoolJob {
    int kind = 0;  // 0: an accepted front-end connection (the only kind)
    int socket = -1;
};

class CPoolWorker {
public:
    // Pool workers have their own synchronisation members; one-off workers,
    // which serve one job and end, have none.
    CPoolWorker(CWorkerPool* pool, bool withSync);
    CPoolWorker(CWorkerPool* pool, const PoolJob& job);
    ~CPoolWorker();
    CPoolWorker(const CPoolWorker&) = delete;
    CPoolWorker& operator=(const CPoolWorker&) = delete;

    // Waits until the worker has a connection to serve (pool workers only):
    // one assigned to it, or one it accepted from a listening socket while
    // it was idle.
    void waitForJob();
    void assignJob(const PoolJob& job);
    // Adds a listening socket to what the worker watches while idle.
    bool watchListening(int socket);

    CWorkerPool* pool;
    PoolJob job;
    // False for one-off workers, and for a pool worker whose signal or
    // watch set could not be made.
    bool hasSync;

private:
    // Takes one connection of a listening socket the kernel woke this
    // worker for; true when the worker is to serve it (as `job`).
    bool takeConnectionFrom(int listening, bool assigned);
    bool takeGoSignal();

    // The go signal: an eventfd counted up once per assigned job, in the
    // same epoll set as the listening sockets so one wait covers both.
    int goSignal_ = -1;
    // What the idle worker waits on: the go signal, and the listening
    // sockets as exclusive waiters (the kernel wakes one waiting set per
    // new connection).
    int watch_ = -1;
};

class CWorkerPool {
public:
    // Starts n pool workers; a worker whose thread cannot start ends the
    // creation, the pool keeping those made so far. Returns how many run.
    int createWorkers(int n);
    // A listening socket (non-blocking) every pool worker, made before or
    // after, watches while idle. The listener adds each before watching it
    // itself, so the kernel turns to the listener last.
    void watchListening(int socket);
    // Takes the worker out of the idle ones, for a connection it accepted
    // itself; false when it was no longer idle (a job is being assigned).
    bool claimIdle(CPoolWorker* worker);
    bool startDispatcher();
    void enqueueJob(const PoolJob& job);
    // The listener's way in: straight to the most recently idled worker when
    // no job waits (one thread woken instead of the dispatcher and then the
    // worker), else into the queue behind the waiting jobs.
    void handOver(const PoolJob& job);
    bool dequeueJob(PoolJob* job);
    bool takeIdleWorker(CPoolWorker** worker);
    void returnIdleWorker(CPoolWorker* worker);
    void startOneOffWorker(const PoolJob& job);
    void waitForJobSignal();

    // Sizes for diagnostics and tests.
    size_t idleWorkers();
    size_t pendingJobs();

private:
    // Guards idle_, workers_ and listening_.
    std::mutex idleMutex_;
    std::mutex jobMutex_;
    std::condition_variable jobSignal_;
    int pendingSignals_ = 0;
    std::deque<CPoolWorker*> idle_;      // used as a stack: the back idled last
    std::vector<CPoolWorker*> workers_;  // every pool worker, never freed
    std::vector<int> listening_;
    std::list<PoolJob> jobs_;  // first in, first out
};

// The one pool of the process.
CWorkerPool& workerPool();

void* poolDispatcher(void* pool);
void* poolWorkerThread(void* worker);
void* oneOffWorkerThread(void* worker);

// Serves the worker's connection until it ends, then closes it; or, when it
// is kept open for another request that has not come yet, parks it in the
// listener's waiting set (see waiting_connections.h) and returns.
void serveConnection(CPoolWorker* worker);

// Reads the first packet of a request with the cap for unauthenticated
// traffic. A packet over the cap is answered like an unknown greeting: the
// result is true with an empty packet, so the front end gets the 12020 page.
bool readFirstPacket(int socket, char** packet);
// The same through the connection's read-ahead buffer.
bool readFirstPacket(PacketReadAhead& reader, char** packet);

// What one request on a connection came to: the connection serves the next
// one (Next), ends (End: a refused or unreadable request, an outdated front
// end, no memory for the request; Last: a reply to a front end that sends
// one request per connection, see closesAfterReply in fe_protocol.h), or the
// request failed with an exception, which was logged, and the connection
// reads the next one at once (Failed).
enum class RequestOutcome { Next, End, Last, Failed };

// Serves one request whose first packet has been read (and is the server's
// to free), counted busy while it runs: the runtime runs it
// (server/runtime/request_handler.h). The start-up wiring sets it once,
// before any thread starts.
using RequestServer = RequestOutcome (*)(int socket, PacketReadAhead& reader, char* first);
void setRequestServer(RequestServer server);

void logConnectionStart(unsigned long tid, const char* address, int isSocket);
void logRemoteHost(const char* address, const cgiClass* request);

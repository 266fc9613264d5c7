#pragma once

// The worker pool: the listener queues each accepted front-end connection as
// a job once it has sent something; the dispatcher hands the oldest job to
// the most recently idled pool worker, or to a one-off worker made for it
// when none is idle. A worker serves the requests of its connection one
// after another while they come without a pause; a connection that goes
// quiet between requests waits in the listener's set, not in a worker.

#include <semaphore.h>

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>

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

    // Waits until a job is assigned (pool workers only).
    void waitForJob();
    void assignJob(const PoolJob& job);

    CWorkerPool* pool;
    PoolJob job;
    bool hasSync;

private:
    // The go signal, posted once per assigned job. A semaphore wakes the
    // worker with one system call; a condition variable leaves its mutex
    // marked contended after every wake-up, which costs the woken worker a
    // second one on each job.
    sem_t go_;
};

class CWorkerPool {
public:
    // Starts n pool workers; a worker whose thread cannot start ends the
    // creation, the pool keeping those made so far. Returns how many run.
    int createWorkers(int n);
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
    std::mutex idleMutex_;
    std::mutex jobMutex_;
    std::condition_variable jobSignal_;
    int pendingSignals_ = 0;
    std::deque<CPoolWorker*> idle_;  // used as a stack: the back idled last
    std::list<PoolJob> jobs_;        // first in, first out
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

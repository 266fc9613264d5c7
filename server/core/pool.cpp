#include "server/core/pool.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

#include "server/core/base/local_time.h"
#include "server/core/busy_count.h"
#include "server/core/cgi_class.h"
#include "server/core/comm_class.h"
#include "server/core/fe_protocol.h"
#include "server/core/base/locks.h"
#include "server/core/base/log.h"
#include "server/core/listener.h"
#include "server/core/password_guard.h"
#include "server/core/refusal_close.h"
#include "server/core/waiting_connections.h"

CWorkerPool& workerPool() {
    // Made before main and never destroyed: detached workers may still use it
    // while the process exits.
    static CWorkerPool* pool = new CWorkerPool;
    return *pool;
}

// ---------------------------------------------------------------- workers

namespace {

// The go signal's tag in the worker's watch set; listening sockets are
// tagged with their descriptor.
constexpr uint64_t kGoTag = ~static_cast<uint64_t>(0);

// How long a worker that accepted a connection waits for its first bytes
// before it leaves the connection to the listener's set. The kernel wakes
// the worker as the connection is made, often before the front end's first
// write has arrived; a round through the set would cost two more wake-ups.
// Short, so a crowd of silent connections keeps few workers from serving.
constexpr int kFirstBytesMillis = 10;

}  // namespace

CPoolWorker::CPoolWorker(CWorkerPool* p, bool withSync) : pool(p), hasSync(false) {
    if (!withSync)
        return;
    goSignal_ = eventfd(0, EFD_CLOEXEC);
    watch_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kGoTag;
    hasSync =
        goSignal_ >= 0 && watch_ >= 0 && epoll_ctl(watch_, EPOLL_CTL_ADD, goSignal_, &event) == 0;
}

CPoolWorker::CPoolWorker(CWorkerPool* p, const PoolJob& j) : pool(p), job(j), hasSync(false) {}

CPoolWorker::~CPoolWorker() {
    if (goSignal_ >= 0)
        close(goSignal_);
    if (watch_ >= 0)
        close(watch_);
}

bool CPoolWorker::watchListening(int socket) {
    epoll_event event{};
    // Exclusive: of all the sets watching the socket, the kernel wakes only
    // the first with a thread waiting in it, so one new connection wakes
    // one idle worker, not all of them.
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    event.data.u64 = static_cast<uint64_t>(socket);
    return watch_ >= 0 && epoll_ctl(watch_, EPOLL_CTL_ADD, socket, &event) == 0;
}

bool CPoolWorker::takeGoSignal() {
    // The write that counted it up also makes the job stored before it
    // visible here.
    eventfd_t count = 0;
    return eventfd_read(goSignal_, &count) == 0;
}

bool CPoolWorker::takeConnectionFrom(int listening, bool assigned) {
    // The kernel woke this worker alone for the connection: it is always
    // taken, or it would wait for the next connection's wake-up. A worker
    // the listener has just given a job passes it on instead of serving it.
    bool claimed = !assigned && pool->claimIdle(this);
    int client = acceptReadyConnection(listening, kFirstBytesMillis);
    if (client >= 0 && claimed) {
        job.kind = 0;
        job.socket = client;
        return true;
    }
    if (client >= 0) {
        PoolJob passed;
        passed.socket = client;
        pool->handOver(passed);
    }
    if (claimed)
        pool->returnIdleWorker(this);
    return false;
}

void CPoolWorker::waitForJob() {
    for (;;) {
        epoll_event events[4];
        int count = epoll_wait(watch_, events, 4, -1);
        if (count < 0 && errno != EINTR) {
            // The set itself failed (it cannot while the worker lives): wait
            // for the go signal alone.
            while (!takeGoSignal() && errno == EINTR) {
            }
            return;
        }
        bool assigned = false;
        for (int i = 0; i < count; ++i)
            assigned = assigned || events[i].data.u64 == kGoTag;
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == kGoTag)
                continue;
            int listening = static_cast<int>(events[i].data.u64);
            if (takeConnectionFrom(listening, assigned))
                return;
        }
        if (assigned && takeGoSignal())
            return;
    }
}

void CPoolWorker::assignJob(const PoolJob& j) {
    job = j;
    eventfd_write(goSignal_, 1);
}

int CWorkerPool::createWorkers(int n) {
    int started = 0;
    for (int i = 0; i < n; ++i) {
        CPoolWorker* worker = new (std::nothrow) CPoolWorker(this, true);
        if (worker == nullptr)
            break;
        if (!worker->hasSync || startDetachedThread(poolWorkerThread, worker) == 0) {
            delete worker;
            break;
        }
        {
            std::lock_guard<std::mutex> lock(idleMutex_);
            for (int listening : listening_)
                worker->watchListening(listening);
            workers_.push_back(worker);
            idle_.push_back(worker);
        }
        ++started;
    }
    return started;
}

void CWorkerPool::watchListening(int socket) {
    std::lock_guard<std::mutex> lock(idleMutex_);
    listening_.push_back(socket);
    for (CPoolWorker* worker : workers_)
        worker->watchListening(socket);
}

bool CWorkerPool::claimIdle(CPoolWorker* worker) {
    std::lock_guard<std::mutex> lock(idleMutex_);
    // Searched from the most recently idled end, where a worker that has
    // just served is; the pool is a few dozen workers at most.
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if (*it == worker) {
            idle_.erase(std::next(it).base());
            return true;
        }
    }
    return false;
}

bool CWorkerPool::startDispatcher() {
    return startDetachedThread(poolDispatcher, this) != 0;
}

void CWorkerPool::enqueueJob(const PoolJob& job) {
    std::lock_guard<std::mutex> lock(jobMutex_);
    jobs_.push_back(job);
    ++pendingSignals_;
    jobSignal_.notify_one();
}

void CWorkerPool::handOver(const PoolJob& job) {
    {
        std::lock_guard<std::mutex> lock(jobMutex_);
        if (!jobs_.empty() || pendingSignals_ > 0) {
            jobs_.push_back(job);
            ++pendingSignals_;
            jobSignal_.notify_one();
            return;
        }
    }
    CPoolWorker* worker = nullptr;
    if (takeIdleWorker(&worker)) {
        worker->assignJob(job);
        return;
    }
    enqueueJob(job);
}

bool CWorkerPool::dequeueJob(PoolJob* job) {
    std::lock_guard<std::mutex> lock(jobMutex_);
    if (jobs_.empty())
        return false;
    *job = jobs_.front();
    jobs_.pop_front();
    return true;
}

bool CWorkerPool::takeIdleWorker(CPoolWorker** worker) {
    std::lock_guard<std::mutex> lock(idleMutex_);
    if (idle_.empty())
        return false;
    *worker = idle_.back();
    idle_.pop_back();
    return true;
}

void CWorkerPool::returnIdleWorker(CPoolWorker* worker) {
    std::lock_guard<std::mutex> lock(idleMutex_);
    idle_.push_back(worker);
}

void CWorkerPool::startOneOffWorker(const PoolJob& job) {
    CPoolWorker* worker = new (std::nothrow) CPoolWorker(this, job);
    if (worker == nullptr) {
        close(job.socket);
        return;
    }
    if (startDetachedThread(oneOffWorkerThread, worker) == 0) {
        close(job.socket);
        delete worker;
    }
}

void CWorkerPool::waitForJobSignal() {
    std::unique_lock<std::mutex> lock(jobMutex_);
    jobSignal_.wait(lock, [this] { return pendingSignals_ > 0; });
    --pendingSignals_;
}

size_t CWorkerPool::idleWorkers() {
    std::lock_guard<std::mutex> lock(idleMutex_);
    return idle_.size();
}

size_t CWorkerPool::pendingJobs() {
    std::lock_guard<std::mutex> lock(jobMutex_);
    return jobs_.size();
}

void* poolDispatcher(void* arg) {
    CWorkerPool* pool = static_cast<CWorkerPool*>(arg);
    for (;;) {
        pool->waitForJobSignal();
        PoolJob job;
        while (pool->dequeueJob(&job)) {
            CPoolWorker* worker = nullptr;
            if (pool->takeIdleWorker(&worker))
                worker->assignJob(job);
            else
                pool->startOneOffWorker(job);
        }
    }
    return nullptr;
}

void* poolWorkerThread(void* arg) {
    CPoolWorker* worker = static_cast<CPoolWorker*>(arg);
    for (;;) {
        worker->waitForJob();
        serveConnection(worker);
        worker->pool->returnIdleWorker(worker);
    }
    return nullptr;
}

void* oneOffWorkerThread(void* arg) {
    CPoolWorker* worker = static_cast<CPoolWorker*>(arg);
    serveConnection(worker);
    delete worker;
    return nullptr;
}

// ---------------------------------------------------------------- one connection

namespace {

bool readFirstPacketOn(commClass& channel, int socket, char** packet) {
    *packet = nullptr;
    int length = channel.ReadPkt(socket, packet, kCommSmallCap);
    if (length >= 0)
        return true;
    // A channel that failed for good has lost its peer; one that refused an
    // oversized greeting is still usable and gets the refusal page.
    if (channel.state > 1)
        return false;
    *packet = static_cast<char*>(std::calloc(1, 1));
    return *packet != nullptr;
}

}  // namespace

namespace {

// What serves one request, set once by the start-up wiring
// (setRequestServer) before any thread starts, then only read; null until
// then, when a connection is closed at its first request.
RequestServer requestServer = nullptr;

// How long a worker waits on its connection after a reply before it leaves
// the connection to the listener.
constexpr int kLingerMillis = 100;

bool nextRequestComesSoon(int socket) {
    pollfd entry{socket, POLLIN, 0};
    for (;;) {
        int ready = poll(&entry, 1, kLingerMillis);
        if (ready >= 0 || errno != EINTR)
            return ready != 0;
    }
}

}  // namespace

void setRequestServer(RequestServer server) {
    requestServer = server;
}

bool readFirstPacket(int socket, char** packet) {
    commClass channel;
    return readFirstPacketOn(channel, socket, packet);
}

bool readFirstPacket(PacketReadAhead& reader, char** packet) {
    commClass channel;
    channel.readAhead = &reader;
    return readFirstPacketOn(channel, reader.socket(), packet);
}

void serveConnection(CPoolWorker* worker) {
    int socket = worker->job.socket;
    // Shared by every read of this connection, request after request.
    PacketReadAhead reader(socket);
    bool refused = false;
    bool first = true;
    for (;;) {
        // The listener hands a connection over once it has sent something;
        // a read that then waits longer than the idle time-out fails (the
        // listener set the socket's receive time-out), and so does a front
        // end that stops sending within its request.
        char* packet = nullptr;
        if (!readFirstPacket(reader, &packet))
            break;
        RequestOutcome outcome = RequestOutcome::End;
        if (requestServer != nullptr) {
            outcome = requestServer(socket, reader, packet);
        } else {
            std::free(packet);
        }
        // A first request that ended before its password was answered (an
        // unknown greeting, a failed read) no longer counts as a guess in
        // flight for the password guard; a served one was counted off when
        // its password was answered.
        if (first && outcome != RequestOutcome::Next && outcome != RequestOutcome::Last)
            passwordGuard().answered(socket);
        first = false;
        if (outcome == RequestOutcome::Failed)
            continue;
        // After a refusal, and after the page of an outdated front end (the
        // rest of its request would be read as the next one), the connection
        // ends; so it does after the reply to a front end that sends no more.
        refused = outcome == RequestOutcome::End;
        if (outcome == RequestOutcome::End || outcome == RequestOutcome::Last)
            break;
        // A next request already read ahead, or one (or the front end's
        // close) that comes within a moment, is taken here: handing it to
        // the listener and back would wake two threads instead of one. A
        // connection silent longer waits in the listener's set, without this
        // thread; from then on it is no longer this worker's.
        if (!reader.hasBuffered() && !nextRequestComesSoon(socket) &&
            waitingConnections().park(socket))
            return;
    }
    if (first)
        passwordGuard().answered(socket);  // gone before its first request
    // A refused request may still be on its way in: its refusal page must
    // not be lost to the reset a plain close would send.
    if (refused)
        closeAfterRefusal(socket);
    else
        close(socket);
}

void logConnectionStart(unsigned long, const char* address, int isSocket) {
    struct tm now {};
    getLocalTimeNow(&now);
    char line[160];
    std::snprintf(line, sizeof line,
                  "ZARVEL CLIENT CONNECTION REQUEST RECEIVED:  %02d-%02d-%02d %02d:%02d:%02d\n",
                  now.tm_year, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    add_log_file(0, LOG_LEVEL_TRACE, line);
    add_log_file(0, LOG_LEVEL_TRACE, isSocket ? "  PipeOrSocket=1\n" : "  PipeOrSocket=0\n");
    if (address != nullptr) {
        std::string text = "  Zarvel Client IP=";
        text += address;
        text += "\n";
        add_log_file(0, LOG_LEVEL_TRACE, text.c_str());
    }
}

void logRemoteHost(const char* address, const cgiClass* request) {
    std::string text = "  Remote Host IP=";
    text += address;
    text += "\n";
    add_log_file(0, LOG_LEVEL_TRACE, text.c_str());
    char line[80];
    std::snprintf(line, sizeof line, "  Zarvel Client Compile Number = %d\n",
                  request->frontEndVersion);
    add_log_file(0, LOG_LEVEL_TRACE, line);
}

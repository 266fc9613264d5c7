// The worker pool's queues and hand-over: jobs oldest first, the most
// recently idled worker first, one-off workers when none is idle.

#include "server/core/pool.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <thread>

#include "server/core/base/process_locks.h"
#include "server/core/waiting_connections.h"
#include "server/wiring/server_wiring.h"
#include "tests/support/fe_client.h"
#include "tests/support/scripted_peer.h"

namespace pool_test {

namespace {

TEST(WorkerPool, JobsLeaveOldestFirst) {
    CWorkerPool pool;
    for (int socket : {11, 12, 13}) {
        PoolJob job;
        job.socket = socket;
        pool.enqueueJob(job);
    }
    std::vector<int> order;
    PoolJob job;
    while (pool.dequeueJob(&job))
        order.push_back(job.socket);
    EXPECT_EQ(order, (std::vector<int>{11, 12, 13}));
    // Each queued job left one signal for the dispatcher.
    for (int i = 0; i < 3; ++i)
        pool.waitForJobSignal();
}

TEST(WorkerPool, MostRecentlyIdledWorkerIsTakenFirst) {
    CWorkerPool pool;
    CPoolWorker first(&pool, true);
    CPoolWorker second(&pool, true);
    pool.returnIdleWorker(&first);
    pool.returnIdleWorker(&second);
    CPoolWorker* taken = nullptr;
    ASSERT_TRUE(pool.takeIdleWorker(&taken));
    EXPECT_EQ(taken, &second);
    ASSERT_TRUE(pool.takeIdleWorker(&taken));
    EXPECT_EQ(taken, &first);
    EXPECT_FALSE(pool.takeIdleWorker(&taken));
}

TEST(WorkerPool, AssignedJobWakesTheWaitingWorker) {
    CWorkerPool pool;
    CPoolWorker worker(&pool, true);
    PoolJob job;
    job.socket = 42;
    worker.assignJob(job);
    worker.waitForJob();  // the go flag was set before the wait: no hang
    EXPECT_EQ(worker.job.socket, 42);
}

// The listener's hand-over: an idle worker gets the job at once while no
// job waits; with one waiting, the new job queues behind it (oldest first).
TEST(WorkerPool, HandOverGoesStraightToAnIdleWorkerOnlyWhenNoJobWaits) {
    CWorkerPool pool;
    CPoolWorker worker(&pool, true);
    pool.returnIdleWorker(&worker);
    PoolJob job;
    job.socket = 21;
    pool.handOver(job);
    worker.waitForJob();  // assigned directly: no dispatcher runs here
    EXPECT_EQ(worker.job.socket, 21);
    EXPECT_EQ(pool.pendingJobs(), 0u);

    pool.returnIdleWorker(&worker);
    job.socket = 22;
    pool.enqueueJob(job);
    job.socket = 23;
    pool.handOver(job);
    EXPECT_EQ(pool.idleWorkers(), 1u);
    std::vector<int> order;
    while (pool.dequeueJob(&job))
        order.push_back(job.socket);
    EXPECT_EQ(order, (std::vector<int>{22, 23}));
}

// Connections given to the process-wide pool as the listener would: with
// one pool worker busy on a connection, the next job goes to a one-off
// worker, and both connections are answered.
TEST(WorkerPool, BusyWorkerLeavesTheNextJobToAOneOffWorker) {
    ASSERT_TRUE(createProcessLocks());
    connectCoreToSubsystems();  // the pool hands each request to the runtime
    CWorkerPool& pool = workerPool();
    ASSERT_EQ(pool.createWorkers(1), 1);
    ASSERT_TRUE(pool.startDispatcher());

    std::vector<std::unique_ptr<zarvtest::FeClient>> clients;
    for (int i = 0; i < 2; ++i) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        PoolJob job;
        job.socket = pair[0];
        pool.enqueueJob(job);
        // The test keeps the front end's side; the client class only needs
        // the descriptor.
        clients.push_back(std::make_unique<zarvtest::FeClient>());
        clients.back()->adopt(pair[1]);
    }
    for (auto& client : clients) {
        zarvtest::FeReply reply = client->exchange(zarvtest::simpleRequest());
        EXPECT_TRUE(reply.ended);
        // No script is named: the no-script answer.
        EXPECT_EQ(reply.page().rfind("0Content-Type: text/html\r\n\r\n", 0), 0u) << reply.page();
    }
    // Both connections are still open, so both workers are still busy.
    EXPECT_EQ(pool.idleWorkers(), 0u);
    clients.clear();
}

// An idle pool worker watching a listening socket takes a new connection
// itself: here no listener and no dispatcher run. What it accepts decides
// where the connection goes: one that sends at once is served, one that
// stays silent waits in the listener's set, one closed unsent is closed;
// the worker is idle again after the last two.
TEST(WorkerPool, AnIdleWorkerAcceptsFromTheListeningSocketItself) {
    ASSERT_TRUE(createProcessLocks());
    connectCoreToSubsystems();
    CWaitingConnections& waiting = waitingConnections();
    ASSERT_TRUE(waiting.open(30, 64));
    int port = 0;
    int listening = zarvtest::listenLoopback(0, &port);
    ASSERT_GE(listening, 0);
    fcntl(listening, F_SETFL, fcntl(listening, F_GETFL) | O_NONBLOCK);
    CWorkerPool& pool = workerPool();
    // Other tests in this process may have left idle workers of their own.
    const size_t idleBefore = pool.idleWorkers();
    ASSERT_EQ(pool.createWorkers(1), 1);
    pool.watchListening(listening);

    auto idleAgain = [&pool, idleBefore] {
        for (int i = 0; i < 500 && pool.idleWorkers() < idleBefore + 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return pool.idleWorkers() >= idleBefore + 1;
    };

    // Silent: after the worker's short wait for the first bytes it is left
    // to the set, and the worker is free for the next connection.
    int silent = zarvtest::connectLoopback(port);
    ASSERT_GE(silent, 0);
    for (int i = 0; i < 500 && waiting.waitingCount() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(waiting.waitingCount(), 1u);
    EXPECT_TRUE(idleAgain());

    // Closed before sending anything: closed, the worker idle again.
    int gone = zarvtest::connectLoopback(port);
    ASSERT_GE(gone, 0);
    close(gone);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(idleAgain());
    EXPECT_EQ(waiting.waitingCount(), 1u);

    // Sends at once: served by the worker, which stays with the connection.
    zarvtest::FeClient client;
    client.adopt(zarvtest::connectLoopback(port));
    ASSERT_GE(client.fd(), 0);
    zarvtest::FeReply reply = client.exchange(zarvtest::simpleRequest());
    EXPECT_TRUE(reply.ended);
    EXPECT_EQ(reply.page().rfind("0Content-Type: text/html\r\n\r\n", 0), 0u) << reply.page();
    client.close();
    EXPECT_TRUE(idleAgain());
    close(silent);
}

}  // namespace

}  // namespace pool_test

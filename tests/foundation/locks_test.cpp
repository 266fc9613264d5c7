/*
 * Tests the process's lock types through the counters they expose: recursive depth and waiters,
 * reader, writer and waiter state of the read-write lock, guard release at scope end, the name
 * table that maps names to shared read-write locks and keeps a free list, the detached-thread
 * starter and the process-wide single instances. Threads are ordered with a Latch where one must
 * wait for another, and with waitUntil where the only sign of progress is a waiter count. EventLog
 * records the order in which threads passed marked points, so the sequence can be compared after
 * every thread is joined.
 */
#include "server/core/base/locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace locks_test {

namespace {

// A count-down latch: wait() returns once countDown() has been called `count`
// times.
class Latch {
public:
    // A count of zero or less is already done, so wait() returns at once.
    explicit Latch(int count) : m_count(count) {}
    void countDown() {
        std::lock_guard<std::mutex> hold(m_mutex);
        // The test is <= rather than ==, so extra countDown calls past zero keep the latch open
        // instead of closing it again; notify_all wakes every thread in wait().
        if (--m_count <= 0) {
            m_done.notify_all();
        }
    }
    void wait() {
        std::unique_lock<std::mutex> hold(m_mutex);
        // The predicate is checked again after each wake-up, so a spurious wake-up goes back to
        // waiting, and a countDown that ran before wait() lets it return without blocking.
        m_done.wait(hold, [this] { return m_count <= 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_count;
};

// Waits until `ready` holds; the lock's waiter counts change on other
// threads without a condition to wait on. ctest's time-out bounds a hang.
template <typename Ready>
void waitUntil(Ready ready) {
    // Yields on each round so the thread being waited for gets time to reach the lock and be
    // counted.
    while (!ready()) {
        std::this_thread::yield();
    }
}

// Events in the order threads recorded them.
class EventLog {
public:
    void add(const std::string& event) {
        // Several threads add events concurrently, so the mutex keeps push_back calls from
        // overlapping.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_events.push_back(event);
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Returns a copy made under the lock, so the caller compares a snapshot that no later add
        // can change.
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

TEST(RecursiveLock, OwnerReentersAndOthersEnterOnlyAfterLastUnlock) {
    CRecursiveLock lock;
    EventLog log;
    // Three holds by one thread: depth counts them, and the lock is free to other threads only
    // after three unlocks.
    lock.lock();
    lock.lock();
    lock.lock();
    EXPECT_EQ(lock.depth(), 3);

    // This thread blocks in lock() because the main thread still holds the lock.
    std::thread other([&] {
        lock.lock();
        log.add("other in");
        lock.unlock();
    });
    // The unlocks below must happen while the other thread is blocked, so the event order then
    // proves it entered only after the last one.
    waitUntil([&] { return lock.waiting() == 1; });

    lock.unlock();
    EXPECT_EQ(lock.depth(), 2);
    lock.unlock();
    EXPECT_EQ(lock.depth(), 1);
    EXPECT_EQ(lock.waiting(), 1);
    // Logged before the final unlock; the other thread can log only after it enters, so "third
    // unlock" must come first.
    log.add("third unlock");
    lock.unlock();
    // Joined before the log is read, so both events are recorded.
    other.join();

    EXPECT_EQ(log.events(), (std::vector<std::string>{"third unlock", "other in"}));
    EXPECT_EQ(lock.depth(), 0);
}

TEST(RecursiveLock, UnlockOfFreeLockChangesNothing) {
    CRecursiveLock lock;
    // An unlock at depth 0 leaves the depth at 0 rather than making it negative, and the lock
    // still works afterwards.
    lock.unlock();
    EXPECT_EQ(lock.depth(), 0);
    lock.lock();
    EXPECT_EQ(lock.depth(), 1);
    lock.unlock();
    EXPECT_EQ(lock.depth(), 0);
}

TEST(RecursiveLock, AnyThreadMayUnlock) {
    // Holders are not compared on unlock: a hold taken on one thread can be
    // given back by another.
    CRecursiveLock lock;
    lock.lock();
    // The hold taken by the main thread is given back on a new thread, and the depth falls to 0.
    std::thread([&] { lock.unlock(); }).join();
    EXPECT_EQ(lock.depth(), 0);
    // A fresh thread can then take and give back the lock, which shows it really was freed.
    std::thread([&] {
        lock.lock();
        lock.unlock();
    }).join();
}

TEST(RecursiveLock, WorksWithStandardGuards) {
    CRecursiveLock lock;
    {
        // lock() and unlock() meet the standard's BasicLockable requirements, so std::lock_guard
        // works, and the nested guard re-enters the lock.
        std::lock_guard<CRecursiveLock> outer(lock);
        std::lock_guard<CRecursiveLock> inner(lock);
        EXPECT_EQ(lock.depth(), 2);
    }
    // The guards are destroyed in reverse order, each giving back one hold.
    EXPECT_EQ(lock.depth(), 0);
}

TEST(RWLock, ReaderEntersPastWaitingWriterWhoEntersAfterAllReaders) {
    CRWLock lock;
    // readersIn reaches zero once both readers are inside; releaseReaders lets them leave
    // together.
    Latch readersIn(2);
    Latch releaseReaders(1);
    std::atomic<int> readersReleased{0};
    // -1 marks that the writer has not yet reached its critical section.
    std::atomic<int> releasedWhenWriterEntered{-1};

    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back([&] {
            // lockRead returns 1 when the read hold is taken.
            EXPECT_EQ(lock.lockRead(), 1);
            readersIn.countDown();
            releaseReaders.wait();
            readersReleased.fetch_add(1);
            lock.unlock();
        });
    }
    readersIn.wait();
    ASSERT_EQ(lock.readers(), 2);

    // The writer blocks while the readers hold the lock.
    std::thread writer([&] {
        EXPECT_EQ(lock.lockWrite(), 1);
        releasedWhenWriterEntered = readersReleased.load();
        EXPECT_EQ(lock.readers(), 0);
        lock.unlock();
    });
    waitUntil([&] { return lock.waiting() == 1; });

    // A third reader does not queue behind the waiting writer.
    EXPECT_EQ(lock.lockRead(), 1);
    EXPECT_EQ(lock.readers(), 3);
    EXPECT_FALSE(lock.writerHolds());
    EXPECT_EQ(lock.waiting(), 1);

    // Frees the first two readers; each bumps readersReleased before its unlock.
    releaseReaders.countDown();
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(lock.readers(), 1);
    EXPECT_FALSE(lock.writerHolds());
    // The main thread's reader counts itself as the third release before unlocking, so a writer
    // that entered only after every reader left sees 3.
    readersReleased.fetch_add(1);
    lock.unlock();
    writer.join();

    EXPECT_EQ(releasedWhenWriterEntered.load(), 3);
    EXPECT_EQ(lock.readers(), 0);
    EXPECT_FALSE(lock.writerHolds());
}

// A held write lock keeps all three readers out, and one unlock lets them all in.
TEST(RWLock, WriterExcludesReadersAndWakesThemAll) {
    CRWLock lock;
    lock.lockWrite();
    EXPECT_TRUE(lock.writerHolds());

    std::atomic<int> readersIn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            lock.lockRead();
            readersIn.fetch_add(1);
        });
    }
    // All three readers are counted as waiting, and none has got past lockRead.
    waitUntil([&] { return lock.waiting() == 3; });
    EXPECT_EQ(readersIn.load(), 0);

    lock.unlock();
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(readersIn.load(), 3);
    EXPECT_EQ(lock.readers(), 3);
    // Three read holds are given back from the main thread, though each was taken on a reader
    // thread.
    for (int i = 0; i < 3; ++i) {
        lock.unlock();
    }
    EXPECT_EQ(lock.readers(), 0);
}

TEST(RWLock, WritersExcludeEachOther) {
    CRWLock lock;
    // counter is not atomic: 4 threads times 10000 increments make 40000 only if no two increments
    // overlap.
    int counter = 0;  // guarded by the lock under test only
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                lock.lockWrite();
                ++counter;
                lock.unlock();
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(counter, 40000);
}

// A timed writer wait that gives up leaves the lock as it found it; one
// still waiting enters when the last reader leaves, and a free lock is taken
// at once.
TEST(RWLock, TimedWriterGivesUpLeavingTheLockOrEntersWhenFree) {
    CRWLock lock;
    lock.lockRead();
    // A reader holds the lock, so the timed write attempt gives up after about 20 ms; waiting()
    // back at 0 shows the attempt left no waiter behind.
    EXPECT_FALSE(lock.lockWriteFor(std::chrono::milliseconds(20)));
    EXPECT_EQ(lock.readers(), 1);
    EXPECT_FALSE(lock.writerHolds());
    EXPECT_EQ(lock.waiting(), 0);

    std::atomic<bool> entered{false};
    // The one-minute bound is far longer than the wait for the unlock, so the writer is expected
    // to enter.
    std::thread writer([&] { entered = lock.lockWriteFor(std::chrono::minutes(1)); });
    waitUntil([&] { return lock.waiting() == 1; });
    lock.unlock();
    writer.join();
    EXPECT_TRUE(entered.load());
    EXPECT_TRUE(lock.writerHolds());
    lock.unlock();

    // A zero wait still takes a free lock at once.
    EXPECT_TRUE(lock.lockWriteFor(std::chrono::milliseconds(0)));
    EXPECT_TRUE(lock.writerHolds());
    lock.unlock();
}

TEST(RWLock, UnlockOfFreeLockChangesNothing) {
    CRWLock lock;
    // An unlock of a lock that nobody holds changes neither count, and both modes still work
    // afterwards.
    lock.unlock();
    EXPECT_EQ(lock.readers(), 0);
    EXPECT_FALSE(lock.writerHolds());
    lock.lockWrite();
    lock.unlock();
    lock.lockRead();
    EXPECT_EQ(lock.readers(), 1);
    lock.unlock();
}

TEST(RWLockGuard, GivesBackWhatItTookAtScopeEnd) {
    CRWLock lock;
    {
        // The guard records which mode it took and gives back that hold when it is destroyed.
        CRWLockGuard guard(&lock);
        guard.lockWrite();
        EXPECT_TRUE(lock.writerHolds());
    }
    EXPECT_FALSE(lock.writerHolds());
    {
        CRWLockGuard guard(&lock);
        guard.lockRead();
        EXPECT_EQ(lock.readers(), 1);
    }
    EXPECT_EQ(lock.readers(), 0);
}

TEST(RWLockGuard, NullLockAndUnusedGuardDoNothing) {
    {
        // With a null lock, both of the guard's calls do nothing.
        CRWLockGuard guard(nullptr);
        guard.lockRead();
        guard.lockWrite();
    }
    CRWLock lock;
    lock.lockRead();  // somebody else's hold
    { CRWLockGuard unused(&lock); }
    EXPECT_EQ(lock.readers(), 1);
    lock.unlock();
}

TEST(NamedLockTable, ReleasedLockIsReusedForTheNextName) {
    CNamedLockTable table;
    // acquire gives back a lock that carries the name it was asked for.
    CRWLock* a = table.acquire("A");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name(), "A");
    // The last release drops the name but keeps the lock on the free list.
    table.release(a);
    EXPECT_EQ(table.namesHeld(), 0u);
    EXPECT_EQ(table.freeLocks(), 1u);

    // The free lock is reused and renamed instead of a new one being made.
    CRWLock* b = table.acquire("B");
    EXPECT_EQ(b, a);
    EXPECT_STREQ(b->name(), "B");
    EXPECT_EQ(table.freeLocks(), 0u);
    table.release(b);
}

TEST(NamedLockTable, NamesAreCaseSensitive) {
    CNamedLockTable table;
    CRWLock* upper = table.acquire("A");
    // "A" and "a" get separate entries.
    CRWLock* lower = table.acquire("a");
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(lower, nullptr);
    EXPECT_NE(upper, lower);
    EXPECT_EQ(table.namesHeld(), 2u);
    table.release(lower);
    table.release(upper);
}

TEST(NamedLockTable, NameStaysWhileAnyHolderRemains) {
    CNamedLockTable table;
    CRWLock* first = table.acquire("orders");
    // A second acquire of a name that is held gives the same lock and raises its use count to 2.
    CRWLock* second = table.acquire("orders");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->useCount(), 2);

    table.release(first);
    EXPECT_EQ(table.namesHeld(), 1u);
    // This acquire raises the count back to 2, so two releases follow before the name is gone.
    EXPECT_EQ(table.acquire("orders"), second);  // still the same entry
    table.release(second);
    table.release(second);
    EXPECT_EQ(table.namesHeld(), 0u);
    EXPECT_EQ(table.freeLocks(), 1u);
}

TEST(NamedLockTable, FreeListIsFirstInFirstOut) {
    CNamedLockTable table;
    CRWLock* x = table.acquire("x");
    CRWLock* y = table.acquire("y");
    // x is freed first and handed out first.
    table.release(x);
    table.release(y);
    EXPECT_EQ(table.acquire("p"), x);
    EXPECT_EQ(table.acquire("q"), y);
    EXPECT_EQ(table.freeLocks(), 0u);
}

TEST(NamedLockTable, ReleasingNullChangesNothing) {
    CNamedLockTable table;
    CRWLock* held = table.acquire("k");
    // A null release leaves the name, its count and the free list as they were.
    table.release(nullptr);
    EXPECT_EQ(table.namesHeld(), 1u);
    EXPECT_EQ(held->useCount(), 1);
    EXPECT_EQ(table.freeLocks(), 0u);
}

TEST(NamedLockTable, HoldersOfOneNameExcludeEachOther) {
    // The synchronized block: acquire, lock exclusive, run, unlock, release.
    CNamedLockTable table;
    int counter = 0;
    std::vector<std::thread> requests;
    for (int t = 0; t < 4; ++t) {
        requests.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // While any thread holds "counter", every acquire of it returns the same lock, so
                // the write lock orders all the increments.
                CRWLock* lock = table.acquire("counter");
                lock->lockWrite();
                ++counter;
                lock->unlock();
                table.release(lock);
            }
        });
    }
    for (auto& request : requests) {
        request.join();
    }
    EXPECT_EQ(counter, 8000);
    EXPECT_EQ(table.namesHeld(), 0u);
    // Never more locks than names held at one time.
    EXPECT_LE(table.freeLocks(), 1u);
}

// Has the void* (void*) shape that startDetachedThread takes, and counts down the Latch passed as
// its argument.
void* countDownLatch(void* argument) {
    static_cast<Latch*>(argument)->countDown();
    return nullptr;
}

TEST(DetachedThread, RunsItsFunctionAndFreesItsRecord) {
    // Compares against the count before the start, so records that are still live from elsewhere
    // do not matter.
    const int before = liveThreadStartRecords();
    Latch ran(1);
    const pthread_t id = startDetachedThread(countDownLatch, &ran);
    // The test treats a value-initialized id as meaning that no thread was started.
    EXPECT_NE(id, pthread_t{});
    ran.wait();
    // The record goes right after the function returns.
    waitUntil([&] { return liveThreadStartRecords() == before; });
    EXPECT_EQ(liveThreadStartRecords(), before);
}

TEST(DetachedThread, CurrentThreadIdIsTheStartedThreadsId) {
    struct Seen {
        Latch done{1};
        pthread_t id{};
    } seen;
    // mayRun holds the started thread back until the main thread has its id and has checked it.
    Latch mayRun(1);
    struct Args {
        Seen* seen;
        Latch* mayRun;
    } args{&seen, &mayRun};
    const pthread_t started = startDetachedThread(
        [](void* raw) -> void* {
            auto* a = static_cast<Args*>(raw);
            a->mayRun->wait();
            a->seen->id = currentThreadId();
            a->seen->done.countDown();
            return nullptr;
        },
        &args);
    ASSERT_NE(started, pthread_t{});
    mayRun.countDown();
    seen.done.wait();
    // The id read inside the started thread equals the one returned by the start, and the main
    // thread's own id differs from it.
    EXPECT_TRUE(pthread_equal(seen.id, started));
    EXPECT_FALSE(pthread_equal(currentThreadId(), started));
}

TEST(ProcessWideLocks, AreSingleInstances) {
    // Repeated calls give the same address, so every caller shares one object.
    EXPECT_EQ(&namedLockTable(), &namedLockTable());
    EXPECT_EQ(&sharedObjectRefLock(), &sharedObjectRefLock());
    EXPECT_EQ(&sharedObjectLock(), &sharedObjectLock());

    // The shared reference lock is recursive: two holds on one thread give depth 2.
    sharedObjectRefLock().lock();
    sharedObjectRefLock().lock();
    EXPECT_EQ(sharedObjectRefLock().depth(), 2);
    sharedObjectRefLock().unlock();
    sharedObjectRefLock().unlock();

    CRWLock* named = namedLockTable().acquire("process");
    ASSERT_NE(named, nullptr);
    namedLockTable().release(named);
}

}  // namespace

}  // namespace locks_test

/*
 * Checks the process-wide locks that createProcessLocks sets up: the named mutex globals, their
 * lookup by id through processMutex, the connectionFreeCondition used with connectionListMutex,
 * and the programDir text set by assignProgramDir. The fixture creates the locks before each of
 * its tests. Lock state is probed with try_lock from a second thread while the test thread holds a
 * mutex, so no result depends on how a mutex treats its own owner.
 */
#include "server/core/base/process_locks.h"

#include <gtest/gtest.h>

#include <iterator>
#include <mutex>
#include <string>
#include <thread>

namespace process_locks_test {

namespace {

class ProcessLocks : public ::testing::Test {
protected:
    // ASSERT in SetUp is fatal, so a failed creation stops the test before its body touches any
    // mutex.
    void SetUp() override { ASSERT_TRUE(createProcessLocks()); }
};

TEST_F(ProcessLocks, CreatingAgainChangesNothing) {
    // A held mutex must survive a second call: it is never initialised twice.
    std::lock_guard<ProcessMutex> hold(configMutex);
    EXPECT_TRUE(createProcessLocks());
    // The guard is still in scope here, so the second thread's try_lock must fail.
    std::thread([] { EXPECT_FALSE(configMutex.try_lock()); }).join();
}

TEST_F(ProcessLocks, NamesFollowTheTableOrder) {
    const struct {
        ProcessMutex* named;
        ProcessMutexId id;
        int position;  // 1-based, as initialised
    } table[] = {
        {&busyCountMutex, PM_BUSY_COUNT, 1},
        {&configMutex, PM_CONFIG, 2},
        {&fileMutex, PM_FILE, 3},
        {&connectionListMutex, PM_CONNECTION_LIST, 4},
        {&randomSeedMutex, PM_RANDOM_SEED, 5},
        {&hostLookupMutex, PM_HOST_LOOKUP, 6},
        {&clientStateMutex, PM_CLIENT_STATE, 7},
        {&spoolNameMutex, PM_SPOOL_NAME, 8},
        {&stoppingMutex, PM_STOPPING, 9},
        {&mailboxMutex, PM_MAILBOX, 10},
        {&iniMutex, PM_INI, 11},
        {&shellCommandMutex, PM_SHELL_COMMAND, 12},
        {&schedulerMutex, PM_SCHEDULER, 13},
        {&driverCacheMutex, PM_DRIVER_CACHE, 14},
        {&imageProbeMutex, PM_IMAGE_PROBE, 15},
        {&busyLevelMutex, PM_BUSY_LEVEL, 16},
        {&nativeCallbackMutex, PM_NATIVE_CALLBACK, 17},
        {&nativeLibraryMutex, PM_NATIVE_LIBRARY, 18},
        {&schemaUseMutex, PM_SCHEMA_USE, 19},
        {&mailPoolMutex, PM_MAIL_POOL, 20},
        {&mailQueueMutex, PM_MAIL_QUEUE, 21},
    };
    // A mutex id added without a row here makes the counts differ and fails the test.
    ASSERT_EQ(std::size(table), static_cast<size_t>(kProcessMutexCount));
    for (const auto& row : table) {
        // Ids are zero-based: position 1, busyCountMutex, is id 0.
        EXPECT_EQ(row.id, row.position - 1);
        EXPECT_EQ(row.named, &processMutex(row.id)) << row.position;
    }
}

TEST_F(ProcessLocks, EachMutexIsItsOwn) {
    // Holding one must not hold another.
    for (int held = 0; held < kProcessMutexCount; ++held) {
        std::lock_guard<ProcessMutex> hold(processMutex(static_cast<ProcessMutexId>(held)));
        // Every other mutex must be free. Each one taken is unlocked again, so the next round
        // starts with all of them free.
        std::thread([held] {
            for (int other = 0; other < kProcessMutexCount; ++other) {
                ProcessMutex& mutex = processMutex(static_cast<ProcessMutexId>(other));
                const bool got = mutex.try_lock();
                EXPECT_EQ(got, other != held) << held << " " << other;
                if (got) {
                    mutex.unlock();
                }
            }
        }).join();
    }
}

TEST_F(ProcessLocks, ConnectionFreeConditionWakesAWaiter) {
    bool connectionFree = false;  // guarded by connectionListMutex
    bool waiting = false;
    std::thread request([&] {
        std::unique_lock<ProcessMutex> hold(connectionListMutex);
        // This is set under the mutex, which the request gives up only inside wait. So when the
        // loop below holds the mutex and sees true, the request is already waiting and the signal
        // cannot be lost.
        waiting = true;
        // The flag is checked again after each wake-up, so a spurious wake-up just waits again.
        while (!connectionFree) {
            connectionFreeCondition.wait(connectionListMutex);
        }
    });
    // Give the connection back only once the request is about to wait.
    for (;;) {
        std::lock_guard<ProcessMutex> hold(connectionListMutex);
        if (waiting) {
            connectionFree = true;
            connectionFreeCondition.signal();
            break;
        }
    }
    // The join would block for good if the signal had been missed.
    request.join();
    EXPECT_TRUE(connectionFree);
}

TEST_F(ProcessLocks, WaitUntilAPassedDeadlineReportsTheTimeOut) {
    timespec past{};
    // One second and zero nanoseconds is a deadline already past, so waitUntil must report the
    // time-out rather than block. The mutex is held because waiting needs it.
    past.tv_sec = 1;
    std::lock_guard<ProcessMutex> hold(connectionListMutex);
    EXPECT_FALSE(connectionFreeCondition.waitUntil(connectionListMutex, past));
}

TEST(ProgramDir, HoldsUpTo1024Bytes) {
    ASSERT_TRUE(assignProgramDir("/opt/zarvel"));
    EXPECT_STREQ(programDir, "/opt/zarvel");

    // A text of exactly kProgramDirMax characters is still accepted.
    const std::string longest(kProgramDirMax, 'd');
    ASSERT_TRUE(assignProgramDir(longest.c_str()));
    EXPECT_EQ(std::string(programDir), longest);

    // Too long or missing: refused, the old text stays.
    ASSERT_TRUE(assignProgramDir("/opt/zarvel"));
    const std::string tooLong(kProgramDirMax + 1, 'd');
    EXPECT_FALSE(assignProgramDir(tooLong.c_str()));
    EXPECT_FALSE(assignProgramDir(nullptr));
    EXPECT_STREQ(programDir, "/opt/zarvel");

    ASSERT_TRUE(assignProgramDir(""));
    EXPECT_STREQ(programDir, "");
}

}  // namespace

}  // namespace process_locks_test

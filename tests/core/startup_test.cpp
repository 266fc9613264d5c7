// Start-up helpers that run in-process: the program directory, shell
// commands, the stop command's handling of the pid file, the busy count.

#include "server/core/startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/core/busy_count.h"
#include "server/core/base/process_locks.h"

namespace startup_test {

namespace {

// Runs the test body in a fresh temporary working directory.
class InTempDir : public ::testing::Test {
protected:
    // Changes into a new mkdtemp directory and records the previous working directory. TearDown
    // first changes back, then removes the tree and reports any removal error.
    void SetUp() override {
        ASSERT_TRUE(createProcessLocks());
        char pattern[] = "/tmp/zarv-start-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd_ = cwd;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
        std::error_code removeError;
        std::filesystem::remove_all(dir_, removeError);
        EXPECT_FALSE(removeError) << removeError.message();
    }

    std::string dir_;
    std::string oldCwd_;
};

// Relative names are joined to the working directory as written, without collapsing "." or "..".
// So "./zarvsvr" gives dir_ and "../bin/zarvsvr" gives dir_ + "/../bin". A bare name gives the
// working directory, and "/zarvsvr" gives "/".
TEST_F(InTempDir, ProgramDirFromArgv0) {
    struct Case {
        const char* argv0;
        std::string dir;
    } cases[] = {
        {"zarvsvr", dir_},
        {"./zarvsvr", dir_},
        {"./bin/zarvsvr", dir_ + "/bin"},
        {"bin/zarvsvr", dir_ + "/bin"},
        {"/opt/zarvel/zarvsvr", "/opt/zarvel"},
        {"/zarvsvr", "/"},
        {"../bin/zarvsvr", dir_ + "/../bin"},
        {".hidden/zarvsvr", dir_ + "/.hidden"},
    };
    for (const Case& c : cases) {
        setProgramDir(c.argv0);
        EXPECT_EQ(std::string(programDir), c.dir) << c.argv0;
    }
}

TEST(RunShellCommand, StatusOfTheShell) {
    ASSERT_TRUE(createProcessLocks());
    // A null command returns 1. Other results are wait statuses, read with WIFEXITED and
    // WEXITSTATUS.
    EXPECT_EQ(runShellCommand(nullptr), 1);
    int status = runShellCommand("exit 3");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    status = runShellCommand("/no/such/command/here");
    ASSERT_TRUE(WIFEXITED(status));
    // A command the shell cannot find must give exit status 127.
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

TEST(RunShellCommand, SignalStateIsPutBack) {
    ASSERT_TRUE(createProcessLocks());
    struct sigaction before {};
    sigaction(SIGINT, nullptr, &before);
    runShellCommand("true");
    struct sigaction after {};
    sigaction(SIGINT, nullptr, &after);
    // Running a command must leave SIGINT's handler as it was and SIGCHLD unblocked in the calling
    // thread.
    EXPECT_EQ(before.sa_handler, after.sa_handler);
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGCHLD));
}

// Two threads run programs that overlap: A starts, B starts, A ends, B ends.
// Each must block SIGCHLD in its own thread while its program runs and get
// its own mask back afterwards, whichever thread ends last.
TEST(RunShellCommand, OverlappingProgramsEachPutBackTheirOwnThreadsMask) {
    ASSERT_TRUE(createProcessLocks());
    // step orders the two threads: awaitStep blocks until step equals the value wanted, and
    // nextStep adds one and wakes every waiter.
    std::mutex stepMutex;
    std::condition_variable stepMoved;
    int step = 0;
    auto awaitStep = [&](int wanted) {
        std::unique_lock<std::mutex> lock(stepMutex);
        stepMoved.wait(lock, [&] { return step == wanted; });
    };
    auto nextStep = [&] {
        {
            std::lock_guard<std::mutex> lock(stepMutex);
            ++step;
        }
        stepMoved.notify_all();
    };
    struct Seen {
        int childBlockedWhileRunning = -1;
        int ownBlockedAfter = -1;
        int otherBlockedAfter = -1;
        int childBlockedAfter = -1;
    };
    // `own` is blocked in the thread beforehand, so the two masks differ.
    auto runProgramInThread = [&](int own, int other, int startAt, int endAt, Seen& seen) {
        sigset_t ownSet;
        sigemptyset(&ownSet);
        sigaddset(&ownSet, own);
        pthread_sigmask(SIG_BLOCK, &ownSet, nullptr);
        awaitStep(startAt);
        auto signals = std::make_unique<ChildProgramSignals>();
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        seen.childBlockedWhileRunning = sigismember(&mask, SIGCHLD);
        nextStep();
        awaitStep(endAt);
        signals.reset();
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        seen.ownBlockedAfter = sigismember(&mask, own);
        seen.otherBlockedAfter = sigismember(&mask, other);
        seen.childBlockedAfter = sigismember(&mask, SIGCHLD);
        nextStep();
    };
    Seen a, b;
    // Steps give the order: first creates at 0, second at 1, first destroys at 2, second at 3. So
    // the first thread restores its mask while the second's object still exists.
    std::thread first(runProgramInThread, SIGUSR1, SIGUSR2, 0, 2, std::ref(a));
    std::thread second(runProgramInThread, SIGUSR2, SIGUSR1, 1, 3, std::ref(b));
    first.join();
    second.join();
    // For both threads, SIGCHLD must be blocked while running and unblocked after. The thread's
    // own signal must stay blocked, and the other thread's must never appear.
    for (const Seen* seen : {&a, &b}) {
        SCOPED_TRACE(seen == &a ? "first to end" : "last to end");
        EXPECT_EQ(seen->childBlockedWhileRunning, 1);
        EXPECT_EQ(seen->ownBlockedAfter, 1);
        EXPECT_EQ(seen->otherBlockedAfter, 0);
        EXPECT_EQ(seen->childBlockedAfter, 0);
    }
}

// Points descriptor 2 at a tmpfile so stopServer's stderr text can be returned as a string. stderr
// is flushed before and after the swap so no buffered text lands in the wrong file.
std::string captureStopServer() {
    fflush(stderr);
    int saved = dup(2);
    FILE* capture = std::tmpfile();
    dup2(fileno(capture), 2);
    stopServer();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::rewind(capture);
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0)
        text.append(buffer, n);
    std::fclose(capture);
    return text;
}

// The pid file names a live process but nobody holds its lock. stopServer must report failing to
// kill it, leave it alive and still remove the file.
TEST_F(InTempDir, StopWithUnlockedPidFileSignalsNobody) {
    // A live process unrelated to any server: it must not be signalled.
    pid_t bystander = fork();
    if (bystander == 0) {
        // pause keeps the bystander alive until the SIGKILL at the end of the test.
        pause();
        _exit(0);
    }
    ASSERT_GT(bystander, 0);
    std::ofstream(kPidFileName) << bystander << "\n0\n-5\n";
    std::string err = captureStopServer();
    EXPECT_EQ(err,
              "Failed to kill process " + std::to_string(bystander) + "\nzarvserver stoppped\n");
    // Signal 0 only checks that the process exists; it must still be alive.
    EXPECT_EQ(kill(bystander, 0), 0) << "the bystander was signalled";
    EXPECT_NE(access(kPidFileName, F_OK), 0);
    kill(bystander, SIGKILL);
    waitpid(bystander, nullptr, 0);
}

TEST_F(InTempDir, StopSignalsTheProcessHoldingTheLock) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t server = fork();
    // The child takes an exclusive flock on the pid file and writes its pid. It then writes one
    // byte to the pipe, so the parent calls stopServer only once the lock is held.
    if (server == 0) {
        // Stands for a running server: holds the pid file's lock.
        int fd = open(kPidFileName, O_WRONLY | O_CREAT, 0644);
        flock(fd, LOCK_EX);
        char pidText[32];
        int n = std::snprintf(pidText, sizeof pidText, "%d\n", static_cast<int>(getpid()));
        if (write(fd, pidText, n) != n)
            _exit(2);
        if (write(ready[1], "r", 1) != 1)
            _exit(2);
        pause();
        _exit(0);
    }
    ASSERT_GT(server, 0);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(captureStopServer(), "zarvserver stoppped\n");
    int status = 0;
    ASSERT_EQ(waitpid(server, &status, 0), server);
    // The child must have died from SIGTERM, not exited on its own.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_NE(access(kPidFileName, F_OK), 0);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(InTempDir, StopWithoutPidFileDoesNothing) {
    // Without a pid file stopServer writes nothing to stderr.
    EXPECT_EQ(captureStopServer(), "");
}

TEST(BusyCount, CountsUpAndDown) {
    ASSERT_TRUE(createProcessLocks());
    int start = getBusyCount();
    incBusyCount();
    incBusyCount();
    EXPECT_EQ(getBusyCount(), start + 2);
    decBusyCount();
    decBusyCount();
    EXPECT_EQ(getBusyCount(), start);
    // isShuttingDown stays 0 because no gate has been closed in this process.
    EXPECT_EQ(isShuttingDown(), 0);
}

// The stop thread, holding busyCountMutex, lets requests go on while any is
// busy; once it finds none busy, a request that would start waits for good.
TEST(BusyCount, StopGateHoldsStartsBackOnlyWhenIdle) {
    ASSERT_TRUE(createProcessLocks());
    // While the busy count is above zero, closeBusyGateWhenIdle returns false and the gate stays
    // open, so incBusyCount on another thread returns at once.
    incBusyCount();
    busyCountMutex.lock();
    EXPECT_FALSE(closeBusyGateWhenIdle());
    busyCountMutex.unlock();
    std::thread start([] { incBusyCount(); });
    start.join();  // not held back
    decBusyCount();
    decBusyCount();

    // The closed gate stays closed: seen in a child, which then ends.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (getBusyCount() != 0)
            _exit(2);
        busyCountMutex.lock();
        if (!closeBusyGateWhenIdle())
            _exit(3);
        std::atomic<bool> started{false};
        // The detached thread's incBusyCount must stay blocked. If it returns within the 200 ms
        // the child exits with 4, and _exit does not wait for the thread.
        std::thread late([&started] {
            incBusyCount();
            started = true;
        });
        late.detach();
        usleep(200 * 1000);
        _exit(started ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: busy at the start, 3: gate not closed, 4: a start got through";
}

TEST(Identity, VersionTextsAndMachineSuffix) {
    EXPECT_STREQ(kVersionText, "5.0 Client-Server (zarvsvr)");
    EXPECT_STREQ(kCompileNumberText, "561");
    EXPECT_STREQ(kReleaseDateText, "2003.12.15 10:00 PM");
    EXPECT_STREQ(kOsNameText, "Linux");
    // buildMachineSuffix runs before machineSuffix is read. The suffix must be at least 3
    // characters, starting with " (" and ending with ")".
    buildMachineSuffix();
    const std::string& suffix = machineSuffix();
    ASSERT_GE(suffix.size(), 3u);
    EXPECT_EQ(suffix.substr(0, 2), " (");
    EXPECT_EQ(suffix.back(), ')');
}

}  // namespace

}  // namespace startup_test

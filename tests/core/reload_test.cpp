// Reloading the configuration while requests run, the cleanup thread and
// the orderly stop's counterpart SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "server/core/busy_count.h"
#include "server/wiring/cleanup.h"
#include "server/core/base/locks.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/reload.h"
#include "server/core/config_lifecycle.h"
#include "server/core/settings/config_file.h"
#include "server/core/settings/client_state_settings.h"
#include "server/core/settings/database_settings.h"
#include "server/core/startup.h"
#include "server/wiring/server_wiring.h"
#include "server/data/client_state.h"
#include "tests/support/recording_store.h"
#include "dbgate/db_gateway.h"
#include "tests/support/fakedb_kit.h"

namespace reload_test {

namespace {

// A store the cleanup thread may still use after its test has ended.
RecordingStore* volatile storeKeptForTheCleanupThread = nullptr;

class ReloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(createProcessLocks());
        connectCoreToSubsystems();
        char pattern[] = "/tmp/zarv-reload-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_TRUE(assignProgramDir(dir.c_str()));
        configFilePath = dir + "/zarvsvr.conf";
        serverDir.clear();
        write("[ODBC]\nSQLDataSource1=first\n[Log]\nLogLevel=3\nLogFilePath=" + dir + "\n");
        configurationReady = false;
        loadServerConfig(true);
        configurationReady = true;
        delete clientStateStore;
        clientStateStore = store = new RecordingStore;
    }
    void TearDown() override {
        freeServerConfig(true);
        clientStateStore = nullptr;
        delete store;
        setLogFilePath("");
        std::error_code removeError;
        std::filesystem::remove_all(dir, removeError);
        ASSERT_FALSE(removeError) << removeError.message();
    }
    void write(const std::string& content) { std::ofstream(dir + "/zarvsvr.conf") << content; }
    // A reload writes its report into the log folder the file names: the
    // test's own, not the working folder of the test run.
    std::string logSection() const { return "[Log]\nLogLevel=3\nLogFilePath=" + dir + "\n"; }
    bool hasDataSource(const char* name) {
        return databaseSettings.dataSources.find(name) != databaseSettings.dataSources.end();
    }
    std::string log() {
        std::ifstream in(dir + "/zarvel.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir;
    RecordingStore* store = nullptr;
};

TEST_F(ReloadTest, ReloadWaitsForTheOtherRequestThenLoadsTheNewFile) {
    // The new datasource is served by the fake driver, whose journal shows
    // when the reload's connection pass opened its pool.
    fakedb::Folder fake;
    std::string fixture = fake.fixture("second.fx", "");
    write("[ODBC]\nSQLDataSource1=first\nSQLDataSource2=second\nDriverDll2=" +
          fakedb::driverPath() + "\nDataBase2=" + fixture + "\n" + logSection());
    auto connects = [&] { return fake.journal("Connect ").size(); };
    incBusyCount();  // another request
    incBusyCount();  // the asking request
    std::thread asker([] { reloadWhenIdle(1); });
    // It waits while the other request runs.
    while (reloadWaiterCount() == 0)
        std::this_thread::yield();
    EXPECT_FALSE(hasDataSource("second"));
    EXPECT_EQ(connects(), 0u);
    decBusyCount();  // the other request ends
    asker.join();
    decBusyCount();
    EXPECT_TRUE(hasDataSource("second"));
    ASSERT_EQ(connects(), 1u);
    EXPECT_NE(fake.journal("Connect ")[0].find(fixture), std::string::npos);
    EXPECT_EQ(store->refreshes.load(), 1);
    EXPECT_TRUE(configurationReady);
    EXPECT_EQ(reloadWaiterCount(), 0);
}

TEST_F(ReloadTest, TwoRequestsReloadingAtOnceBothReturn) {
    write("[ODBC]\nSQLDataSource1=first\nSQLDataSource2=second\n" + logSection());
    incBusyCount();
    incBusyCount();
    std::thread one([] {
        reloadWhenIdle(1);
        decBusyCount();
    });
    std::thread two([] {
        reloadWhenIdle(1);
        decBusyCount();
    });
    one.join();
    two.join();
    EXPECT_EQ(getBusyCount(), 0);
    EXPECT_TRUE(hasDataSource("second"));
    EXPECT_EQ(store->refreshes.load(), 2);
}

TEST_F(ReloadTest, ASecondReloadWaitsUntilTheFirstReloadersRequestEnds) {
    // The reload clears the configuration to its defaults before it reads the
    // file, so the request that reloaded first must not run on while the
    // other one reloads.
    write("[ODBC]\nSQLDataSource1=first\nSQLDataSource2=second\n" + logSection());
    incBusyCount();
    incBusyCount();
    std::atomic<int> reloaded{0};
    std::atomic<bool> reloadedUnderTheFirst{false};
    auto request = [&] {
        reloadWhenIdle(1);
        if (reloaded.fetch_add(1) == 0) {
            int seen = store->refreshes.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            reloadedUnderTheFirst = store->refreshes.load() != seen;
        }
        decBusyCount();
    };
    // Both ask while another reload holds the configuration: past their
    // one-second retry each has seen the other waiting too, so both are
    // ready to reload when it ends.
    configMutex.lock();
    std::thread one(request), two(request);
    while (reloadWaiterCount() < 2)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    configMutex.unlock();
    one.join();
    two.join();
    EXPECT_FALSE(reloadedUnderTheFirst.load());
    EXPECT_EQ(store->refreshes.load(), 2);
    EXPECT_EQ(reloadWaiterCount(), 0);
}

// A store whose refresh, part of every reload, waits for the test's word.
struct HeldRefreshStore : RecordingStore {
    std::atomic<bool> inRefresh{false}, release{false};
    int refreshVars(const char* clientId, const char* sessionName) override {
        inRefresh = true;
        while (!release)
            std::this_thread::yield();
        return RecordingStore::refreshVars(clientId, sessionName);
    }
};

TEST_F(ReloadTest, ARequestStartingDuringAReloadWaitsForIt) {
    HeldRefreshStore held;
    clientStateStore = &held;
    incBusyCount();
    std::thread asker([] { reloadWhenIdle(1); });
    while (!held.inRefresh)
        std::this_thread::yield();
    std::atomic<bool> started{false};
    std::thread starter([&] {
        incBusyCount();
        started = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(started.load()) << "a request started while the configuration reloaded";
    held.release = true;
    asker.join();
    starter.join();
    EXPECT_TRUE(started.load());
    EXPECT_EQ(getBusyCount(), 2);
    decBusyCount();
    decBusyCount();
    clientStateStore = store;
}

TEST_F(ReloadTest, OtherThreadsLogAtTheLevelInForceUntilTheNewOneIsRead) {
    write("[Log]\nLogLevel=2\nLogAppend=1\nLogFilePath=" + dir + "\n");
    // The reload waits at its first read of the file while the test holds
    // the INI files' mutex: its defaults are in place, its keys not read.
    incBusyCount();
    iniMutex.lock();
    std::thread asker([] { reloadWhenIdle(1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(currentLogLevel(), 3);
    add_module_log(LOG_LEVEL_ERROR, "Test", "Error: written while the reload reads the file");
    iniMutex.unlock();
    asker.join();
    decBusyCount();
    EXPECT_EQ(currentLogLevel(), 2);
    EXPECT_NE(log().find("written while the reload reads the file"), std::string::npos) << log();
}

TEST_F(ReloadTest, AReloadNamesASpoolFolderThatIsMissing) {
    write("[SMTP]\nMailSpoolPath=" + dir + "/spool\n" + logSection());
    incBusyCount();
    reloadWhenIdle(1);
    decBusyCount();
    EXPECT_NE(log().find("Error: the spool folder " + dir +
                         "/spool ([SMTP] MailSpoolPath) does not exist"),
              std::string::npos)
        << log();
}

TEST_F(ReloadTest, ReloadIfIdleGivesUpWhileOthersRun) {
    incBusyCount();
    incBusyCount();
    EXPECT_EQ(reloadIfIdle(1), 0);
    decBusyCount();
    EXPECT_EQ(reloadIfIdle(1), 1);
    decBusyCount();
}

TEST_F(ReloadTest, MissingConfigurationFileKeepsTheOneInForce) {
    ASSERT_EQ(unlink((dir + "/zarvsvr.conf").c_str()), 0);
    incBusyCount();
    EXPECT_EQ(reloadWhenIdle(1), 1);
    decBusyCount();
    EXPECT_TRUE(hasDataSource("first"));
    EXPECT_TRUE(configurationReady);
}

TEST(CleanupCycle, WaitRule) {
    const struct {
        int cycle, wait;
    } cases[] = {{-5, 7200}, {-1, 7200}, {0, 0}, {5, 5}, {1800, 1800}};
    for (const auto& c : cases)
        EXPECT_EQ(cleanupWaitSeconds(c.cycle), c.wait) << c.cycle;
}

TEST_F(ReloadTest, CleanupThreadRunsTwiceWithinTheBoundedWait) {
    write("[ClientVar]\nCleanupCycle=5\n[Log]\nLogLevel=3\nLogFilePath=" + dir + "\n");
    incBusyCount();
    reloadWhenIdle(1);
    decBusyCount();
    ASSERT_EQ(clientStateSettings.CleanupCycle, 5);
    // The thread lives until the test program ends.
    ASSERT_NE(startDetachedThread(cleanupThread, nullptr), pthread_t());
    const char* finish = "Info: Finish the cleanup thread";
    auto finished = [&] {
        std::string text = log();
        size_t first = text.find(finish);
        return first != std::string::npos && text.find(finish, first + 1) != std::string::npos;
    };
    for (int waited = 0; waited < 300 && !finished(); ++waited)
        usleep(100 * 1000);  // at most 30 s
    std::string text = log();
    ASSERT_TRUE(finished()) << text;
    size_t activate = text.find("Info: Activate the cleanup thread");
    ASSERT_NE(activate, std::string::npos);
    EXPECT_LT(activate, text.find(finish));
    EXPECT_GE(store->cleanups.load(), 2);
    EXPECT_EQ(getBusyCount(), 0) << "each run gives its busy count back";
    // The thread cannot be stopped before the program ends and may be inside
    // a run when the test ends: the store it may still be calling stays
    // allocated (and reachable, so it is no leak) for the program's life.
    storeKeptForTheCleanupThread = store;
    clientStateStore = nullptr;
    store = nullptr;
}

// SIGTERM ends the server at once with status 0 and takes the started
// gateway child with it (forked in a temporary folder, where it listens).
TEST(SigtermDeathTest, KillsTheGatewayChildAndExitsWithZero) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    char folder[] = "/tmp/zarv-sigterm-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    EXPECT_EXIT(
        {
            // The gateway child inherits the pipe's write end and holds it
            // until it dies.
            if (chdir(folder) != 0)
                _exit(6);
            if (startDbGateway(&gatewayPid) <= 0)
                _exit(3);
            raise(SIGTERM);
            for (;;)
                pause();
        },
        ::testing::ExitedWithCode(0), "");
    close(pipeEnds[1]);
    // End of file once the child is gone: every write end is closed.
    char byte;
    EXPECT_EQ(read(pipeEnds[0], &byte, 1), 0);
    close(pipeEnds[0]);
    std::error_code removeError;
    std::filesystem::remove_all(folder, removeError);
    EXPECT_FALSE(removeError) << removeError.message();
}

}  // namespace

}  // namespace reload_test

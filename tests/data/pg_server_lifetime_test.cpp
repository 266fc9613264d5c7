// A pg test killed by its time-out (ctest ends it with SIGKILL, which it
// cannot catch) must not leave its PostgreSQL server running. The test
// starts this program again, running only the holder case below: it starts
// the server from a thread that ends at once, says the postmaster's id and
// waits to be killed. Once it is, the postmaster must end too.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/pg_cluster.h"

namespace {

namespace fs = std::filesystem;

const char kReportVariable[] = "ZARV_PG_HOLDER_REPORT";
// Safety nets against a holder or a server that never comes or never goes,
// long enough for a sanitized build on a loaded machine; not measurements.
const auto kStartLimit = std::chrono::seconds(120);
const auto kEndLimit = std::chrono::seconds(60);

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Running, and not a zombie waiting for whoever inherited it.
bool alive(pid_t pid) {
    std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

template <typename Condition>
bool waitUntil(Condition condition, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(PgServerLifetime, AKilledTestTakesItsServerWithIt) {
    char pattern[] = "pg-holder-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string report = fs::absolute(pattern).string() + "/postmaster";
    pid_t holder = fork();
    if (holder == 0) {
        setenv(kReportVariable, report.c_str(), 1);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        execl(self.c_str(), self.c_str(),
              "--gtest_filter=PgServerHolder.StartsAServerFromAShortLivedThreadAndWaits",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(holder, 0);
    pid_t postmaster = 0;
    std::string folder;
    bool reported = waitUntil(
        [&] {
            std::istringstream text(readAll(report));
            if (text >> postmaster >> folder)
                return true;
            postmaster = 0;
            return waitpid(holder, nullptr, WNOHANG) == holder;
        },
        kStartLimit);
    if (postmaster <= 0) {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        FAIL() << "the holder never reported its server (its output is above)";
    }
    ASSERT_TRUE(reported);
    EXPECT_TRUE(alive(postmaster));

    ASSERT_EQ(kill(holder, SIGKILL), 0);
    ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
    bool ended = waitUntil([&] { return !alive(postmaster); }, kEndLimit);
    if (!ended)
        kill(postmaster, SIGQUIT);
    EXPECT_TRUE(ended) << "postgres " << postmaster << " outlived its killed test";
    // The killed holder could not remove its server's folder.
    if (folder.rfind("/var/tmp/zarv-pg-", 0) == 0)
        fs::remove_all(folder);
    fs::remove_all(pattern);
}

TEST(PgServerHolder, StartsAServerFromAShortLivedThreadAndWaits) {
    const char* report = std::getenv(kReportVariable);
    if (report == nullptr)
        GTEST_SKIP() << "run by PgServerLifetime.AKilledTestTakesItsServerWithIt";
    const zarvtest::PgServer* server = nullptr;
    std::string why;
    std::thread([&] { server = zarvtest::pgServer(&why); }).join();
    ASSERT_NE(server, nullptr) << why;
    // The postmaster's id heads its pid file, in the server's folder beside
    // the socket folder.
    std::string folder = fs::path(server->socketDir).parent_path().string();
    std::string pid = readAll(folder + "/data/postmaster.pid");
    pid = pid.substr(0, pid.find('\n'));
    std::ofstream(std::string(report) + ".part") << pid << "\n" << folder << "\n";
    fs::rename(std::string(report) + ".part", report);
    for (;;)
        pause();
}

}  // namespace

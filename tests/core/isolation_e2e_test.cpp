// The isolation every end-to-end test runs in (tests/support/run_isolated.sh):
// two launches at the same moment, each in its own namespaces, both start a
// daemon on the fixed socket /tmp/zarvclient.sock and the fixed port 6018,
// both answer, and each socket is a file of its own private /tmp.
//
// The test starts two copies of this program through the isolating wrapper,
// each running only the twin case below; they meet through a folder of the
// build tree, the one place both can see.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/core_e2e_kit.h"
#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/test_paths.h"

namespace isolation_e2e_test {

namespace {

namespace fs = std::filesystem;

const char kMeetVariable[] = "ZARV_ISOLATION_MEET";
// Long enough for a slow sanitizer build to start two daemons; a safety net
// against a twin that never comes, not a measurement.
const auto kMeetLimit = std::chrono::seconds(60);

bool isolated() {
    const char* flag = std::getenv("ZARV_E2E_ISOLATE");
    return flag && std::string(flag) == "1";
}

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One twin: this program again, isolated, running only the twin case.
pid_t startTwin(const std::string& meet) {
    pid_t child = fork();
    if (child == 0) {
        setenv(kMeetVariable, meet.c_str(), 1);
        setenv("ZARV_E2E_ISOLATE", "1", 1);
        std::string wrapper = zarvtest::sourceDir() + "/tests/support/run_isolated.sh";
        std::string self = fs::read_symlink("/proc/self/exe").string();
        execl(wrapper.c_str(), wrapper.c_str(), self.c_str(),
              "--gtest_filter=E2eIsolationTwin.HoldsTheFixedSocketWhileTheOtherDoes",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

TEST(E2eIsolation, TwoLaunchesAtOnceEachWithItsOwnSocket) {
    if (!isolated())
        GTEST_SKIP() << "no namespaces here: the e2e tests run one at a time under a lock";
    char pattern[] = "isolation-meet-XXXXXX";  // in ctest's working folder, not /tmp
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string meet = fs::absolute(pattern).string();

    pid_t twins[] = {startTwin(meet), startTwin(meet)};
    for (pid_t twin : twins) {
        int status = 0;
        ASSERT_EQ(waitpid(twin, &status, 0), twin);
        EXPECT_EQ(zarvtest::exitCodeOf(status), 0) << "a twin failed; its output is above";
    }
    // Each twin wrote the device and inode of the socket it served on: two
    // different files, in two different /tmp file systems.
    std::set<std::string> sockets;
    for (const std::string& name : entriesOf(meet))
        sockets.insert(readAll(meet + "/" + name));
    EXPECT_EQ(sockets.size(), 2u);
    if (!::testing::Test::HasFailure())
        fs::remove_all(meet);
}

TEST(E2eIsolationTwin, HoldsTheFixedSocketWhileTheOtherDoes) {
    const char* meet = std::getenv(kMeetVariable);
    if (!meet)
        GTEST_SKIP() << "run by E2eIsolation.TwoLaunchesAtOnceEachWithItsOwnSocket";
    zarvtest::ServerLauncher server;
    START_OR_FAIL(server);

    struct stat socket {};
    ASSERT_EQ(stat(zarvtest::kFrontEndSocket, &socket), 0);
    std::ofstream(std::string(meet) + "/" + std::to_string(getpid()))
        << socket.st_dev << ":" << socket.st_ino;

    auto limit = std::chrono::steady_clock::now() + kMeetLimit;
    while (entriesOf(meet).size() < 2 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(entriesOf(meet).size(), 2u) << "the other launch never came up";

    // Both daemons are up now; this one still answers on the fixed socket
    // and port, and only its own server folder is in its /tmp.
    zarvtest::FeClient overSocket;
    ASSERT_TRUE(overSocket.connectUnix());
    EXPECT_TRUE(overSocket.exchange(zarvtest::simpleRequest()).ended);
    zarvtest::FeClient overPort;
    ASSERT_TRUE(overPort.connectTcp());
    EXPECT_TRUE(overPort.exchange(zarvtest::simpleRequest()).ended);
    int serverFolders = 0;
    for (const std::string& name : entriesOf("/tmp"))
        serverFolders += name.rfind("zarvtest-", 0) == 0;
    EXPECT_EQ(serverFolders, 1);
}

}  // namespace

}  // namespace isolation_e2e_test

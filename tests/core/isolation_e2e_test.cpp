// The isolation every end-to-end test runs in (zarv_isolate, from
// tests/support/isolate): two launches at the same moment, each in its own
// namespaces, both start a daemon on the fixed socket /tmp/zarvclient.sock
// and the fixed port 6018, both answer, and each socket is a file of its own
// private /tmp.
//
// The test starts two copies of this program through the launcher, each
// running only the twin case below; they meet through a folder of the build
// tree, the one place both can see.
//
// Then what the launcher gives back of a test: its exit status as a shell
// would report it, its private /tmp kept when it fails, and a clear status
// when it cannot run the test at all.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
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

// A new folder in ctest's working folder, the build tree, as /tmp is the
// test's own: "" when it cannot be made.
std::string makeWorkFolder(std::string pattern) {
    pattern += "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return "";
    return fs::absolute(pattern).string();
}

std::string launcherPath() {
    return zarvtest::binDir() + "/zarv_isolate";
}

// One twin: this program again, isolated, running only the twin case.
pid_t startTwin(const std::string& meet) {
    pid_t child = fork();
    if (child == 0) {
        setenv(kMeetVariable, meet.c_str(), 1);
        setenv("ZARV_E2E_ISOLATE", "1", 1);
        std::string wrapper = launcherPath();
        std::string self = fs::read_symlink("/proc/self/exe").string();
        // The build as ctest keeps it visible, for a build under /tmp.
        std::string build = zarvtest::binDir() + "/..";
        execl(wrapper.c_str(), wrapper.c_str(), "--keep", build.c_str(), self.c_str(),
              "--gtest_filter=E2eIsolationTwin.HoldsTheFixedSocketWhileTheOtherDoes",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

TEST(E2eIsolation, TwoLaunchesAtOnceEachWithItsOwnSocket) {
    if (!isolated())
        GTEST_SKIP() << "no namespaces here: the e2e tests run one at a time under a lock";
    const std::string meet = makeWorkFolder("isolation-meet");
    ASSERT_NE(meet, "");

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
    // Each twin is the same process id in its own process namespace: the
    // file gets a name of its own.
    std::string mine = std::string(meet) + "/twin-XXXXXX";
    int fd = mkstemp(mine.data());
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(mine) << socket.st_dev << ":" << socket.st_ino;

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

struct LaunchCase {
    const char* what;
    bool isolate;                      // ZARV_E2E_ISOLATE=1
    bool refuseNamespaces;             // the launcher runs without CAP_SYS_ADMIN
    std::vector<std::string> command;  // the test
    int status;                        // the launcher's exit status
    const char* kept;                  // a file of the test's /tmp kept, or none kept
    const char* message;               // in the launcher's error output, or none at all
};

const LaunchCase kLaunches[] = {
    {"a passing test keeps nothing",
     true,
     false,
     {"sh", "-c", "echo note > /tmp/note"},
     0,
     nullptr,
     nullptr},
    // Pipes made before and after the rest, so that one comes first in
    // whatever order the folder lists.
    {"a failing test keeps its /tmp, past the pipes in it (a server's socket)",
     true,
     false,
     {"sh", "-c",
      "mkfifo /tmp/pipe1 && mkdir /tmp/server && mkfifo /tmp/server/pipe1 && "
      "echo started > /tmp/server/log && mkfifo /tmp/server/pipe2 /tmp/pipe2 && exit 3"},
     3,
     "server/log",
     "the private /tmp of this test is kept in "},
    {"a failing test with nothing in its /tmp keeps nothing",
     true,
     false,
     {"sh", "-c", "exit 4"},
     4,
     nullptr,
     nullptr},
    {"a test ended by a signal gives 128 + the signal",
     true,
     false,
     {"sh", "-c", "echo note > /tmp/note; kill -KILL $$"},
     128 + SIGKILL,
     "note",
     "the private /tmp of this test is kept in "},
    {"a test that is not there",
     true,
     false,
     {"/nonexistent/zarv-test"},
     127,
     nullptr,
     "cannot run /nonexistent/zarv-test: No such file or directory"},
    {"a test that cannot be run",
     true,
     false,
     {"/dev/null"},
     126,
     nullptr,
     "cannot run /dev/null: Permission denied"},
    {"namespaces refused",
     true,
     true,
     {"true"},
     125,
     nullptr,
     "cannot make a mount, a network and a process namespace: Operation not permitted"},
    // Unisolated the test runs as the launcher itself (the pid it writes),
    // and the shared /tmp is never copied.
    {"without isolation a failing test runs in the launcher's place",
     false,
     false,
     {"sh", "-c", "echo $$ > pid; exit 5"},
     5,
     nullptr,
     nullptr},
};

// Runs the launcher on the case's test in `folder`, its error output into
// folder/stderr. Returns the launcher's pid and sets its wait status.
pid_t launch(const LaunchCase& c, const std::string& folder, int& status) {
    std::string program = launcherPath();
    std::vector<char*> argv{program.data()};
    std::vector<std::string> command = c.command;
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int errors = open((folder + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(folder.c_str()) != 0 || errors < 0 || dup2(errors, 2) < 0)
            _exit(120);
        setenv("ZARV_E2E_ISOLATE", c.isolate ? "1" : "0", 1);
        // As root: the capability is gone from the launcher on exec.
        if (c.refuseNamespaces && prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0) != 0)
            _exit(121);
        execv(argv[0], argv.data());
        _exit(122);
    }
    status = -1;
    waitpid(child, &status, 0);
    return child;
}

TEST(E2eIsolationLaunch, StatusAndKeptTmpOfATest) {
    if (!isolated())
        GTEST_SKIP() << "no namespaces here: the e2e tests run one at a time under a lock";
    const std::string root = makeWorkFolder("isolation-launch");
    ASSERT_NE(root, "");
    int n = 0;
    for (const LaunchCase& c : kLaunches) {
        SCOPED_TRACE(c.what);
        const std::string folder = root + "/" + std::to_string(n++);
        ASSERT_TRUE(fs::create_directory(folder));
        int status = 0;
        pid_t pid = launch(c, folder, status);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);

        const std::string kept = folder + "/e2e-kept/" + std::to_string(pid);
        const std::string errors = readAll(folder + "/stderr");
        if (c.kept) {
            EXPECT_TRUE(fs::is_regular_file(kept + "/" + c.kept)) << kept;
            EXPECT_NE(errors.find(kept), std::string::npos) << errors;
        } else {
            EXPECT_FALSE(fs::exists(folder + "/e2e-kept"));
        }
        if (c.message) {
            EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        } else {
            EXPECT_EQ(errors, "");
        }
        if (!c.isolate) {
            EXPECT_EQ(readAll(folder + "/pid"), std::to_string(pid) + "\n");
        }
    }
    if (!::testing::Test::HasFailure())
        fs::remove_all(root);
}

// The processes whose arguments are exactly `argv`, but for zombies; the
// launcher's namespaces are nested in this test's, so their processes show
// in its /proc.
// A file of /proc/<pid>/, or "" when the process ended meanwhile: a read of
// a process that has just ended fails with ESRCH, which an ifstream turns
// into an exception.
std::string readProcFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(fd);
    return got < 0 ? "" : text;
}

std::vector<pid_t> processesRunning(const std::vector<std::string>& argv) {
    std::string wanted;
    for (const std::string& word : argv)
        wanted += word + '\0';
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = readProcFile(entry.path().string() + "/stat");
        size_t end = stat.rfind(')');
        bool zombie = end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z';
        if (!zombie && readProcFile(entry.path().string() + "/cmdline") == wanted)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// A safety net for a slow machine, not a measurement.
const auto kEndLimit = std::chrono::seconds(60);

bool noneLeftOf(const std::vector<std::string>& argv) {
    auto limit = std::chrono::steady_clock::now() + kEndLimit;
    while (!processesRunning(argv).empty()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// What a test starts (servers, peers) ends with it: when the test ends, and
// when ctest's time-out kills the launcher while the test runs.
TEST(E2eIsolationLaunch, WhatATestStartsEndsWithIt) {
    if (!isolated())
        GTEST_SKIP() << "no namespaces here: the e2e tests run one at a time under a lock";
    const std::string root = makeWorkFolder("isolation-ends");
    ASSERT_NE(root, "");
    const std::vector<std::string> server = {"sleep", "7531"};
    LaunchCase leaves = {"", true, false, {"sh", "-c", "sleep 7531 & exit 0"}, 0, nullptr, nullptr};
    int status = 0;
    launch(leaves, root, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<pid_t> left = processesRunning(server);
    EXPECT_TRUE(left.empty()) << "a server outlived its test";

    const std::vector<std::string> background = {"sleep", "7532"};
    const std::vector<std::string> test = {"sleep", "7533"};
    pid_t launcher = fork();
    if (launcher == 0) {
        if (chdir(root.c_str()) != 0)
            _exit(120);
        setenv("ZARV_E2E_ISOLATE", "1", 1);
        std::string program = launcherPath();
        execl(program.c_str(), program.c_str(), "sh", "-c",
              "sleep 7532 & echo started > started; exec sleep 7533", static_cast<char*>(nullptr));
        _exit(122);
    }
    ASSERT_GT(launcher, 0);
    auto limit = std::chrono::steady_clock::now() + kEndLimit;
    while (!fs::exists(root + "/started") && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(root + "/started"));
    ASSERT_EQ(kill(launcher, SIGKILL), 0);
    ASSERT_EQ(waitpid(launcher, &status, 0), launcher);
    bool ended = noneLeftOf(background) && noneLeftOf(test);
    EXPECT_TRUE(ended) << "the test or its server outlived its killed launcher";
    for (const auto& argv : {background, test}) {
        for (pid_t pid : processesRunning(argv))
            left.push_back(pid);
    }
    for (pid_t pid : left)
        kill(pid, SIGKILL);
    if (!::testing::Test::HasFailure())
        fs::remove_all(root);
}

// A checkout and build under /tmp (a clone made there): the test's program,
// its working folder and a folder given with --keep stay visible at their
// paths in the private /tmp, and the test's own files there still are its
// own. From this test's point of view its private /tmp is the machine's.
TEST(E2eIsolationLaunch, ATestUnderTmpSeesTheFoldersItRunsFrom) {
    if (!isolated())
        GTEST_SKIP() << "no namespaces here: the e2e tests run one at a time under a lock";
    char pattern[] = "/tmp/zarv-clone-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string clone = pattern;
    const std::string source = clone + "/source";
    const std::string build = clone + "/build";
    ASSERT_TRUE(fs::create_directories(source + "/data"));
    ASSERT_TRUE(fs::create_directories(build + "/tests"));
    std::ofstream(source + "/data/input") << "from the source folder\n";
    const std::string script = build + "/tests/run.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                             "cat "
                          << source
                          << "/data/input > seen || exit 10\n"
                             "echo mine > /tmp/note\n"
                             "ls /tmp > tmp-listing\n"
                             "exit 3\n";
    fs::permissions(script, fs::perms::owner_all);

    pid_t child = fork();
    if (child == 0) {
        int errors = open((build + "/tests/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir((build + "/tests").c_str()) != 0 || errors < 0 || dup2(errors, 2) < 0)
            _exit(120);
        setenv("ZARV_E2E_ISOLATE", "1", 1);
        std::string program = launcherPath();
        execl(program.c_str(), program.c_str(), "--keep", source.c_str(), script.c_str(),
              static_cast<char*>(nullptr));
        _exit(122);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << readAll(build + "/tests/stderr");
    EXPECT_EQ(readAll(build + "/tests/seen"), "from the source folder\n");
    // Only the way to the folders it runs from, and its own note.
    EXPECT_EQ(readAll(build + "/tests/tmp-listing"), "note\nzarv-clone-" + clone.substr(16) + "\n");
    EXPECT_FALSE(fs::exists("/tmp/note"));
    // The failing test's /tmp is kept without the clone bound into it.
    const std::string kept = build + "/tests/e2e-kept/" + std::to_string(child);
    EXPECT_EQ(readAll(kept + "/note"), "mine\n");
    EXPECT_FALSE(fs::exists(kept + "/zarv-clone-" + clone.substr(16) + "/source/data"));
    if (!::testing::Test::HasFailure())
        fs::remove_all(clone);
}

}  // namespace

}  // namespace isolation_e2e_test

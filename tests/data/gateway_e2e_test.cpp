// The gateway child of a real zarvsvr in a test folder, the fake driver
// linked there as "./zarv_mysql.so": its socket, its configuration, its
// processes, and the protocol on "./zarvdbgate.sock".
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/data/gate_kit.h"
#include "tests/support/fakedb_kit.h"
#include "tests/support/server_launcher.h"
#include "tests/support/test_waits.h"

namespace gateway_e2e_test {

namespace {

using zarvtest::eventually;
using Packets = std::vector<std::string>;

// Parent id and state of a process from /proc; false when it is gone.
// Read with plain calls: a process that ends between the open and the read
// makes the read fail with ESRCH, which a stream would throw.
bool processStat(pid_t pid, pid_t* parent, char* state) {
    // The fields after the last ')' are the state and then the parent id. rfind is used because
    // the command name inside the parentheses may itself hold ')' or spaces.
    int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[1024];
    ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    // n <= 0 covers the ESRCH failure of a process that ended after the open.
    if (n <= 0)
        return false;
    std::string text(buffer, static_cast<size_t>(n));
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    // close + 2 skips the ')' and the space after it.
    std::istringstream rest(text.substr(close + 2));
    long ppid = 0;
    rest >> *state >> ppid;
    *parent = static_cast<pid_t>(ppid);
    return true;
}

// The processes whose parent is `pid`, with their states.
std::vector<std::pair<pid_t, char>> childrenOf(pid_t pid) {
    std::vector<std::pair<pid_t, char>> out;
    DIR* proc = opendir("/proc");
    // Non-numeric entries give 0 from atoi and are skipped. Zombies are included, with state 'Z',
    // and callers filter them out.
    while (dirent* entry = readdir(proc)) {
        pid_t candidate = static_cast<pid_t>(std::atoi(entry->d_name));
        pid_t parent = 0;
        char state = '?';
        if (candidate > 0 && processStat(candidate, &parent, &state) && parent == pid)
            out.push_back({candidate, state});
    }
    closedir(proc);
    return out;
}

bool alive(pid_t pid) {
    pid_t parent = 0;
    char state = '?';
    // A zombie counts as gone: it has ended but has not yet been collected.
    return processStat(pid, &parent, &state) && state != 'Z';
}

class GatewayProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.setConfig("Log", "LogLevel", "0");
        fixture_ = fake_.fixture("g.fx",
                                 "dbms FakeSQL\n"
                                 "result SELECT 1\ncolumns one:4:4\nrow 1\nend\n");
    }
    // Links a driver of build/lib into the folder under that name.
    void link(const std::string& variant, const std::string& name) {
        // Any existing file or link of that name is removed first, because symlink fails when the
        // name already exists.
        unlink(server_.path(name).c_str());
        ASSERT_EQ(symlink(fakedb::driverPath(variant).c_str(), server_.path(name).c_str()), 0);
    }
    // Waits in three steps: the server starts, a live gateway child appears, and the socket file
    // exists and accepts a connection. Tests may connect once this returns.
    void start() {
        std::string why;
        ASSERT_TRUE(server_.start(&why)) << why;
        ASSERT_TRUE(eventually([&] { return gateway() > 0; }));
        ASSERT_TRUE(
            eventually([&] { return access(socketPath().c_str(), F_OK) == 0 && connectable(); }));
    }
    std::string socketPath() const { return server_.path("zarvdbgate.sock"); }
    bool connectable() {
        gate_kit::RawClient probe;
        // A throwaway client, dropped at once; success means the gateway is accepting.
        return probe.connectUnix(socketPath());
    }
    // The gateway child: the daemon's child that listens.
    pid_t gateway() {
        // The first child of the daemon that is not a zombie, or 0 while there is none.
        for (auto& child : childrenOf(server_.daemonPid()))
            if (child.second != 'Z')
                return child.first;
        return 0;
    }
    void connect(gate_kit::RawClient& client) { ASSERT_TRUE(client.connectUnix(socketPath())); }

    fakedb::Folder fake_;
    zarvtest::ServerLauncher server_;
    std::string fixture_;
};

TEST_F(GatewayProcessTest, TheSocketIsTheServerAccountsAloneAndReplacesAStaleFile) {
    link("zarv_fakedb", "zarv_mysql.so");
    // A regular file open to everyone sits where the socket goes, so the checks below show that
    // the gateway replaced it.
    std::ofstream(socketPath()) << "stale";
    chmod(socketPath().c_str(), 0666);
    start();
    struct stat info {};
    ASSERT_EQ(lstat(socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Only the owner may read and write the socket.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, getuid());

    // The gateway holds no descriptor of the server's pid file.
    pid_t child = gateway();
    std::string fdDir = "/proc/" + std::to_string(child) + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    ASSERT_NE(fds, nullptr);
    while (dirent* entry = readdir(fds)) {
        // target starts empty, so an entry whose readlink fails, such as "." or "..", compares as
        // an empty string.
        char target[4096] = "";
        ssize_t n = readlink((fdDir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n > 0)
            target[n] = '\0';
        EXPECT_EQ(std::string(target).find("zarvel.pid"), std::string::npos) << target;
    }
    closedir(fds);

    // A server killed outright takes its gateway along, and the folder
    // starts again.
    kill(server_.daemonPid(), SIGKILL);
    EXPECT_TRUE(eventually([&] { return !alive(child); }));
    server_.waitExit();
    std::string why;
    ASSERT_TRUE(server_.start(&why)) << why;
}

TEST_F(GatewayProcessTest, CommandsOnTheSocket) {
    link("zarv_fakedb", "zarv_mysql.so");
    start();
    gate_kit::RawClient client;
    connect(client);
    // The same command table as the in-process session tests, now over the gateway child's unix
    // socket.
    EXPECT_EQ(client.connect("NoSuchDbms", fixture_),
              (Packets{"-1", "Failed to locate the implementation interface"}));
    EXPECT_EQ(client.ask({"1014"}, 2), (Packets{"-1", "No open connection"}));
    EXPECT_EQ(client.ask({"1004"}, 1), Packets{"0"});
    EXPECT_EQ(client.ask({"1005", "1"}, 1), Packets{"0"});
    client.send({"999"});
    EXPECT_EQ(client.ask({"1002"}, 1), Packets{"0"});
    EXPECT_EQ(client.ask({"1002"}, 1), Packets{"0"});
    EXPECT_EQ(client.connect("mysql", fixture_), Packets{"0"});
    EXPECT_EQ(client.ask({"1006"}, 1), Packets{"1"});
    EXPECT_EQ(client.ask({"1008", "1", "SELECT 1"}, 1), Packets{"0"});
    EXPECT_EQ(client.ask({"1010", "1"}, 2), (Packets{"1", "1"}));
}

TEST_F(GatewayProcessTest, HostileLengthsEndOnlyThatStream) {
    link("zarv_fakedb", "zarv_mysql.so");
    start();
    for (const std::string& header :
         {std::string("\xFF\xFF\xFF\xFF", 4), std::string("\x00\x00\xC0\x12", 4)}) {
        gate_kit::RawClient client;
        connect(client);
        client.sendRaw(header);
        EXPECT_EQ(client.read(), "<closed>");
    }
    gate_kit::RawClient next;
    connect(next);
    EXPECT_EQ(next.connect("MySQL", fixture_), Packets{"0"});
}

TEST_F(GatewayProcessTest, ConfigurationRows) {
    struct Case {
        const char* name;
        const char* conf;  // null: no file
        bool pgsqlLinked;
        Packets found, missing;
    };
    // "Postgres" served by the fake driver connects to the fixture; served
    // by zarv_pgsql it fails on the fixture path as a database.
    const Case cases[] = {
        {"no file", nullptr, true, {"MySQL"}, {"mSQL", "Fake1"}},
        {"row 2 without its path",
         "[DbDrivers]\nDBMS1=Fake1\nDllPath1=./zarv_fakedb.so\nDBMS2=Fake2\n",
         true,
         {"Fake1"},
         {"Fake2"}},
        {"a built-in row stays",
         "[DbDrivers]\nDBMS1=Postgres\nDllPath1=./zarv_fakedb.so\n",
         true,
         {},
         {}},
        {"a missing built-in is replaced",
         "[DbDrivers]\nDBMS1=Postgres\nDllPath1=./zarv_fakedb.so\n",
         false,
         {"Postgres"},
         {}},
    };
    // Each case gets its own server folder, with the fake driver linked as both zarv_mysql.so and
    // zarv_fakedb.so.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zarvtest::ServerLauncher server;
        server.setConfig("Log", "LogLevel", "0");
        unlink(server.path("zarv_mysql.so").c_str());
        ASSERT_EQ(symlink(fakedb::driverPath().c_str(), server.path("zarv_mysql.so").c_str()), 0);
        // EEXIST is accepted because zarv_fakedb.so may already be in the folder.
        ASSERT_EQ(
            symlink(fakedb::driverPath().c_str(), server.path("zarv_fakedb.so").c_str()) == 0 ||
                errno == EEXIST,
            true);
        // With zarv_pgsql.so unlinked, the built-in Postgres is missing, so the configuration row
        // for Postgres can take its place.
        if (!c.pgsqlLinked)
            unlink(server.path("zarv_pgsql.so").c_str());
        if (c.conf != nullptr)
            std::ofstream(server.path("zarvdbgate.conf")) << c.conf;
        std::string why;
        ASSERT_TRUE(server.start(&why)) << why;
        std::string socket = server.path("zarvdbgate.sock");
        gate_kit::RawClient probe;
        // Polls until the gateway accepts; this one client then runs every connect of the case.
        ASSERT_TRUE(eventually([&] { return probe.connectUnix(socket); }));
        for (const std::string& dbms : c.found)
            EXPECT_EQ(probe.connect(dbms, fixture_), Packets{"0"}) << dbms;
        for (const std::string& dbms : c.missing)
            EXPECT_EQ(probe.connect(dbms, fixture_),
                      (Packets{"-1", "Failed to locate the implementation interface"}))
                << dbms;
        // The built-in stays, so Postgres is found but fails on the fixture. Any error text other
        // than the lookup failure shows this.
        if (c.pgsqlLinked && c.conf != nullptr &&
            std::string(c.conf).find("Postgres") != std::string::npos) {
            Packets reply = probe.connect("Postgres", fixture_);
            ASSERT_EQ(reply.size(), 2u);
            EXPECT_EQ(reply[0], "-1");
            EXPECT_NE(reply[1], "Failed to locate the implementation interface");
        }
    }
}

TEST_F(GatewayProcessTest, OneProcessPerStreamAndNoZombies) {
    link("zarv_fakedb", "zarv_mysql.so");
    start();
    gate_kit::RawClient first, second;
    connect(first);
    ASSERT_EQ(first.connect("MySQL", fixture_), Packets{"0"});
    connect(second);
    ASSERT_EQ(second.connect("MySQL", fixture_), Packets{"0"});
    pid_t gw = gateway();
    // Each stream gets its own child of the gateway; both are up once two children show.
    ASSERT_TRUE(eventually([&] { return childrenOf(gw).size() == 2; }));
    // The newest connection process serves `second`: killing it ends that
    // stream only.
    auto streams = childrenOf(gw);
    pid_t victim = std::max(streams[0].first, streams[1].first);
    kill(victim, SIGKILL);
    EXPECT_EQ(second.read(), "<closed>");
    // The other stream keeps its connection and still answers.
    EXPECT_EQ(first.ask({"1014"}, 2), (Packets{"0", "FakeSQL"}));
    // Collected: no zombie is left under the gateway.
    EXPECT_TRUE(eventually([&] { return childrenOf(gw).size() == 1; }));
    for (auto& child : childrenOf(gw))
        EXPECT_NE(child.second, 'Z');
}

TEST_F(GatewayProcessTest, EveryWayOfStoppingTakesTheGatewayAlong) {
    link("zarv_fakedb", "zarv_mysql.so");
    // The fixture's folder is started three times, once for each way of stopping, and each round
    // checks the gateway that it started.
    for (const char* how : {"stop command", "SIGTERM", "__STOP"}) {
        SCOPED_TRACE(how);
        start();
        pid_t child = gateway();
        gate_kit::RawClient client;
        connect(client);
        ASSERT_EQ(client.connect("MySQL", fixture_), Packets{"0"});
        int status = 0;
        if (std::string(how) == "stop command") {
            // stopCommand and stopOrderly report the exit status. After SIGTERM, the daemon is
            // collected with waitExit instead.
            ASSERT_TRUE(server_.stopCommand(&status));
        } else if (std::string(how) == "SIGTERM") {
            kill(server_.daemonPid(), SIGTERM);
            EXPECT_TRUE(eventually([&] { return !alive(child); }));
            server_.waitExit();
        } else {
            ASSERT_TRUE(server_.stopOrderly(&status));
        }
        EXPECT_TRUE(eventually([&] { return !alive(child); }));
        // The client's stream closes with the gateway.
        EXPECT_EQ(client.read(), "<closed>");
    }
}

}  // namespace

}  // namespace gateway_e2e_test

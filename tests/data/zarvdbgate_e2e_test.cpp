// zarvdbgate on Linux, started from a test folder that holds the program,
// "zarvdbgate.ini" and the fake driver as "zarv_odbc.so": what it offers,
// whom it serves, what it logs, and its stop.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/data/gate_kit.h"
#include "tests/support/fakedb_kit.h"
#include "tests/support/test_paths.h"

namespace zarvdbgate_e2e_test {

namespace {

using Packets = std::vector<std::string>;
// writeIni and connectFrom share this one port, so a gate left running would block the next test;
// TearDown kills it.
constexpr int kPort = 18989;

class ZarvDbGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The program is linked into the fake folder; its log is still read from that folder
        // though start moves the working directory to "/".
        ASSERT_EQ(symlink((zarvtest::binDir() + "/zarvdbgate").c_str(), path("zarvdbgate").c_str()),
                  0);
        // The fixture's single row holds a 5000-character cell, which the first test expects back
        // whole through the gate.
        fixture_ = fake_.fixture("g.fx", "dbms GateDB\nresult SELECT long\ncolumns t:-1:0\nrow " +
                                             std::string(5000, 'w') + "\nend\n");
    }
    void TearDown() override {
        // SIGKILL and waitpid end and reap a gate a test left running; tests that stop it
        // themselves set pid_ to 0 first.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string path(const std::string& name) const { return fake_.dir() + "/" + name; }
    // Linking under the name zarv_odbc.so is what lets the gate start; one test leaves it out to
    // see the start fail.
    void linkOdbc(const std::string& variant = "zarv_fakedb") {
        ASSERT_EQ(symlink(fakedb::driverPath(variant).c_str(), path("zarv_odbc.so").c_str()), 0);
    }
    void writeIni(const std::string& extra = "") {
        // Extra text lands after the Port line, inside [Main] unless it opens a section of its
        // own.
        fake_.fixture("zarvdbgate.ini", "[Main]\nPort=" + std::to_string(kPort) + "\n" + extra);
    }
    std::string log() const {
        std::ifstream in(path("zarvdbgate.log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }
    // Starts the program from another working directory and waits for the
    // line that ends its start.
    void start(const std::string& awaited = "Info: ZarvDbGate started and waits for requests") {
        pid_ = fork();
        if (pid_ == 0) {
            // The child sends its stderr to a file in the folder, not to the test's output.
            int err = open(path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            if (chdir("/") != 0)
                _exit(126);
            std::string program = path("zarvdbgate");
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
        // A hang guard of about a minute: a loaded machine may take seconds
        // to start the program.
        for (int i = 0; i < 6000 && !logHas(awaited); ++i)
            usleep(10000);
        ASSERT_TRUE(logHas(awaited)) << log();
    }
    // A TCP stream to the gate from that local address; -1 when refused.
    int connectFrom(const char* local) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, local, &from.sin_addr);
        bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kPort);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(s);
            return -1;
        }
        return s;
    }

    fakedb::Folder fake_;
    std::string fixture_;
    pid_t pid_ = 0;
};

TEST_F(ZarvDbGateTest, OffersOdbcOnItsPortAndLogsInItsFormat) {
    linkOdbc();
    writeIni();
    start();
    // The regex pins the log line's layout: a timestamp, a run of spaces, then the message.
    EXPECT_TRUE(std::regex_search(
        log(), std::regex("(^|\n)[0-9]{3}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:         "
                          "ZarvelDB Info: ZarvDbGate started and waits for requests\n")))
        << log();
    EXPECT_TRUE(
        logHas("ZarvelDB Info: ZarvDbGate accepts clients from 127.0.0.1 (set [Main] "
               "AllowedClients in zarvdbgate.ini to admit other hosts)"));
    gate_kit::RawClient client(connectFrom("127.0.0.1"));
    ASSERT_GE(client.socket(), 0);
    // An unknown DBMS name is answered with -1 and a message; the same stream then connects as
    // odbc, matched without regard to case, as "ODBC" later shows.
    EXPECT_EQ(client.connect("MySQL", fixture_),
              (Packets{"-1", "Failed to locate the implementation interface"}));
    EXPECT_EQ(client.connect("odbc", fixture_), Packets{"0"});
    ASSERT_EQ(client.ask({"1006"}, 1), Packets{"1"});
    ASSERT_EQ(client.ask({"1008", "1", "SELECT long"}, 1), Packets{"0"});
    // The long cell arrives as one packet of all 5000 characters.
    EXPECT_EQ(client.ask({"1010", "1"}, 2), (Packets{"1", std::string(5000, 'w')}));

    // SIGTERM is the service host's STOP.
    kill(pid_, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = 0;
    // A clean stop exits with status 0 after reporting the stop-pending and stopped states.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(logHas("reports SERVICE_STOP_PENDING, checkpoint 1"));
    EXPECT_TRUE(logHas("reports SERVICE_STOPPED"));
}

TEST_F(ZarvDbGateTest, WithoutTheOdbcDriverNothingListens) {
    writeIni();
    start("Error: zarv_odbc.dll can not be found. Service can not start");
    EXPECT_EQ(connectFrom("127.0.0.1"), -1);
    EXPECT_FALSE(logHas("waits for requests"));
}

TEST_F(ZarvDbGateTest, OnlyAllowedClientsAreServed) {
    linkOdbc();
    writeIni();
    start();
    gate_kit::RawClient stranger(connectFrom("127.0.0.2"));
    ASSERT_GE(stranger.socket(), 0);
    // The stranger's TCP connection is accepted, then closed without a reply.
    EXPECT_EQ(stranger.read(), "<closed>");
    // The refusal may be logged after the close is seen, so the log is polled again.
    for (int i = 0; i < 6000 && !logHas("refused client"); ++i)
        usleep(10000);
    EXPECT_TRUE(logHas("Error: ZarvDbGate refused client 127.0.0.2"));

    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
    writeIni("AllowedClients=127.0.0.1, 127.0.0.2\n");
    // Truncating the log makes start wait for the new run's line instead of finding the old one at
    // once.
    std::ofstream(path("zarvdbgate.log"), std::ios::trunc);
    start();
    // The listed addresses are logged joined by a bare comma, the space dropped.
    EXPECT_TRUE(logHas("Info: ZarvDbGate accepts clients from 127.0.0.1,127.0.0.2\n"));
    gate_kit::RawClient admitted(connectFrom("127.0.0.2"));
    ASSERT_GE(admitted.socket(), 0);
    EXPECT_EQ(admitted.connect("ODBC", fixture_), Packets{"0"});
}

TEST_F(ZarvDbGateTest, AnIniRowDoesNotReplaceOdbc) {
    linkOdbc();
    ASSERT_EQ(
        symlink(fakedb::driverPath("zarv_fakedb_minimal").c_str(), path("minimal.so").c_str()), 0);
    writeIni("[DbDrivers]\nDBMS1=odbc\nDllPath1=" + path("minimal.so") +
             "\nDBMS2=Other\nDllPath2=" + path("minimal.so") + "\n");
    start();
    gate_kit::RawClient client(connectFrom("127.0.0.1"));
    // Though an ini row maps odbc to the minimal driver, "ODBC" still reaches the linked full
    // fake, which answers 1014.
    EXPECT_EQ(client.connect("ODBC", fixture_), Packets{"0"});
    // The full fake answers 1014; the minimal one has no GetDBMSName.
    EXPECT_EQ(client.ask({"1014"}, 2), (Packets{"0", "GateDB"}));
    EXPECT_EQ(client.connect("Other", fixture_), Packets{"0"});
    // Other is served by the minimal driver, whose missing GetDBMSName turns 1014 into -1 and a
    // message.
    EXPECT_EQ(client.ask({"1014"}, 2), (Packets{"-1", "Can not figure out DBMS Name"}));
}

}  // namespace

}  // namespace zarvdbgate_e2e_test

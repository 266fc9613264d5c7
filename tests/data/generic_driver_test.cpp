// zarv_generic against a gateway served in this process (the fake driver
// registered as "MySQL", its variant without GetDBMSName as "Min"): where
// it connects, what it sends, and how it fails.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dbgate/db_gate_session.h"
#include "server/core/base/process_locks.h"
#include "server/data/driver_loader.h"
#include "tests/data/gate_kit.h"
#include "tests/support/fakedb_kit.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_paths.h"

namespace generic_driver_test {

namespace {

using Lines = std::vector<std::string>;

class GenericDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(createProcessLocks());
        int multi = 0;
        ASSERT_EQ(
            getDbDriver((zarvtest::binDir() + "/../lib/zarv_generic.so").c_str(), driver_, multi),
            1);
        EXPECT_EQ(multi, 1);
        clearGatewayDrivers();
        ASSERT_EQ(registerGatewayDriver("MySQL", fakedb::driverPath().c_str()), 1);
        ASSERT_EQ(registerGatewayDriver("Min", fakedb::driverPath("zarv_fakedb_minimal").c_str()),
                  1);
        fixture_ = fake_.fixture("g.fx",
                                 "result SELECT two\ncolumns a:12:10 b:12:10\n"
                                 "row x|\\N\nrow yy|z\nend\n"
                                 "result SELECT one\ncolumns n:12:10\ngenerate 150\nend\n"
                                 "result SELECT three\nwide 3\ngenerate 150\nend\n"
                                 "result SELECT failing\nwide 2\ngenerate 200\nend\n"
                                 "fetch_error 90 SELECT failing\n"
                                 "fail execute always SELECT bad\n");
        // The unix socket is found in the working directory.
        ASSERT_NE(getcwd(savedDir_, sizeof savedDir_), nullptr);
        ASSERT_EQ(chdir(fake_.dir().c_str()), 0);
        gateway_ = std::make_unique<gate_kit::InProcessGateway>(fake_.dir());
    }
    void TearDown() override {
        gateway_.reset();
        clearGatewayDrivers();
        EXPECT_EQ(chdir(savedDir_), 0);
    }

    // A handle set to the gate port, connected to that DBMS (1 or 0).
    void* handle(int port, const char* host = "localhost") {
        void* h = driver_->AllocConnect();
        driver_->SetConnectGateHost(h, host, port);
        driver_->SetDataSourceName(h, "ds");
        return h;
    }
    int connect(void* h, const char* dbms = "MySQL") {
        return driver_->Connect(h, "dbhost", 5432, dbms, "user", "secret", fixture_.c_str());
    }

    fakedb::Folder fake_;
    std::string fixture_;
    DbDriverTable* driver_ = nullptr;
    std::unique_ptr<gate_kit::InProcessGateway> gateway_;
    char savedDir_[PATH_MAX];
};

TEST_F(GenericDriverTest, PortZeroUsesTheSocketOfTheWorkingDirectoryAndFetchesRows) {
    void* h = handle(0);
    ASSERT_EQ(connect(h), 1) << driver_->GetErrorMsg(h, nullptr);
    void* s = driver_->AllocStatement(h);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(driver_->ExecuteSQL(s, "SELECT two"), 1);
    ASSERT_EQ(driver_->ResultFieldNum(s), 2);
    char* name = nullptr;
    int type = 0, size = 0;
    ASSERT_EQ(driver_->FieldInfo(s, 2, &name, &type, &size), 1);
    EXPECT_STREQ(name, "b");
    EXPECT_EQ(driver_->FieldInfo(s, 3, &name, &type, &size), 0);

    // fixed = 0 for the first column, a fixed buffer of 1 byte for the second.
    char fixedBuffer[2] = "";
    char* values[2] = {nullptr, fixedBuffer};
    int sizes[2] = {0, 1};
    int lengths[2] = {-1, -1};
    short fixed[2] = {0, 1};
    ASSERT_EQ(driver_->ResultFetchRow(s, values, sizes, lengths, fixed), 1);
    EXPECT_STREQ(values[0], "x");
    EXPECT_EQ(lengths[0], 1);
    EXPECT_STREQ(values[1], "");  // the NULL
    EXPECT_EQ(lengths[1], 0);
    ASSERT_EQ(driver_->ResultFetchRow(s, values, sizes, lengths, fixed), 1);
    EXPECT_STREQ(values[0], "yy");
    EXPECT_STREQ(values[1], "z");
    EXPECT_EQ(driver_->ResultFetchRow(s, values, sizes, lengths, fixed), 0);
    driverMemDealloc(values[0]);
    EXPECT_EQ(driver_->FreeStatement(s), 1);
    EXPECT_EQ(driver_->FreeConnect(h), 1);
    // The gateway got the connection's arguments and an empty DBMS name.
    Lines connects = fake_.journal("Connect");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_NE(connects[0].find(" dbhost 5432  user * "), std::string::npos) << connects[0];
}

// TCP_NODELAY of this process's TCP connection to the port: 1 set, 0 not,
// -1 no such connection. (The driver keeps its socket to itself.)
int noDelayOfConnectionTo(int port) {
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
            peer.sin_family != AF_INET || ntohs(peer.sin_port) != port)
            continue;
        int noDelay = 0;
        length = sizeof noDelay;
        if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) != 0)
            continue;
        return noDelay != 0 ? 1 : 0;
    }
    return -1;
}

// Each request waits for its reply, so no write may wait for the gateway's
// acknowledgement of the one before.
TEST_F(GenericDriverTest, AnotherPortGoesOverTcpToTheGateHostSendingEachWriteAtOnce) {
    void* h = handle(gateway_->port(), "localhost");
    EXPECT_EQ(connect(h), 1) << driver_->GetErrorMsg(h, nullptr);
    EXPECT_EQ(noDelayOfConnectionTo(gateway_->port()), 1);
    EXPECT_EQ(driver_->FreeConnect(h), 1);
}

TEST_F(GenericDriverTest, PortsOutOfRangeAndAMissingGatewayFailWithAText) {
    struct Case {
        int port;
        const char* text;
    } cases[] = {{-1, "Invalid database gateway port -1"},
                 {70000, "Invalid database gateway port 70000"}};
    for (const Case& c : cases) {
        void* h = handle(c.port);
        EXPECT_EQ(connect(h), 0);
        EXPECT_STREQ(driver_->GetErrorMsg(h, nullptr), c.text);
        driver_->FreeConnect(h);
    }
    gateway_->stop();
    void* h = handle(0);
    EXPECT_EQ(connect(h), 0);
    EXPECT_STREQ(driver_->GetErrorMsg(h, nullptr), "Cannot connect to the database gateway");
    EXPECT_EQ(driver_->BeginTransact(h), 0);
    driver_->FreeConnect(h);
}

TEST_F(GenericDriverTest, TransactionsSendTheCommitFlag) {
    void* h = handle(0);
    ASSERT_EQ(connect(h), 1);
    EXPECT_EQ(driver_->BeginTransact(h), 1);
    EXPECT_EQ(driver_->EndTransact(h, 0), 1);
    EXPECT_EQ(driver_->EndTransact(h, 1), 1);
    Lines ends = fake_.journal("EndTransact");
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].substr(ends[0].rfind(' ')), " 0");
    EXPECT_EQ(ends[1].substr(ends[1].rfind(' ')), " 1");
    driver_->FreeConnect(h);
}

TEST_F(GenericDriverTest, ErrorRepliesKeepTheStreamInStep) {
    void* h = handle(0);
    ASSERT_EQ(connect(h, "Min"), 1);
    char name[64] = "unchanged";
    EXPECT_EQ(driver_->GetDBMSName(h, name, sizeof name), 0);
    EXPECT_STREQ(driver_->GetErrorMsg(h, nullptr), "Can not figure out DBMS Name");
    EXPECT_EQ(driver_->BeginTransact(h), 1);
    void* s = driver_->AllocStatement(h);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(driver_->ExecuteSQL(s, "SELECT bad"), 0);
    EXPECT_STREQ(driver_->GetErrorMsg(h, s), "statement failed: SELECT bad");
    EXPECT_EQ(driver_->DirectExecuteSQL(h, "UPDATE t SET a = 1"), 1);
    driver_->FreeStatement(s);
    driver_->FreeConnect(h);

    void* refused = handle(0);
    EXPECT_EQ(connect(refused, "NoSuchDbms"), 0);
    EXPECT_STREQ(driver_->GetErrorMsg(refused, nullptr),
                 "Failed to locate the implementation interface");
    driver_->FreeConnect(refused);
}

// The next row of a statement as "r<row>c1..." with its cells joined by
// '|', "<end>" when none is left, "<failed>" when the fetch failed.
std::string fetchCells(DbDriverTable& d, void* s) {
    int count = d.ResultFieldNum(s);
    std::vector<char*> values(static_cast<size_t>(count), nullptr);
    std::vector<int> sizes(values.size(), 0), lengths(values.size(), 0);
    std::vector<short> fixed(values.size(), 0);
    int fetched = d.ResultFetchRow(s, values.data(), sizes.data(), lengths.data(), fixed.data());
    std::string row = fetched > 0 ? "" : fetched == 0 ? "<end>" : "<failed>";
    for (char* value : values) {
        if (fetched > 0)
            row += (row.empty() ? "" : "|") + std::string(value);
        driverMemDealloc(value);
    }
    return row;
}

std::string generatedRow(int row, int columns) {
    std::string text;
    for (int c = 1; c <= columns; ++c)
        text += (c > 1 ? "|r" : "r") + std::to_string(row) + "c" + std::to_string(c);
    return text;
}

// Two statements read in turn on one connection, a skip among fetches, a
// statement freed before its last row, and a failing fetch each get the
// rows and answers that are theirs, and the stream stays in step for what
// follows.
TEST_F(GenericDriverTest, StatementsReadInTurnGetTheirOwnRowsAndTheStreamStaysInStep) {
    DbDriverTable& d = *driver_;
    void* h = handle(0);
    ASSERT_EQ(connect(h), 1);
    void* one = d.AllocStatement(h);
    void* three = d.AllocStatement(h);
    ASSERT_EQ(d.ExecuteSQL(one, "SELECT one"), 1);
    ASSERT_EQ(d.ExecuteSQL(three, "SELECT three"), 1);
    int nextOne = 1, nextThree = 1;
    // Turns of 1, 2, 3 ... 12 rows each, so a turn ends inside a batch.
    for (int turn = 1; turn <= 12; ++turn) {
        for (int k = 0; k < turn; ++k, ++nextOne)
            ASSERT_EQ(fetchCells(d, one), generatedRow(nextOne, 1)) << "turn " << turn;
        for (int k = 0; k < 13 - turn; ++k, ++nextThree)
            ASSERT_EQ(fetchCells(d, three), generatedRow(nextThree, 3)) << "turn " << turn;
    }
    EXPECT_EQ(d.ResultSkipRow(one), 1);
    ++nextOne;
    EXPECT_EQ(fetchCells(d, one), generatedRow(nextOne++, 1));
    EXPECT_EQ(d.FreeStatement(three), 1);  // 78 of its 150 rows read
    EXPECT_EQ(d.DirectExecuteSQL(h, "UPDATE t SET a = 1"), 1);
    for (; nextOne <= 150; ++nextOne)
        ASSERT_EQ(fetchCells(d, one), generatedRow(nextOne, 1));
    EXPECT_EQ(fetchCells(d, one), "<end>");
    EXPECT_EQ(fetchCells(d, one), "<end>");
    EXPECT_EQ(d.ResultSkipRow(one), 0);
    EXPECT_EQ(d.FreeStatement(one), 1);

    void* failing = d.AllocStatement(h);
    ASSERT_EQ(d.ExecuteSQL(failing, "SELECT failing"), 1);
    for (int row = 1; row < 90; ++row)
        ASSERT_EQ(fetchCells(d, failing), generatedRow(row, 2));
    EXPECT_EQ(fetchCells(d, failing), "<failed>");
    EXPECT_STREQ(d.GetErrorMsg(h, failing), "fetch failed at row 90");
    EXPECT_EQ(d.FreeStatement(failing), 1);

    void* two = d.AllocStatement(h);
    ASSERT_EQ(d.ExecuteSQL(two, "SELECT two"), 1);
    EXPECT_EQ(fetchCells(d, two), "x|");
    EXPECT_EQ(fetchCells(d, two), "yy|z");
    EXPECT_EQ(fetchCells(d, two), "<end>");
    EXPECT_EQ(d.FreeStatement(two), 1);
    EXPECT_EQ(d.FreeConnect(h), 1);
}

// The argument packets that follow each command code of the driver.
int argumentsOf(int code) {
    switch (code) {
        case 1001:
            return 7;
        case 1003:
        case 1005:
        case 1007:
        case 1009:
        case 1010:
        case 1011:
            return 1;
        case 1008:
        case 1012:
        case 1013:
            return 2;
        default:
            return 0;
    }
}

// A gateway on a TCP port of its own that serves one driver connection: it
// takes each command whole, hands it to a session, and relays the session's
// replies back as they come. A driver that sends one command and reads its
// whole reply before the next is waiting for that reply when a command has
// been taken, so nothing more can have arrived then; whatever has counts as
// a command sent early.
class OneCommandAtATimeGateway {
public:
    OneCommandAtATimeGateway() {
        listener_ = zarvtest::listenLoopback(0, &port_);
        EXPECT_GE(listener_, 0);
        served_ = std::thread([this] { serve(); });
    }
    ~OneCommandAtATimeGateway() {
        ::shutdown(listener_, SHUT_RDWR);
        finish();
        ::close(listener_);
    }

    // Waits until the driver's stream has ended; the counts are final then.
    void finish() {
        if (served_.joinable())
            served_.join();
    }

    int port() const { return port_; }
    // The commands taken, the fetch commands (1010) among them, and those
    // that arrived before the reply to the one before was sent.
    int commands() const { return commands_; }
    int fetches() const { return fetches_; }
    int early() const { return early_; }

private:
    void serve() {
        int stream = ::accept(listener_, nullptr, nullptr);
        if (stream < 0)
            return;
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        std::thread session([fd = ends[1]] {
            serveGatewayConnection(fd);
            ::close(fd);
        });
        std::thread replies([from = ends[0], to = stream] {
            char block[4096];
            ssize_t n;
            while ((n = ::read(from, block, sizeof block)) > 0)
                if (::write(to, block, static_cast<size_t>(n)) != n)
                    return;
        });
        gate_kit::RawClient driver(stream);
        gate_kit::RawClient gateway(ends[0]);
        try {
            for (;;) {
                GatePacket code;
                driver.Get_Reply(code);
                std::vector<std::string> packets{std::string(code.text(), code.length)};
                for (int i = argumentsOf(code.number()); i > 0; --i) {
                    GatePacket argument;
                    driver.Get_Reply(argument);
                    packets.emplace_back(argument.text(), argument.length);
                }
                ++commands_;
                fetches_ += code.number() == 1010 ? 1 : 0;
                pollfd waiting{stream, POLLIN, 0};
                if (driver.inputBuffered() || ::poll(&waiting, 1, 0) > 0)
                    ++early_;
                gateway.send(packets);
            }
        } catch (const CSocketException&) {
        }
        // The session sees the end of its stream and ends, and with it the
        // replies relayed.
        ::shutdown(ends[0], SHUT_WR);
        session.join();
        replies.join();
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread served_;
    std::atomic<int> commands_{0};
    std::atomic<int> fetches_{0};
    std::atomic<int> early_{0};
};

// However the rows are read, the driver never sends a command before it
// has read the whole reply to the one before, and asks for no row it is not
// asked for.
TEST_F(GenericDriverTest, SendsOneCommandAtATimeAndFetchesOnlyTheRowsAskedFor) {
    DbDriverTable& d = *driver_;
    auto gateway = std::make_unique<OneCommandAtATimeGateway>();
    void* h = handle(gateway->port());
    ASSERT_EQ(connect(h), 1) << d.GetErrorMsg(h, nullptr);
    void* one = d.AllocStatement(h);
    void* three = d.AllocStatement(h);
    ASSERT_EQ(d.ExecuteSQL(one, "SELECT one"), 1);
    ASSERT_EQ(d.ExecuteSQL(three, "SELECT three"), 1);
    for (int row = 1; row <= 20; ++row) {
        ASSERT_EQ(fetchCells(d, one), generatedRow(row, 1));
        ASSERT_EQ(fetchCells(d, three), generatedRow(row, 3));
    }
    EXPECT_EQ(d.ResultSkipRow(one), 1);
    EXPECT_EQ(fetchCells(d, one), generatedRow(22, 1));
    EXPECT_EQ(d.FreeStatement(three), 1);
    for (int row = 23; row <= 150; ++row)
        ASSERT_EQ(fetchCells(d, one), generatedRow(row, 1));
    EXPECT_EQ(fetchCells(d, one), "<end>");
    char name[64] = "";
    EXPECT_EQ(d.GetDBMSName(h, name, sizeof name), 1);
    EXPECT_EQ(d.FreeStatement(one), 1);
    EXPECT_EQ(d.FreeConnect(h), 1);
    gateway->finish();
    EXPECT_EQ(gateway->early(), 0) << "of " << gateway->commands() << " commands";
    // The rows fetched (149 of one, 20 of three) and the fetch that found
    // the end.
    EXPECT_EQ(gateway->fetches(), 149 + 20 + 1);
}

TEST_F(GenericDriverTest, AGoneGatewayFailsCallsAndFreeingStillSucceeds) {
    void* h = handle(0);
    ASSERT_EQ(connect(h), 1);
    void* s = driver_->AllocStatement(h);
    ASSERT_NE(s, nullptr);
    gateway_->stop();
    EXPECT_EQ(driver_->ExecuteSQL(s, "SELECT two"), 0);
    EXPECT_EQ(driver_->DirectExecuteSQL(h, "UPDATE t"), 0);
    EXPECT_EQ(driver_->FreeStatement(s), 1);
    EXPECT_EQ(driver_->FreeConnect(h), 1);
}

}  // namespace

}  // namespace generic_driver_test

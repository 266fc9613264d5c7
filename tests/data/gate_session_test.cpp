// The gateway session over a socket pair, on the fake driver registered as
// "MySQL": the command table, statements and their row state, and hostile
// packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbgate/db_gate_session.h"
#include "tests/data/gate_kit.h"
#include "tests/support/fakedb_kit.h"

namespace gate_session_test {

namespace {

using Packets = std::vector<std::string>;

// Journal lines without the connection number (it counts on through the
// process).
Packets withoutIds(const Packets& lines) {
    // Drops the second space-separated word and the space before it, so "SetDataSourceName 3 ds"
    // becomes "SetDataSourceName ds"; a line with fewer than two spaces is kept whole.
    Packets out;
    for (const std::string& line : lines) {
        size_t first = line.find(' ');
        size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        out.push_back(second == std::string::npos ? line
                                                  : line.substr(0, first) + line.substr(second));
    }
    return out;
}

// Each result block gives a statement's columns and rows, with \N making a NULL cell. SELECT
// broken fails to describe its column 2, SELECT bad fails on every execute, and LONGVALUE is a
// marker that SetUp swaps for kLongValue.
const char* const kFixture =
    "dbms FakeSQL\n"
    "result SELECT three\n"
    "columns a:12:10 b:4:4 c:12:10\n"
    "row a1|1|c1\n"
    "row a2|\\N|c2\n"
    "end\n"
    "result SELECT five\n"
    "columns v:12:10 w:12:10 x:12:10 y:12:10 z:12:10\n"
    "row v1|w1|x1|y1|z1\n"
    "row v2|w2|x2|y2|z2\n"
    "end\n"
    "result SELECT broken\n"
    "columns p:12:10 q:12:10 r:12:10\n"
    "row 1|2|3\n"
    "end\n"
    "fieldinfo_error 2 SELECT broken\n"
    "result SELECT long\n"
    "columns t:-1:0\n"
    "row LONGVALUE\n"
    "end\n"
    "fail execute always SELECT bad\n"
    "table people id:4:int4 name:12:varchar\n";

// Longer than the send buffer and than the receive buffer, and not a
// multiple of either.
const std::string kLongValue(3 * kGateReceiveBufferSize + 17, 'L');

// Each test starts with a driver table that holds only the fake driver, under "MySQL", and a
// fixture file written into the fake's folder. TearDown empties the table again.
class GateSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared first so that a registration left by another test cannot win: the registry test
        // shows that the first registration of a name is kept.
        clearGatewayDrivers();
        ASSERT_EQ(registerGatewayDriver("MySQL", fakedb::driverPath().c_str()), 1);
        std::string text = kFixture;
        // 9 is the length of "LONGVALUE". The swap happens before the file is written, so the
        // single row of SELECT long holds the long value.
        text.replace(text.find("LONGVALUE"), 9, kLongValue);
        fixture_ = fake_.fixture("gate.fx", text);
    }
    void TearDown() override { clearGatewayDrivers(); }

    // Connects the session's client to "MySQL"; fails the test otherwise.
    void connect(gate_kit::RawClient& client) {
        // A lone "0" packet is the success reply. ASSERT in a void helper returns only from the
        // helper, so the calling test keeps running after a failed connect.
        ASSERT_EQ(client.connect("MySQL", fixture_), Packets{"0"});
    }

    // Holds the fixtures and the journal of the fake driver's calls that the tests read.
    fakedb::Folder fake_;
    std::string fixture_;
};

TEST_F(GateSessionTest, UnknownDbmsAndCommandsBeforeConnecting) {
    gate_kit::PairedSession s;
    // The failed lookup leaves the session without a connection, and the cases below rely on that.
    EXPECT_EQ(s.client.connect("NoSuchDbms", fixture_),
              (Packets{"-1", "Failed to locate the implementation interface"}));
    struct Case {
        Packets command;
        Packets reply;
    };
    // Each case pairs a command with its exact reply. The reply's size tells ask how many packets
    // to read, so a wrong count would leave packets for the next case to misread.
    const Case cases[] = {
        {{"1014"}, {"-1", "No open connection"}},
        {{"1012", "people", ""}, {"-1", "No open connection"}},
        {{"1013", "people", ""}, {"-1", "No open connection"}},
        {{"1004"}, {"0"}},
        {{"1005", "1"}, {"0"}},
        {{"1011", "1"}, {"0"}},
        {{"1006"}, {"-1", "Failed to locate the implementation interface"}},
        {{"1008", "1", "SELECT three"}, {"-1", ""}},
        {{"1010", "1"}, {"-1", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s.client.ask(c.command, static_cast<int>(c.reply.size())), c.reply)
            << c.command[0];
    }
    // An unknown code gets no reply; the next command is answered in turn.
    s.client.send({"999"});
    // Asked twice, so that a stray reply to 999 would surface as a mismatch on one of the two
    // reads.
    EXPECT_EQ(s.client.ask({"1002"}, 1), Packets{"0"});
    EXPECT_EQ(s.client.ask({"1002"}, 1), Packets{"0"});
}

TEST_F(GateSessionTest, DbmsNamesAreFoundWithoutRegardToCase) {
    gate_kit::PairedSession s;
    // Lower-case "mysql" finds the driver registered as "MySQL".
    EXPECT_EQ(s.client.connect("mysql", fixture_), Packets{"0"});
    EXPECT_EQ(s.client.ask({"1014"}, 2), (Packets{"0", "FakeSQL"}));
    EXPECT_EQ(fake_.journal("Connect").size(), 1u);
    // The DBMS name the driver gets is empty; the data-source name goes to
    // SetDataSourceName.
    EXPECT_NE(fake_.journal("Connect")[0].find(" host 0  user * "), std::string::npos)
        << fake_.journal("Connect")[0];
    EXPECT_EQ(withoutIds(fake_.journal("SetDataSourceName")), Packets{"SetDataSourceName ds"});
}

TEST_F(GateSessionTest, ADriverThatRefusesTheConnectionGivesItsText) {
    gate_kit::PairedSession s;
    // A fixture that says only "down" makes the fake driver refuse; its own text comes back as the
    // error packet.
    std::string down = fake_.fixture("down.fx", "down\n");
    EXPECT_EQ(s.client.connect("MySQL", down),
              (Packets{"-1", "connection refused by the fake database"}));
    // The refused connection is still freed, exactly once.
    EXPECT_EQ(fake_.journal("FreeConnect").size(), 1u);
    // A later command that needs the connection repeats the driver's refusal text, not "No open
    // connection".
    EXPECT_EQ(s.client.ask({"1003", "UPDATE t"}, 2),
              (Packets{"-1", "connection refused by the fake database"}));
}

// Numbers start at 1. Once 1007 frees number 1, the next 1006 hands out 1 again while 2 stays
// taken.
TEST_F(GateSessionTest, StatementNumbersAndFreedSlots) {
    gate_kit::PairedSession s;
    connect(s.client);
    EXPECT_EQ(s.client.ask({"1006"}, 1), Packets{"1"});
    EXPECT_EQ(s.client.ask({"1006"}, 1), Packets{"2"});
    EXPECT_EQ(s.client.ask({"1007", "1"}, 1), Packets{"0"});
    // A freed number is not valid any more until it is handed out again.
    EXPECT_EQ(s.client.ask({"1007", "1"}, 2)[0], "-1");
    // On the freed number, 1011 still answers "0", while 1007 and 1008 are refused.
    EXPECT_EQ(s.client.ask({"1011", "1"}, 1), Packets{"0"});
    EXPECT_EQ(s.client.ask({"1008", "1", "SELECT three"}, 2), (Packets{"-1", ""}));
    EXPECT_EQ(s.client.ask({"1006"}, 1), Packets{"1"});
    // 7 was never handed out and 0 never is; both are refused. Only the first packet is checked
    // because the error text is not pinned.
    EXPECT_EQ(s.client.ask({"1007", "7"}, 2)[0], "-1");
    EXPECT_EQ(s.client.ask({"1007", "0"}, 2)[0], "-1");
}

TEST_F(GateSessionTest, InterleavedStatementsKeepTheirOwnColumns) {
    gate_kit::PairedSession s;
    connect(s.client);
    ASSERT_EQ(s.client.ask({"1006"}, 1), Packets{"1"});
    ASSERT_EQ(s.client.ask({"1006"}, 1), Packets{"2"});
    ASSERT_EQ(s.client.ask({"1008", "1", "SELECT three"}, 1), Packets{"0"});
    ASSERT_EQ(s.client.ask({"1008", "2", "SELECT five"}, 1), Packets{"0"});
    // The count comes first, then each column's name and two numbers exactly as they appear on the
    // fixture's columns line.
    EXPECT_EQ(s.client.ask({"1009", "1"}, 10),
              (Packets{"3", "a", "12", "10", "b", "4", "4", "c", "12", "10"}));
    // 1 + 15 is the count packet plus three packets for each of the five columns.
    EXPECT_EQ(s.client.ask({"1009", "2"}, 1 + 15)[0], "5");
    // Asked again, the same count.
    EXPECT_EQ(s.client.ask({"1009", "1"}, 10)[0], "3");
    // A row comes as "1" followed by one packet per cell. Fetches on the two statements alternate
    // without disturbing each other's place.
    EXPECT_EQ(s.client.ask({"1010", "1"}, 4), (Packets{"1", "a1", "1", "c1"}));
    EXPECT_EQ(s.client.ask({"1010", "2"}, 6), (Packets{"1", "v1", "w1", "x1", "y1", "z1"}));
    // The NULL arrives as an empty packet.
    EXPECT_EQ(s.client.ask({"1010", "1"}, 4), (Packets{"1", "a2", "", "c2"}));
    // After this "1", the next fetch on statement 2 finds no row, so 1011 passed over row v2
    // without sending it. Once the rows are used up, both 1010 and 1011 answer a lone "0".
    EXPECT_EQ(s.client.ask({"1011", "2"}, 1), Packets{"1"});
    EXPECT_EQ(s.client.ask({"1010", "1"}, 1), Packets{"0"});
    EXPECT_EQ(s.client.ask({"1010", "2"}, 1), Packets{"0"});
    EXPECT_EQ(s.client.ask({"1011", "2"}, 1), Packets{"0"});
}

TEST_F(GateSessionTest, ADescribeFailureSendsOnlyTheFailureReply) {
    gate_kit::PairedSession s;
    connect(s.client);
    ASSERT_EQ(s.client.ask({"1006"}, 1), Packets{"1"});
    ASSERT_EQ(s.client.ask({"1008", "1", "SELECT broken"}, 1), Packets{"0"});
    // Only the error pair comes back; no part of the column list is sent ahead of it.
    EXPECT_EQ(s.client.ask({"1009", "1"}, 2), (Packets{"-1", "column 2 cannot be described"}));
    // The stream is still in step: the next command reads its own reply.
    EXPECT_EQ(s.client.ask({"1014"}, 2), (Packets{"0", "FakeSQL"}));
    // The same statement number takes a new statement after the failed describe. The fixture makes
    // SELECT bad fail on every execute.
    EXPECT_EQ(s.client.ask({"1008", "1", "SELECT bad"}, 2),
              (Packets{"-1", "statement failed: SELECT bad"}));
}

TEST_F(GateSessionTest, AValueLongerThanTheBuffersArrivesWhole) {
    gate_kit::PairedSession s;
    connect(s.client);
    ASSERT_EQ(s.client.ask({"1006"}, 1), Packets{"1"});
    ASSERT_EQ(s.client.ask({"1008", "1", "SELECT long"}, 1), Packets{"0"});
    // Compared without printing: a failure would print the whole value.
    EXPECT_TRUE(s.client.ask({"1010", "1"}, 2) == (Packets{"1", kLongValue}));
    // The same as a view, with packets on either side of it.
    s.client.send({"1006", "1008", "2", "SELECT long", "1010", "2", "1014"});
    EXPECT_EQ(s.client.read(2), (Packets{"2", "0"}));
    const char* bytes = nullptr;
    uint32_t length = 0;
    // Get_Reply_View fills bytes and length with the next packet, so the long value is read as a
    // single view; the first packet is the row flag.
    s.client.Get_Reply_View(bytes, length);
    EXPECT_EQ(std::string(bytes, length), "1");
    s.client.Get_Reply_View(bytes, length);
    // Only the length is printed on failure, never the value.
    EXPECT_TRUE(std::string(bytes, length) == kLongValue) << length;
    // The 1014 reply arrives intact, which shows the long packet was consumed to its exact end.
    EXPECT_EQ(s.client.read(2), (Packets{"0", "FakeSQL"}));
}

// Commands that arrive together are answered in their order, whether the
// client waited for each reply or not.
TEST_F(GateSessionTest, CommandsSentTogetherAreAnsweredInOrder) {
    gate_kit::PairedSession s;
    connect(s.client);
    // Replies trace as 1, 2, 0, then two rows of four packets, then "0" for each of the two
    // fetches past the end, "0" for the free, and the DBMS pair: 3 + 8 + 3 + 2 = 16.
    s.client.send({"1006", "1006", "1008", "2", "SELECT three", "1010", "2", "1010", "2", "1010",
                   "2", "1010", "2", "1007", "1", "1014"});
    EXPECT_EQ(s.client.read(16), (Packets{"1", "2", "0", "1", "a1", "1", "c1", "1", "a2", "", "c2",
                                          "0", "0", "0", "0", "FakeSQL"}));
}

TEST_F(GateSessionTest, CatalogueTransactionsAndDirectStatements) {
    gate_kit::PairedSession s;
    connect(s.client);
    // The count comes first, then each column's name, number and type name from the fixture's
    // table line.
    EXPECT_EQ(s.client.ask({"1012", "people", "owner"}, 7),
              (Packets{"2", "id", "4", "int4", "name", "12", "varchar"}));
    // An unknown table gets the fake driver's error text.
    EXPECT_EQ(s.client.ask({"1012", "nobody", ""}, 2), (Packets{"-1", "no table nobody"}));
    EXPECT_EQ(s.client.ask({"1013", "people", "owner"}, 1), Packets{"0"});
    EXPECT_EQ(s.client.ask({"1003", "UPDATE t SET a=1"}, 1), Packets{"0"});
    EXPECT_EQ(s.client.ask({"1004"}, 1), Packets{"0"});
    EXPECT_EQ(s.client.ask({"1005", "0"}, 1), Packets{"0"});
    EXPECT_EQ(s.client.ask({"1005", "1"}, 1), Packets{"0"});
    // withoutIds keeps the flag, so 1005 with "0" and then "1" reaches EndTransact in that order.
    EXPECT_EQ(withoutIds(fake_.journal("EndTransact")),
              (Packets{"EndTransact 0", "EndTransact 1"}));
    // The second argument of 1013 reaches the driver; the fake's journal shows it in brackets.
    EXPECT_EQ(withoutIds(fake_.journal("TablePrimaryKeys")),
              Packets{"TablePrimaryKeys people [owner]"});
}

TEST_F(GateSessionTest, TableColumnsWithoutTypeNamesSendsUnknown) {
    // Replaces the fixture's driver with a variant; TearDown clears it afterwards.
    clearGatewayDrivers();
    ASSERT_EQ(
        registerGatewayDriver("MySQL", fakedb::driverPath("zarv_fakedb_tablecolumns").c_str()), 1);
    gate_kit::PairedSession s;
    connect(s.client);
    // This variant gives no type names, so each one is sent as "unknown".
    EXPECT_EQ(s.client.ask({"1012", "people", ""}, 7),
              (Packets{"2", "id", "4", "unknown", "name", "12", "unknown"}));
    // No GetDBMSName in this variant.
    EXPECT_EQ(s.client.ask({"1014"}, 2), (Packets{"-1", "Can not figure out DBMS Name"}));
}

TEST_F(GateSessionTest, ASecondConnectFreesTheFirstConnectionFirst) {
    gate_kit::PairedSession s;
    connect(s.client);
    ASSERT_EQ(s.client.ask({"1006"}, 1), Packets{"1"});
    // Cleared after the first setup, so the journal holds only the calls of the second connect.
    fake_.clearJournal();
    connect(s.client);
    Packets calls;
    // Only the call name, the first word of each journal line, is compared.
    for (const std::string& line : fake_.journal())
        calls.push_back(line.substr(0, line.find(' ')));
    // The open statement and the old connection are freed before the new connection is allocated.
    EXPECT_EQ(calls, (Packets{"FreeStatement", "FreeConnect", "AllocConnect", "SetDataSourceName",
                              "Connect"}));
    // The old statement number went with its connection.
    EXPECT_EQ(s.client.ask({"1007", "1"}, 2)[0], "-1");
}

TEST_F(GateSessionTest, TheEndOfTheStreamFreesStatementsAndConnection) {
    {
        gate_kit::PairedSession s;
        connect(s.client);
        ASSERT_EQ(s.client.ask({"1006"}, 1), Packets{"1"});
        // Cleared inside the scope, so the journal afterwards holds only what ending the stream
        // caused.
        fake_.clearJournal();
    }
    // Destroying the PairedSession at the brace ends the stream. The session then frees its one
    // statement and its connection, and makes no other driver call.
    EXPECT_EQ(fake_.journal().size(), 2u);
    EXPECT_EQ(fake_.journal("FreeStatement").size(), 1u);
    EXPECT_EQ(fake_.journal("FreeConnect").size(), 1u);
}

TEST_F(GateSessionTest, HostileLengthsEndTheSessionAndTheNextIsServed) {
    // Each raw header goes on a fresh session, whose stream is then closed. A session made after
    // all three still connects, so one bad stream does not stop the next from being served.
    const std::string headers[] = {std::string("\xFF\xFF\xFF\xFF", 4),
                                   std::string("\x00\x00\xC0\x12", 4),  // 300 MiB
                                   std::string("\x04\x00\x00\x00"
                                               "1003"
                                               "\x00\x00\x00\x40",
                                               12)};
    for (const std::string& header : headers) {
        gate_kit::PairedSession s;
        s.client.sendRaw(header);
        EXPECT_EQ(s.client.read(), "<closed>");
    }
    gate_kit::PairedSession next;
    connect(next.client);
}

TEST(GatewayRegistry, FirstRegistrationWinsAndFailedLoadsRegisterNothing) {
    clearGatewayDrivers();
    DbDriverTable* first = nullptr;
    DbDriverTable* found = nullptr;
    ASSERT_EQ(registerGatewayDriver("Postgres", fakedb::driverPath().c_str()), 1);
    // The lookup ignores case and fills first with the stored table.
    ASSERT_EQ(findGatewayDriver("POSTGRES", first), 1);
    // A second registration under another case still returns 1, but the first table is kept, as
    // the find below shows.
    EXPECT_EQ(registerGatewayDriver("postgres", fakedb::driverPath("zarv_fakedb_minimal").c_str()),
              1);
    ASSERT_EQ(findGatewayDriver("Postgres", found), 1);
    EXPECT_EQ(found, first);
    // A path that cannot be loaded returns 0 and registers nothing. The failed find sets found,
    // which was non-null before, to nullptr.
    EXPECT_EQ(registerGatewayDriver("mSQL", "./no_such_driver.so"), 0);
    EXPECT_EQ(findGatewayDriver("mSQL", found), 0);
    EXPECT_EQ(found, nullptr);
    clearGatewayDrivers();
}

}  // namespace

}  // namespace gate_session_test

// The client-state store in files: records, files, expiry and maintenance,
// against a temporary RootDir with a clock the tests set.

#include "server/data/client_state_file_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>
#include <string>

#include "server/core/base/process_locks.h"
#include "server/core/settings/client_state_settings.h"
#include "server/data/client_state_files.h"
#include "server/data/dir_tree.h"
#include "tests/state/state_kit.h"

namespace file_store_test {

namespace {

using statekit::exists;
using statekit::modeOf;
using statekit::readFile;
using statekit::writeFile;

// Clock value the store reads through the hook set in SetUp. Tests move time by adding seconds
// here: testNow += 45 makes the store see a moment 45 seconds later, with no real waiting.
time_t testNow = 0;
// A plain function, not a lambda with captures, so it can be passed to setClientStateClock. It
// returns whatever testNow holds at the moment of the call.
time_t testClock() {
    return testNow;
}

// Builds a time_t from calendar fields read as UTC through timegm, so the TZ setting does not
// affect the result. tm_year counts from 1900 and tm_mon from 0, hence the offsets. For example,
// utc(2026, 12, 14, 10, 0, 0) is the instant the store writes as "2026-12-14 10:00:00".
time_t utc(int year, int month, int day, int hour, int minute, int second) {
    struct tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return timegm(&parts);
}

// Points the process-wide clientStateSettings at a Client folder inside the temporary directory,
// fixes TZ at UTC and installs the test clock, then builds a store. TearDown restores each of
// these in reverse order, so no test leaks settings into the next.
class FileStore : public statekit::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The process locks must exist before a store is built; a failure here ends SetUp before
        // any store is made.
        ASSERT_TRUE(createProcessLocks());
        const char* tz = getenv("TZ");
        // Whether TZ was set at all is kept apart from its value, so TearDown can unset a variable
        // that was absent instead of setting it to an empty value.
        savedTz_ = tz != nullptr ? tz : "";
        hadTz_ = tz != nullptr;
        // With TZ at UTC, local time and UTC agree, so access times formatted by the store match
        // the strings built from utc().
        setenv("TZ", "UTC", 1);
        tzset();
        savedRoot_ = clientStateSettings.RootDir;
        savedMap_ = clientStateSettings.MapNameToDir;
        // With MapNameToDir at 1, a client's files go under root_/<id>/; tests that set it to 0
        // see made-up folder names recorded in root_/Lookup.dat instead.
        root_ = dir_ + "/Client";
        clientStateSettings.RootDir = root_;
        clientStateSettings.MapNameToDir = 1;
        // Each test starts at this instant, which every first touch writes as its __ACCESSTIME.
        testNow = utc(2026, 12, 14, 10, 0, 0);
        setClientStateClock(testClock);
        // The store is built last, once the clock and settings it works with are in place.
        store_.reset(new clientStateClass);
    }
    void TearDown() override {
        // The store goes first, so it never outlives the clock it was given or the settings it
        // used.
        store_.reset();
        setClientStateClock(nullptr);
        clientStateSettings.RootDir = savedRoot_;
        clientStateSettings.MapNameToDir = savedMap_;
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        TempDirTest::TearDown();
    }

    // touchReg registers or renews a client (session "") or one of its sessions, with a time-out
    // in seconds. isNew starts at -1, so a call that never sets it can be told apart from 0 or 1.
    int touch(const char* id, const char* session, int timeout, int* isNewOut = nullptr) {
        int isNew = -1;
        const int result = store_->touchReg(id, session, isNew, timeout);
        if (isNewOut != nullptr)
            *isNewOut = isNew;
        return result;
    }
    std::string get(const char* id, const char* session, const char* name) {
        vxstring out;
        if (!store_->getVar(id, session, name, out))
            return "<none>";
        return static_cast<const char*>(out);
    }
    // A store as after a restart: nothing in memory.
    void restart() { store_.reset(new clientStateClass); }

    // Holds only while MapNameToDir is 1, when the folder is named after the id itself.
    std::string clientFile(const std::string& id) { return root_ + "/" + id + "/Client.dat"; }

    std::unique_ptr<clientStateClass> store_;
    std::string root_;

private:
    std::string savedRoot_;
    int savedMap_ = 1;
    std::string savedTz_;
    bool hadTz_ = false;
};

// Expiry comes when now reaches lastAccess plus timeout. 23:59:30 + 45 s is 00:00:15 on the next
// day, so 00:00:14 is live and 00:00:15 expired, across the year boundary. 86400 s from noon on 28
// February 2000 lands on the leap day. Time-out 0 expires even with a last access in the future,
// -1 never expires, and a time without seconds is not read and counts as live.
TEST(ClientStateRules, ExpiryTable) {
    struct Case {
        int timeout;
        const char* lastAccess;
        const char* now;
        int expired;
    } cases[] = {
        {45, "2000-12-31 23:59:30", "2001-01-01 00:00:14", 0},  // carries into the new year
        {45, "2000-12-31 23:59:30", "2001-01-01 00:00:15", 1},
        {86400, "2000-02-28 12:00:00", "2000-02-29 12:00:00", 1},  // leap day
        {0, "2099-01-01 00:00:00", "2000-01-01 00:00:00", 1},      // 0 expires at once
        {-1, "1990-01-01 00:00:00", "2099-01-01 00:00:00", 0},     // -1 never
        {10, "1990-01-01 00:00", "2099-01-01 00:00:00", 0},        // too short to read
    };
    for (const Case& c : cases)
        EXPECT_EQ(isEntryExpiredAt(c.timeout, c.lastAccess, c.now), c.expired)
            << c.timeout << " " << c.lastAccess << " at " << c.now;
    // Unlike isEntryExpiredAt, the maintenance check keeps a record with no access time even at
    // time-out 0.
    EXPECT_EQ(isRecordExpired(0, ""), 0) << "maintenance never expires an empty time";
}

// A state name becomes a folder name, so the empty name, the two dot entries, either path
// separator, line breaks and more than 200 bytes are refused. "..." is no dot entry and passes,
// and so does non-ASCII "Zoë". A variable name becomes a file line, so only a line break refuses
// it.
TEST(ClientStateRules, NamesThatCannotBecomeFolders) {
    const std::string longest(200, 'a');
    const std::string tooLong(201, 'a');
    for (const char* bad : {"", ".", "..", "../../etc", "a/b", "a\\b", "x\r\ny", "x\ny"})
        EXPECT_EQ(isValidStateName(bad), 0) << bad;
    EXPECT_EQ(isValidStateName(tooLong.c_str()), 0);
    for (const char* good : {"000000000001", "Jo Smith+1", "alice", "10.0.0.1", "...", "Zoë"})
        EXPECT_EQ(isValidStateName(good), 1) << good;
    EXPECT_EQ(isValidStateName(longest.c_str()), 1);
    EXPECT_EQ(isValidVarName("CART"), 1);
    EXPECT_EQ(isValidVarName("A\nB"), 0);
    EXPECT_EQ(isValidVarName("A\rB"), 0);
}

// %XX decodes with hex digits of either case, + becomes a space and a decoded NUL is dropped
// ("x%00y" gives "xy"). A bad or cut escape stays as literal text: "%zz1", "%2z", "50%" and "%4".
// The encoder writes space, %, + and line feed as upper-case %XX, which decodes back to the same
// text.
TEST(ClientStateFiles, DecodingTable) {
    struct Case {
        const char* coded;
        const char* plain;
    } cases[] = {
        {"%2B", "+"},     {"a+b", "a b"},         {"x%00y", "xy"},
        {"%zz1", "%zz1"}, {"%2z", "%2z"},         {"50%", "50%"},
        {"%4", "%4"},     {"%c3%A9", "\xc3\xa9"}, {"a%20b%25%2B%0A", "a b%+\n"},
    };
    for (const Case& c : cases) {
        std::string text = c.coded;
        urlDecodeInPlace(text);
        EXPECT_EQ(text, c.plain) << c.coded;
    }
    EXPECT_EQ(urlEncodeValue("a b%+\n"), "a%20b%25%2B%0A");
    EXPECT_EQ(urlEncodeValue("abc123"), "abc123");
}

// A line of 3000 bytes and one of exactly 1024 bytes come back whole. "\r\n" and "\n" are both
// stripped, a last line without a line feed is still returned, and only then does the read report
// false.
TEST_F(FileStore, LongLinesAndAFinalLineWithoutLineFeedReadWhole) {
    const std::string longLine(3000, 'x');
    const std::string path = dir_ + "/lines";
    writeFile(path, longLine + "\r\n" + std::string(1024, 'y') + "\nlast");
    FILE* file = openStoreFile(path, "r");
    ASSERT_NE(file, nullptr);
    std::string line;
    ASSERT_TRUE(readStoreLine(file, line));
    EXPECT_EQ(line, longLine);
    ASSERT_TRUE(readStoreLine(file, line));
    EXPECT_EQ(line, std::string(1024, 'y'));
    ASSERT_TRUE(readStoreLine(file, line));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(readStoreLine(file, line));
    std::fclose(file);
}

TEST_F(FileStore, FirstTouchWritesTheHeaderInPrivateFolders) {
    int isNew = 0;
    // The time-out 3600 belongs to the session; the client's own file gets __TIMEOUT -1.
    ASSERT_EQ(touch("000000000007", "shop", 3600, &isNew), 1);
    EXPECT_EQ(isNew, 1);
    EXPECT_EQ(readFile(clientFile("000000000007")),
              "__TIMEOUT\n-1\nHITCOUNT\n1\n__ACCESSTIME\n2026-12-14 10:00:00\n");
    const std::string session = root_ + "/000000000007/Sessions/shop/Session.dat";
    EXPECT_EQ(readFile(session),
              "__TIMEOUT\n3600\nHITCOUNT\n1\n__ACCESSTIME\n2026-12-14 10:00:00\n");
    // Every folder on the path, root included, is made 0700, and each file 0600.
    for (const std::string& folder :
         {root_, root_ + "/000000000007", root_ + "/000000000007/Sessions",
          root_ + "/000000000007/Sessions/shop"})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    EXPECT_EQ(modeOf(clientFile("000000000007")), 0600u);
    EXPECT_EQ(modeOf(session), 0600u);

    // A second touch is no new registration; only the session, with a
    // time-out, appends its access time.
    testNow += 5;
    // Five seconds later the hit count read from memory is 2, while Client.dat keeps its first
    // header byte for byte.
    ASSERT_EQ(touch("000000000007", "shop", 3600, &isNew), 1);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(get("000000000007", "shop", "HitCount"), "2");
    EXPECT_EQ(readFile(clientFile("000000000007")),
              "__TIMEOUT\n-1\nHITCOUNT\n1\n__ACCESSTIME\n2026-12-14 10:00:00\n");
    EXPECT_NE(readFile(session).find("__ACCESSTIME\n2026-12-14 10:00:05\n"), std::string::npos);
}

// setVar appends the name and the encoded value as two lines, and a set to the same value appends
// nothing. deleteVar appends an empty line followed by the name, which is why "CART\n3\n" is
// followed by "\nCART\n".
TEST_F(FileStore, ChangesAreAppendedAndReadBackAfterARestart) {
    ASSERT_EQ(touch("c1", "", -1), 1);
    const std::string header = readFile(clientFile("c1"));
    ASSERT_EQ(store_->setVar("c1", "", "X", "a b%+\n"), 1);
    EXPECT_EQ(readFile(clientFile("c1")), header + "X\na%20b%25%2B%0A\n");
    ASSERT_EQ(store_->setVar("c1", "", "X", "a b%+\n"), 1);
    EXPECT_EQ(readFile(clientFile("c1")), header + "X\na%20b%25%2B%0A\n") << "unchanged: no entry";
    ASSERT_EQ(store_->setVar("c1", "", "CART", "3"), 1);
    ASSERT_EQ(store_->deleteVar("c1", "", "CART"), 1);
    EXPECT_EQ(readFile(clientFile("c1")), header + "X\na%20b%25%2B%0A\nCART\n3\n\nCART\n");
    // Refused with 0, and nothing is appended.
    EXPECT_EQ(store_->setVar("c1", "", "BAD\nNAME", "v"), 0) << "a name that would split a line";

    restart();
    // After a restart, the file is read only when the client is touched.
    EXPECT_EQ(get("c1", "", "X"), "<none>") << "nothing is read before the first touch";
    // Replaying the file sets X, sets CART and then deletes it. The touch adds one to the stored
    // hit count of 1, giving 2, which the lower-case name also reads.
    ASSERT_EQ(touch("c1", "", -1), 1);
    EXPECT_EQ(get("c1", "", "X"), "a b%+\n");
    EXPECT_EQ(get("c1", "", "CART"), "<none>");
    EXPECT_EQ(get("c1", "", "hitcount"), "2");
}

TEST_F(FileStore, LaterEntriesWinWhenAFileIsRead) {
    // The client's folder does not exist yet, so it is made before the file is written.
    ASSERT_EQ(makeDirPath((root_ + "/c2").c_str(), 0700), 1);
    // Entries replay in order: A is 1 and then 2; "\nB" deletes B; B is then set to "new"; C
    // decodes "%2B+x%00" to "+ x". __TIMEOUT -1 keeps the 09:00 access time from expiring it, and
    // this touch raises HITCOUNT from 4 to 5.
    writeFile(clientFile("c2"),
              "__TIMEOUT\n-1\nHITCOUNT\n4\n__ACCESSTIME\n2026-12-14 09:00:00\n"
              "A\n1\nA\n2\nB\nold\n\nB\nB\nnew\nC\n%2B+x%00\n");
    ASSERT_EQ(touch("c2", "", -1), 1);
    vxstring names;
    ASSERT_EQ(store_->listVarNames("c2", "", names), 1);
    EXPECT_STREQ(names, "A,B,C");
    EXPECT_EQ(get("c2", "", "A"), "2");
    EXPECT_EQ(get("c2", "", "B"), "new");
    EXPECT_EQ(get("c2", "", "C"), "+ x");
    EXPECT_EQ(get("c2", "", "HITCOUNT"), "5");
}

// HitCount, LastVisit and TimeCreated answer in any case without being stored; TimeCreated is
// empty for this client. A real variable with the same name hides the pseudo-variable, and only
// real variables are listed.
TEST_F(FileStore, PseudoVariablesAnswerUnlessAVariableHasTheName) {
    ASSERT_EQ(touch("c3", "", -1), 1);
    EXPECT_EQ(get("c3", "", "hItCoUnT"), "1");
    EXPECT_EQ(get("c3", "", "LASTVISIT"), "2026-12-14 10:00:00");
    EXPECT_EQ(get("c3", "", "TimeCreated"), "");
    EXPECT_EQ(get("c3", "", "Other"), "<none>");
    ASSERT_EQ(store_->setVar("c3", "", "hItCoUnT", "mine"), 1);
    EXPECT_EQ(get("c3", "", "hItCoUnT"), "mine");
    vxstring names;
    ASSERT_EQ(store_->listVarNames("c3", "", names), 1);
    EXPECT_STREQ(names, "hItCoUnT") << "pseudo-variables are never listed";
}

// Time-out 0 on the client itself removes its folder with every session beneath it and forgets it
// in memory, while touch still reports 1.
TEST_F(FileStore, TimeoutZeroRemovesTheClientWithItsSessionsAndFolder) {
    ASSERT_EQ(touch("c4", "a", 60), 1);
    ASSERT_EQ(touch("c4", "b", 60), 1);
    ASSERT_TRUE(exists(root_ + "/c4/Sessions/b"));
    ASSERT_EQ(touch("c4", "", 0), 1);
    EXPECT_FALSE(exists(root_ + "/c4"));
    EXPECT_EQ(get("c4", "a", "HitCount"), "<none>");
    // Absent and time-out 0: nothing is made.
    ASSERT_EQ(touch("c5", "", 0), 1);
    EXPECT_FALSE(exists(root_ + "/c5"));
}

// The touch at +44 renews the access time, so the touch at +89 comes exactly 45 seconds after it.
// By the rule in ExpiryTable that expires the client, and the touch registers it anew: isNew 1,
// hit count 1, and KEEP gone from both memory and Client.dat.
TEST_F(FileStore, AnExpiredClientComesBackFresh) {
    ASSERT_EQ(touch("c6", "", 45), 1);
    ASSERT_EQ(store_->setVar("c6", "", "KEEP", "1"), 1);
    testNow += 44;
    ASSERT_EQ(touch("c6", "", 45), 1);
    EXPECT_EQ(get("c6", "", "HitCount"), "2");
    testNow += 45;
    int isNew = 0;
    ASSERT_EQ(touch("c6", "", 45, &isNew), 1);
    EXPECT_EQ(isNew, 1);
    EXPECT_EQ(get("c6", "", "HitCount"), "1");
    EXPECT_EQ(get("c6", "", "KEEP"), "<none>");
    EXPECT_EQ(readFile(clientFile("c6")).find("KEEP"), std::string::npos);
}

// setVar needs a client in memory and returns 0 here. deleteAllVars returns 1 for a client and 2
// for a session, known or not. The session call removes that session's folder, and the client call
// removes the client's whole folder.
TEST_F(FileStore, OperationsOnWhatIsNotInMemory) {
    EXPECT_EQ(get("c7", "", "X"), "<none>");
    EXPECT_EQ(store_->setVar("c7", "", "X", "1"), 0);
    EXPECT_EQ(store_->deleteAllVars("c7", ""), 1);
    ASSERT_EQ(touch("c7", "s", 60), 1);
    EXPECT_EQ(store_->deleteVar("c7", "nosuch", "X"), 0);
    EXPECT_EQ(store_->deleteAllVars("c7", "nosuch"), 2);
    EXPECT_EQ(store_->deleteAllVars("c7", "s"), 2);
    EXPECT_FALSE(exists(root_ + "/c7/Sessions/s"));
    EXPECT_EQ(store_->deleteAllVars("c7", ""), 1);
    EXPECT_FALSE(exists(root_ + "/c7"));
}

// refreshVars re-reads a file whose modification time differs from the one the store saw,
// replacing its variables wholesale. X is gone and HITCOUNT is 9 from the edited file. The old
// access time does not expire a client with time-out -1.
TEST_F(FileStore, ARefreshPicksUpAnOutsideEdit) {
    ASSERT_EQ(touch("c8", "", -1), 1);
    ASSERT_EQ(store_->setVar("c8", "", "X", "1"), 1);
    writeFile(clientFile("c8"),
              "__TIMEOUT\n-1\nHITCOUNT\n9\n__ACCESSTIME\n2026-01-01 00:00:00\nY\n2\n");
    // A distinct modification time, as a later second would give.
    struct timeval times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimes(clientFile("c8").c_str(), times), 0);
    ASSERT_EQ(store_->refreshVars("c8", ""), 1);
    EXPECT_EQ(get("c8", "", "X"), "<none>");
    EXPECT_EQ(get("c8", "", "Y"), "2");
    EXPECT_EQ(get("c8", "", "HitCount"), "9");
    // Unchanged time: nothing is read again.
    writeFile(clientFile("c8"), "Y\n3\n");
    ASSERT_EQ(utimes(clientFile("c8").c_str(), times), 0);
    // Null names refresh everything in memory, but the time set back to 1000 matches the one
    // already read, so the file holding 3 is skipped.
    ASSERT_EQ(store_->refreshVars(nullptr, nullptr), 1);
    EXPECT_EQ(get("c8", "", "Y"), "2");
}

// A write cut short (a crash, a full disk) leaves a file whose last line has
// no line feed, or whose last entry has no second line. What it holds is
// read, and the next entries appended must not join the cut line and shift
// every pair after it: after a restart each variable still has its value.
TEST_F(FileStore, AFileCutShortStaysReadableAfterTheNextAppends) {
    const std::string head = "__TIMEOUT\n-1\nHITCOUNT\n1\n__ACCESSTIME\n2026-12-14 09:00:00\n";
    struct Case {
        const char* what;
        std::string file;
        const char* note;  // the cut entry's value as read
    } cases[] = {
        {"a last line without its line feed", head + "colour\nblue\nnote\nhalf", "half"},
        {"a name without its value", head + "colour\nblue\nnote\n", "<none>"},
        {"a last line cut in its carriage return", head + "colour\nblue\nnote\nhalf\r", "half"},
    };
    // Each case writes the cut file, restarts so the touch reads it, appends "later", then
    // restarts and reads again. colour stays blue, and note is either "half" with a trailing \r
    // stripped, or absent when its value line is missing. deleteAllVars clears the folder for the
    // next case, so makeDirPath runs again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(makeDirPath((root_ + "/c9").c_str(), 0700), 1);
        writeFile(clientFile("c9"), c.file);
        restart();
        ASSERT_EQ(touch("c9", "", -1), 1);
        ASSERT_EQ(store_->setVar("c9", "", "later", "1"), 1);
        restart();
        ASSERT_EQ(touch("c9", "", -1), 1);
        EXPECT_EQ(get("c9", "", "colour"), "blue");
        EXPECT_EQ(get("c9", "", "note"), c.note);
        EXPECT_EQ(get("c9", "", "later"), "1");
        ASSERT_EQ(store_->deleteAllVars("c9", ""), 1);
    }
}

// Values are decoded when read; an access time is written back as it
// stands (here at once, the file being cut short). One decoded into two
// lines must not shift the entries after it.
TEST_F(FileStore, AnAccessTimeWithALineBreakIsLeftOut) {
    ASSERT_EQ(makeDirPath((root_ + "/c9").c_str(), 0700), 1);
    // The file has no final line feed and the access time holds an encoded line break. Two
    // restarts show that colour keeps its value and that no variable "09:00:00" comes out of a
    // split line.
    writeFile(clientFile("c9"),
              "__TIMEOUT\n3600\nHITCOUNT\n1\n__ACCESSTIME\n2026-12-14%0A09:00:00\ncolour\nblue");
    restart();
    ASSERT_EQ(touch("c9", "", 3600), 1);
    restart();
    ASSERT_EQ(touch("c9", "", 3600), 1);
    EXPECT_EQ(get("c9", "", "colour"), "blue");
    EXPECT_EQ(get("c9", "", "09:00:00"), "<none>");
}

TEST_F(FileStore, ALookupCutShortStaysReadableAfterTheNextAppends) {
    // Set before restart(), so the store built there works with a Lookup.dat.
    clientStateSettings.MapNameToDir = 0;
    restart();
    ASSERT_EQ(touch("alice", "shop", 600), 1);
    ASSERT_EQ(store_->setVar("alice", "shop", "X", "1"), 1);
    ASSERT_EQ(store_->flushVars(nullptr, nullptr), 1);
    // Cut in the middle of a later entry's folder line.
    std::string lookup = readFile(root_ + "/Lookup.dat");
    // A truncated entry is appended without a line feed: a name line and part of a folder line.
    writeFile(root_ + "/Lookup.dat", lookup + "bob\nzar");
    restart();
    // Each mapped-mode test calls loadNameMap after a restart and before any touch.
    store_->loadNameMap();
    // carol's entry is appended after the cut line. After the next restart, both alice and carol
    // still reach their own folders.
    ASSERT_EQ(touch("carol", "shop", 600), 1);
    ASSERT_EQ(store_->setVar("carol", "shop", "Y", "2"), 1);
    restart();
    store_->loadNameMap();
    ASSERT_EQ(touch("alice", "shop", 600), 1);
    ASSERT_EQ(touch("carol", "shop", 600), 1);
    EXPECT_EQ(get("alice", "shop", "X"), "1");
    EXPECT_EQ(get("carol", "shop", "Y"), "2");
}

// A refused id or session makes touch return 0 and creates nothing. "good" gets no Sessions
// folder, and nothing appears outside the root. A name with a space and "+" is used as the folder
// name as it stands.
TEST_F(FileStore, HostileNamesCreateNothing) {
    const std::string tooLong(201, '1');
    for (const char* id : {"../../etc", "a/b", "..", "x\r\ny", tooLong.c_str()}) {
        EXPECT_EQ(touch(id, "", -1), 0) << id;
        EXPECT_EQ(touch("good", id, -1), 0) << "session " << id;
    }
    EXPECT_FALSE(exists(root_ + "/good/Sessions"));
    EXPECT_FALSE(exists(dir_ + "/etc"));
    EXPECT_EQ(touch("Jo Smith+1", "", -1), 1);
    EXPECT_TRUE(exists(root_ + "/Jo Smith+1/Client.dat"));
}

TEST_F(FileStore, RemovingAClientLeavesTheTargetOfALinkAlone) {
    const std::string outside = dir_ + "/outside";
    ASSERT_EQ(makeDirPath(outside.c_str(), 0700), 1);
    writeFile(outside + "/precious", "p");
    ASSERT_EQ(touch("c9", "", -1), 1);
    // The link sits inside the client's folder; removing the client removes the link, and the file
    // it points to stays as it was.
    ASSERT_EQ(symlink(outside.c_str(), (root_ + "/c9/link").c_str()), 0);
    ASSERT_EQ(store_->deleteAllVars("c9", ""), 1);
    EXPECT_FALSE(exists(root_ + "/c9"));
    EXPECT_EQ(readFile(outside + "/precious"), "p");
}

TEST_F(FileStore, NewClientIdsAreDistinctAndFree) {
    // An existing folder for "000000000001" is made first. None of the 1000 ids below may name an
    // existing folder, and each must be 12 decimal digits and distinct from the others.
    ASSERT_EQ(touch("000000000001", "", -1), 1);
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        vxstring id;
        ASSERT_EQ(store_->newClientId(id), 1);
        const std::string text = static_cast<const char*>(id);
        ASSERT_EQ(text.size(), 12u) << text;
        EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
        EXPECT_FALSE(exists(root_ + "/" + text)) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

// Sixty seconds pass the 10-second sessions but not the 600-second one. A client with no session
// goes even at time-out -1, as does one whose only session expired, while "kept" loses only "old".
// The pause callback fails the test if it runs, since nothing is marked in use.
TEST_F(FileStore, CleanupRemovesExpiredSessionsAndClientsWithoutOne) {
    ASSERT_EQ(touch("lonely", "", -1), 1);     // never had a session
    ASSERT_EQ(touch("gone", "s", 10), 1);      // its only session expires
    ASSERT_EQ(touch("kept", "old", 10), 1);    // one session expires ...
    ASSERT_EQ(touch("kept", "live", 600), 1);  // ... one stays
    testNow += 60;
    store_->setCleanupPause([] { FAIL() << "a pass without requests finishes"; });
    store_->cleanup();
    EXPECT_FALSE(exists(root_ + "/lonely"));
    EXPECT_FALSE(exists(root_ + "/gone"));
    EXPECT_FALSE(exists(root_ + "/kept/Sessions/old"));
    EXPECT_TRUE(exists(root_ + "/kept/Sessions/live"));
    EXPECT_FALSE(store_->hasClientInMemory("lonely"));
    EXPECT_TRUE(store_->hasClientInMemory("kept"));
    // The touches reached the files in full.
    EXPECT_NE(readFile(clientFile("kept")).find("HITCOUNT\n2\n"), std::string::npos);
}

// raiseInUse marks a waiting request, so the pass gives way before removing anything and calls the
// pause hook. The hook lowers the mark, and the pass then finishes: one pause, and "gone" is
// removed.
TEST_F(FileStore, ARequestDuringACleanupPassMakesItYield) {
    ASSERT_EQ(touch("gone", "s", 10), 1);
    testNow += 60;
    int pauses = 0;
    store_->raiseInUse();  // a request waits for the store
    store_->setCleanupPause([&] {
        ++pauses;
        EXPECT_TRUE(exists(root_ + "/gone")) << "the first pass gave way";
        store_->lowerInUse();  // the request is done
    });
    store_->cleanup();
    EXPECT_EQ(pauses, 1);
    EXPECT_FALSE(exists(root_ + "/gone"));
}

// With nothing in memory, shutdown returns 1 and leaves Lookup.dat exactly as it was written.
TEST_F(FileStore, AStopWithNothingInMemoryLeavesTheRootLookupAlone) {
    clientStateSettings.MapNameToDir = 0;
    ASSERT_EQ(makeDirPath(root_.c_str(), 0700), 1);
    writeFile(root_ + "/Lookup.dat", "old\nzarv1\n");
    restart();
    store_->loadNameMap();
    EXPECT_EQ(store_->shutdown(), 1);
    EXPECT_EQ(readFile(root_ + "/Lookup.dat"), "old\nzarv1\n");
}

// bob's removal appends his name followed by an empty folder line. flushVars then rewrites
// Lookup.dat as name and folder line pairs for the two clients still in memory, in the order
// shown. In this mode, even a numeric id gets a made-up folder, and alice's folder holds
// Sessions/Lookup.dat.
TEST_F(FileStore, WithMappedNamesLookupListsExactlyTheClientsInMemory) {
    clientStateSettings.MapNameToDir = 0;
    restart();
    ASSERT_EQ(touch("000000000001", "shop", 600), 1);
    ASSERT_EQ(touch("alice", "shop", 600), 1);
    ASSERT_EQ(touch("bob", "shop", 600), 1);
    ASSERT_EQ(store_->deleteAllVars("bob", ""), 1);
    const std::string appended = readFile(root_ + "/Lookup.dat");
    EXPECT_NE(appended.find("bob\n\n"), std::string::npos) << "a removal record";
    EXPECT_FALSE(exists(root_ + "/000000000001")) << "the folder has a made-up name";

    ASSERT_EQ(store_->flushVars(nullptr, nullptr), 1);
    const std::string lookup = readFile(root_ + "/Lookup.dat");
    NameMap names;
    ASSERT_TRUE(loadNameMapFile(root_ + "/Lookup.dat", names));
    ASSERT_EQ(names.size(), 2u) << lookup;
    EXPECT_EQ(lookup,
              "000000000001\n" + names["000000000001"] + "\nalice\n" + names["alice"] + "\n");
    EXPECT_EQ(names["alice"].compare(0, 4, "zarv"), 0);
    EXPECT_TRUE(exists(root_ + "/" + names["alice"] + "/Sessions/Lookup.dat"));

    // After a restart the same names reach the same folders.
    ASSERT_EQ(store_->setVar("alice", "shop", "X", "1"), 1);
    restart();
    store_->loadNameMap();
    ASSERT_EQ(touch("alice", "shop", 600), 1);
    EXPECT_EQ(get("alice", "shop", "X"), "1");
}

}  // namespace

}  // namespace file_store_test

/*
 * Tests the log writer: the layout of its lines, the level filter, trace texts joined into one
 * stamped line, continuing after the log file is renamed or removed, lines held back until a log
 * file exists, and escaping of control characters. Each LogTest points the log at a file in a
 * fresh temporary folder and restores the level and path afterwards. The open trace line is
 * process-wide, so setup and teardown end it with a newline and then delete the file, leaving each
 * test only its own output. Written lines are read back with content() and lines() and matched
 * against POSIX expressions built from kStamp and kThread.
 */
#include <gtest/gtest.h>
#include <regex.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/core/base/log.h"
#include "server/core/base/log_safe_text.h"
#include "server/core/base/process_locks.h"
#include "tests/support/descriptors_used_up.h"

namespace log_test {

namespace {

// POSIX extended expressions: std::regex trips false warnings of g++ 12
// in the sanitizer build.
bool matches(const std::string& text, const std::string& pattern) {
    // A pattern that fails to compile counts as no match, so the test fails rather than crashing;
    // REG_NOSUB asks only whether the text matches.
    regex_t compiled;
    if (regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0)
        return false;
    bool result = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    // The compiled pattern is freed on both the match and the no-match path.
    regfree(&compiled);
    return result;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Logging uses the process locks, so they are created before anything is written.
        ASSERT_TRUE(createProcessLocks());
        // mkdtemp replaces XXXXXX in place, which is why the template is a writable array and not
        // a literal pointer.
        char pattern[] = "/tmp/zarv-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/zarvel.log";
        setLogFilePath(path_);
        // savedLevel_ carries the level the process had back into TearDown.
        savedLevel_ = currentLogLevel();
        setLogLevel(1);
        closeTraceLine();
    }

    void TearDown() override {
        closeTraceLine();
        setLogLevel(savedLevel_);
        // An empty path leaves the log with no file to write to.
        setLogFilePath("");
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }

    // The trace line state is process-wide: end any line a test left open,
    // then start from an empty log.
    void closeTraceLine() {
        // Level 1 lets a message of level 3 through; its newline closes any trace line left open,
        // and the unlink then throws that output away.
        setLogLevel(1);
        setLogFilePath(path_);
        add_log_file(1, 3, "\n");
        unlink(path_.c_str());
    }

    // A file that does not exist gives an empty string, because the stream fails and nothing is
    // copied.
    std::string content() const {
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(content());
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }

    std::string dir_;
    std::string path_;
    int savedLevel_ = 0;
};

// A date and time such as 2024-01-31 12:00:00, written as digits only.
const char* const kStamp = R"([0-9]{4}-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9])";
// The thread number, padded to six characters with its sign among them
// ("-02368" as well as "002368").
const std::string kThread = R"(\((-[0-9]{5,}|[0-9]{6,})\))";

TEST_F(LogTest, LineWithoutModuleHasSeventeenBlanks) {
    // With no module, 17 blanks stand where the padded module name would be, after the colon.
    add_module_log(1, nullptr, "Info: x");
    std::vector<std::string> written = lines();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(matches(written[0], std::string("^") + kStamp + ": {17}" + kThread + " Info: x$"))
        << written[0];
}

TEST_F(LogTest, ModuleNameIsRightAlignedInSixteenColumnsOrWrittenWhole) {
    // Names are right-aligned in 16 columns: "Pool" gets 12 pad blanks plus the one after the
    // colon, 13 in all; a 20-letter name does not fit and is written whole after a single blank.
    add_module_log(1, "Pool", "Info: x");
    add_module_log(1, "ABCDEFGHIJKLMNOPQRST", "Info: y");
    std::vector<std::string> written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_TRUE(
        matches(written[0], std::string("^") + kStamp + ": {13}Pool " + kThread + " Info: x$"))
        << written[0];
    EXPECT_TRUE(matches(
        written[1], std::string("^") + kStamp + ": ABCDEFGHIJKLMNOPQRST " + kThread + " Info: y$"))
        << written[1];
}

TEST_F(LogTest, LevelRuleForBothLogs) {
    struct Case {
        int logLevel;
        int messageLevel;
        bool written;
    };
    // The rule the table encodes: level 0 writes nothing; otherwise a message is written when its
    // level is at least the log level, for example log level 2 writes level 2 but not level 1.
    const Case cases[] = {
        {0, 1, false}, {0, 3, false}, {1, 1, true}, {1, 2, true},  {1, 3, true},
        {3, 1, false}, {3, 2, false}, {3, 3, true}, {2, 1, false}, {2, 2, true},
    };
    for (const Case& c : cases) {
        // The file is deleted for each case, so text from an earlier case cannot satisfy a later
        // one.
        unlink(path_.c_str());
        setLogLevel(c.logLevel);
        add_module_log(c.messageLevel, "m", "Info: module");
        // add_log_file returns 1 even when the level filter drops the text.
        EXPECT_EQ(add_log_file(0, c.messageLevel, "trace\n"), 1);
        std::string text = content();
        EXPECT_EQ(text.find("Info: module") != std::string::npos, c.written)
            << "LogLevel " << c.logLevel << " message " << c.messageLevel;
        EXPECT_EQ(text.find("trace\n") != std::string::npos, c.written)
            << "LogLevel " << c.logLevel << " message " << c.messageLevel;
    }
}

TEST_F(LogTest, TraceTextsShareOneStampedLine) {
    // A text with no newline leaves the line open; the next text from the same thread is added to
    // it, and a newline closes it, so "A" and "B" form one line and "C" starts a new stamped line.
    add_log_file(5, 1, "A");
    add_log_file(5, 1, "B\n");
    add_log_file(5, 1, "C\n");
    std::vector<std::string> written = lines();
    ASSERT_EQ(written.size(), 2u) << content();
    std::string ab(std::string("^TID=5, ") + kStamp + ": AB$");
    std::string c(std::string("^TID=5, ") + kStamp + ": C$");
    EXPECT_TRUE(matches(written[0], ab)) << written[0];
    EXPECT_TRUE(matches(written[1], c)) << written[1];
}

TEST_F(LogTest, ThreadZeroWritesNoStampAndKeepsTheLineOpen) {
    // Thread 0 writes bare text with no prefix or stamp, and its text joins the line that thread 7
    // left open without closing it.
    add_log_file(0, 1, "plain\n");
    add_log_file(7, 1, "open ");
    add_log_file(0, 1, "middle ");
    add_log_file(7, 1, "end\n");
    std::vector<std::string> written = lines();
    ASSERT_EQ(written.size(), 2u) << content();
    EXPECT_EQ(written[0], "plain");
    EXPECT_TRUE(matches(written[1], (std::string("^TID=7, ") + kStamp + ": open middle end$")))
        << written[1];
}

TEST_F(LogTest, NullTextAndUnopenableLog) {
    // Null text is accepted and returns 1, but writes nothing.
    EXPECT_EQ(add_log_file(5, 3, nullptr), 1);
    setLogFilePath(dir_ + "/missing-folder/zarvel.log");
    // A path inside a folder that does not exist, or an empty path, makes the write return 0.
    EXPECT_EQ(add_log_file(5, 3, "lost\n"), 0);
    add_module_log(3, "m", "Error: lost");  // must neither crash nor create anything
    setLogFilePath("");
    EXPECT_EQ(add_log_file(5, 3, "lost\n"), 0);
    setLogFilePath(path_);
    // SetUp removed the file, and none of the writes above reached it.
    EXPECT_EQ(content(), "");
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The log is kept open between lines, so that a line reporting a shortage
// of descriptors needs none; yet a log rotated or removed while the server
// runs goes on in a new file at its path, also when descriptors are short
// at that moment.
TEST_F(LogTest, ALogRotatedOrRemovedGoesOnAtItsPathAlsoWhenDescriptorsAreShort) {
    const std::string first = dir_ + "/zarvel.log.1";
    const std::string second = dir_ + "/zarvel.log.2";
    // Each line goes to whatever file is at the path when it is written: "two" lands in a new file
    // that the unlink then removes, so it shows up in neither kept file.
    add_module_log(3, nullptr, "one");
    ASSERT_EQ(std::rename(path_.c_str(), first.c_str()), 0);
    add_module_log(3, nullptr, "two");
    ASSERT_EQ(unlink(path_.c_str()), 0);
    add_module_log(3, nullptr, "three");
    {
        // Descriptors are short only while `used` lives; "four" still reaches the file that is
        // already open.
        zarvtest::DescriptorsUsedUp used;
        add_module_log(3, nullptr, "four, while short");
    }
    ASSERT_EQ(std::rename(path_.c_str(), second.c_str()), 0);
    {
        zarvtest::DescriptorsUsedUp used;
        // Written just after the rename, while descriptors are short, yet both texts reach the new
        // file at the path.
        add_module_log(3, nullptr, "five, rotated while short");
        add_log_file(0, 3, "six, trace text\n");
    }
    const std::string one = fileText(first);
    const std::string two = fileText(second);
    const std::string now = content();
    EXPECT_NE(one.find("one"), std::string::npos) << one;
    EXPECT_EQ(one.find("two"), std::string::npos) << one;
    EXPECT_NE(two.find("three"), std::string::npos) << two;
    EXPECT_NE(two.find("four, while short"), std::string::npos) << two;
    EXPECT_EQ(two.find("five"), std::string::npos) << two;
    EXPECT_NE(now.find("five, rotated while short"), std::string::npos) << now;
    EXPECT_NE(now.find("six, trace text\n"), std::string::npos) << now;
    unlink(first.c_str());
    unlink(second.c_str());
}

TEST_F(LogTest, AHoldKeepsItsThreadsLinesUntilTheLogHasItsFile) {
    // The first configuration load: no file, level 0, until [Log] is read.
    setLogFilePath("");
    setLogLevel(0);
    {
        // While `early` lives, this thread's lines are queued; the other thread's line is not
        // queued, and with no file and level 0 it is lost.
        LogHold early;
        add_log_file(0, LOG_LEVEL_ERROR, "Error: [Smtp] MailSpol is not in the key table\n");
        add_module_log(LOG_LEVEL_ERROR, "Config", "Error: held");
        add_module_log(LOG_LEVEL_TRACE, "Config", "Info: below the level read");
        std::thread other([] { add_module_log(LOG_LEVEL_ERROR, "Other", "Error: not held"); });
        other.join();
        early.writeHeld();  // no file yet: still held
        setLogFilePath(path_);
        setLogLevel(2);
        // The file and the level now exist, so this line is written at once, ahead of the queued
        // ones.
        add_module_log(LOG_LEVEL_ERROR, "Config", "Error: after the set-up");
        early.writeHeld();
        early.writeHeld();  // once only
    }
    add_module_log(LOG_LEVEL_ERROR, "Config", "Error: no hold");
    std::vector<std::string> written = lines();
    // Four lines in order: the direct one, the two queued ones in the order they were logged, then
    // the one after the hold ended; the trace message below the level is dropped.
    ASSERT_EQ(written.size(), 4u) << content();
    EXPECT_NE(written[0].find("after the set-up"), std::string::npos) << written[0];
    // The queued trace text comes out bare, because thread 0 writes no stamp.
    EXPECT_EQ(written[1], "Error: [Smtp] MailSpol is not in the key table");
    EXPECT_TRUE(matches(written[2], std::string("^") + kStamp + ": {11}Config " + kThread +
                                        " Error: held$"))
        << written[2];
    EXPECT_NE(written[3].find("no hold"), std::string::npos) << written[3];
}

TEST_F(LogTest, LinesOfManyThreadsStayWhole) {
    const int kThreads = 4;
    const int kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            std::string text = "Info: thread " + std::to_string(t);
            for (int i = 0; i < kLines; ++i)
                add_module_log(2, "worker", text.c_str());
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::vector<std::string> written = lines();
    // 4 threads times 50 lines must give 200 lines, each matching the whole pattern, so no line
    // was split or mixed with another.
    ASSERT_EQ(written.size(), static_cast<size_t>(kThreads * kLines));
    // 11 blanks are 10 pad blanks for the 6-letter "worker" plus the one after the colon.
    std::string whole(std::string("^") + kStamp + ": {11}worker " + kThread +
                      " Info: thread [0-9]$");
    for (const std::string& line : written)
        EXPECT_TRUE(matches(line, whole)) << line;
}

}  // namespace

TEST(LogSafeText, ControlCharactersAreEscapedAndTheRestKept) {
    const struct {
        const char* text;
        const char* logged;
    } cases[] = {
        {"Add", "Add"},
        {"a\r\n2026-12-15 06:00:00: forged", "a\\r\\n2026-12-15 06:00:00: forged"},
        {"tab\there", "tab\\there"},
        {"bell\a del\x7f esc\x1b", "bell\\x07 del\\x7F esc\\x1B"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"", ""},
    };
    // CR and LF become \r and \n, so logged text cannot start a forged line; other control bytes
    // become \x with two upper-case hex digits; a backslash is doubled; bytes from 0x80 up, such
    // as UTF-8 letters, pass through unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(logSafeText(c.text), c.logged) << c.text;
    // A null pointer gives an empty string.
    EXPECT_EQ(logSafeText(nullptr), "");
}

}  // namespace log_test

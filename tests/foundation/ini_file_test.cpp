/*
 * Tests the INI reader and writer, the record locks around them and the line tokenizer that cuts
 * INI and list lines. Each IniFileTest gets a fresh folder from mkdtemp with test.ini as its
 * default path, and TearDown disarms the injected write failure before deleting that folder.
 * Lookups go through get(), which answers "dflt" for anything that is not a value. Writer tests
 * compare the file byte for byte and then list the folder, so a temporary file left behind by a
 * write also fails them. The LineTokenizer fixture installs the segment pair rule before each
 * test, because that rule is global state one test clears.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/compiler/script_lexer.h"
#include "server/core/base/ini_file.h"
#include "server/core/base/line_tokenizer.h"
#include "server/core/base/process_locks.h"
#include "server/wiring/server_wiring.h"

namespace ini_file_test {

namespace {

// Reads in binary mode so that "\r\n" endings reach the comparisons of WriterCases unchanged.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the next call reads it.
    std::ofstream(path, std::ios::binary) << text;
}

// Every name in the folder except "." and ".."; a folder that cannot be opened gives an empty set.
// Used to prove that no temporary file survives a write.
std::set<std::string> entriesOf(const std::string& dir) {
    std::set<std::string> names;
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr)
        return names;
    while (dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.insert(name);
    }
    closedir(listing);
    return names;
}

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // INI calls need the process locks, so the test stops here if they cannot be created.
        ASSERT_TRUE(createProcessLocks());
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable array and
        // not a string literal.
        char pattern[] = "/tmp/zarv-ini-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/test.ini";
    }

    void TearDown() override {
        // Disarmed here as well, so a test that ends early with the failure armed cannot make the
        // next test's writes fail.
        setIniWriteFailureAfterForTest(-1);
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    // The length returned by getIniValue is ignored; the text is taken up to the NUL. The "dflt"
    // fallback lets a case tell a missing value apart from an empty one.
    std::string get(const char* section, const char* key, const char* fallback = "dflt") {
        char buffer[256];
        getIniValue(section, key, fallback, buffer, sizeof buffer, path_.c_str());
        return buffer;
    }

    std::string dir_;
    std::string path_;
};

TEST_F(IniFileTest, LookupCases) {
    struct Case {
        const char* content;
        const char* section;
        const char* key;
        const char* expected;
    };
    // Section and key names match without regard to case, and blanks inside the brackets are
    // trimmed and folded ("[File  IO]" answers "File IO"). An empty or blank value reads as the
    // default. Only the first matching section is searched: in "[Main]\na=1\n[main]\nkey=v" the
    // key sits in the second one, so the answer is "dflt".
    const Case cases[] = {
        {"[ main ]\nport=7018\n", "Main", "port", "7018"},
        {"[Main]\n  zarvserverport = 7018  \n", "Main", "ZarvServerPort", "7018"},
        {"[Main]\nkey  =  \t value with blanks \t \r\n", "Main", "key", "value with blanks"},
        {"[Main]\nkey=\n", "Main", "key", "dflt"},
        {"[Main]\nkey=   \n", "Main", "key", "dflt"},
        {"[Main]\nno equals here\nkey=v\n", "Main", "key", "dflt"},
        {"[Main]\nkey=last line", "Main", "key", "last line"},
        {"[Main]\n; key=commented\nkey=v\n", "Main", "key", "v"},
        {"[Main]\n\n   \t\nkey=v\n", "Main", "key", "v"},
        {"[Other]\nkey=x\n[Main]\nkey=v\n", "Main", "key", "v"},
        {"[Main]\n[Next]\nkey=v\n", "Main", "key", "dflt"},
        {"[Main]\na=1\n[main]\nkey=v\n", "Main", "key", "dflt"},
        // A repeated key: its first line counts. Quotes belong to the value.
        {"[Main]\nkey=first\nkey=second\n", "Main", "key", "first"},
        {"[Main]\nkey=\"quoted\"\n", "Main", "key", "\"quoted\""},
        {"[Main]\nkey=$abc\n", "Main", "key", "$abc"},
        {"[Main]\nkey =$ abc\n", "Main", "key", "$ abc"},
        {"[Main]\nkey=a=b\n", "Main", "key", "a=b"},
        {"[Main]\nKEY=upper\n", "Main", "key", "upper"},
        {"[File  IO]\nFileIOLogicalPath1=/temp\n", "File IO", "FileIOLogicalPath1", "/temp"},
        {"  [ Custom Tag ]  \nTagName1=cfx_a\n", "custom tag", "tagname1", "cfx_a"},
        {"[Main]\n  indented = yes\n", "Main", "indented", "yes"},
        {"[Main]\nother=1\n", "Main", "key", "dflt"},
        {"", "Main", "key", "dflt"},
    };
    // The lookup over bytes already read (a file kept open) answers as the
    // lookup of the file, also for a file too large to be kept.
    auto fromText = [](const std::string& content, const char* section, const char* key) {
        char buffer[256];
        // The returned length must equal the length of the text copied, here as well as in the
        // case of the default.
        int length = getIniValueFromText(content, section, key, "dflt", buffer, sizeof buffer);
        EXPECT_EQ(length, static_cast<int>(std::strlen(buffer)));
        return std::string(buffer);
    };
    for (const Case& c : cases) {
        writeFile(path_, c.content);
        EXPECT_EQ(get(c.section, c.key), c.expected) << c.content;
        EXPECT_EQ(fromText(c.content, c.section, c.key), c.expected) << c.content;
    }
    // Lines of about 109 bytes each until the text reaches 300 KiB, roughly 2800 keys, so key2000
    // lies well inside and "last" sits at the very end of [Main].
    std::string large = "[Main]\n";
    for (int i = 0; large.size() < 300 * 1024; ++i)
        large += "key" + std::to_string(i) + "=" + std::string(100, 'v') + "\n";
    large += "last=end\n[Next]\nkey=n\n";
    writeFile(path_, large);
    // Both lookups must agree for a key near the start, one deep inside, the last one and an
    // absent one, in both sections.
    for (const char* key : {"key0", "key2000", "last", "absent"}) {
        EXPECT_EQ(fromText(large, "Main", key), get("Main", key)) << key;
        EXPECT_EQ(fromText(large, "Next", key), get("Next", key)) << key;
    }
    EXPECT_EQ(fromText(large, "Main", "last"), "end");
}

TEST_F(IniFileTest, LongLinesAreReadWhole) {
    // A 5000-byte value is longer than a small fixed line buffer; the test expects the full length
    // back and the whole text.
    std::string value(5000, 'v');
    writeFile(path_, "[Main]\nkey=" + value + "\n");
    std::vector<char> buffer(6000);
    EXPECT_EQ(getIniValue("Main", "key", "", buffer.data(), static_cast<int>(buffer.size()),
                          path_.c_str()),
              5000);
    EXPECT_EQ(std::string(buffer.data()), value);
}

// Lookups answer from the file as it is at the call: a rewrite in place at
// the same size (same inode, likely the same time stamp), several files read
// in turn, and a file too large to be kept, read line by line.
TEST_F(IniFileTest, LookupsSeeTheFileAsItIsNow) {
    struct Step {
        std::string file;
        std::string content;
        std::string expected;
    };
    std::string large = "[Main]\n";
    // Comment lines of 1001 characters fill the file past 300 KiB, so the only key comes after
    // them.
    while (large.size() < 300 * 1024)
        large += ";" + std::string(1000, 'c') + "\n";
    large += "key=at the end\n";
    // Each rewrite of a.ini keeps the byte count ("key=1" becomes "key=2", then "kee=1"), so a
    // change cannot be told by size or inode alone.
    std::vector<Step> steps = {
        {"a.ini", "[Main]\nkey=1\n", "1"},
        {"a.ini", "[Main]\nkey=2\n", "2"},
        {"a.ini", "[Main]\nkey=1\n", "1"},
        {"a.ini", "[Main]\nkee=1\n", "dflt"},
    };
    // Six files are read in turn, then rewritten and read again with new values: f3 first answers
    // "3", then "13". A lookup that reused the bytes of an earlier read would give the old value.
    for (int round = 0; round < 2; ++round) {
        for (int n = 0; n < 6; ++n) {
            std::string value = std::to_string(10 * round + n);
            steps.push_back(
                {"f" + std::to_string(n) + ".ini", "[Main]\nkey=" + value + "\n", value});
        }
    }
    steps.push_back({"large.ini", large, "at the end"});
    // The appended second [Main] is never searched, so the answer stays at the first section's "at
    // the end".
    steps.push_back({"large.ini", large + "[Main]\nkey=second\n", "at the end"});
    for (const Step& step : steps) {
        path_ = dir_ + "/" + step.file;
        writeFile(path_, step.content);
        EXPECT_EQ(get("Main", "key"), step.expected)
            << step.file << ": " << step.content.substr(0, 40);
    }
}

// readIniValueUnlocked returns the number of bytes copied, cut to size minus one (size 4 gives
// "abc" and 3). It returns the default's length for a missing key, 0 for an empty value and -1
// when the section is absent.
TEST_F(IniFileTest, UnlockedLookupResults) {
    char buffer[16];
    writeFile(path_, "[Main]\nkey=abcdef\nempty=\n[Open\n");

    EXPECT_EQ(readIniValueUnlocked("Main", "key", "d", buffer, sizeof buffer, path_.c_str()), 6);
    EXPECT_STREQ(buffer, "abcdef");
    EXPECT_EQ(readIniValueUnlocked("Main", "key", "d", buffer, 4, path_.c_str()), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(readIniValueUnlocked("Main", "missing", "dflt", buffer, sizeof buffer, path_.c_str()),
              4);
    EXPECT_STREQ(buffer, "dflt");
    EXPECT_EQ(readIniValueUnlocked("Main", "empty", "dflt", buffer, sizeof buffer, path_.c_str()),
              0);
    EXPECT_STREQ(buffer, "");

    // Filled first so the -1 cases can show that nothing was written.
    std::strcpy(buffer, "untouched");
    EXPECT_EQ(readIniValueUnlocked("Nowhere", "key", "dflt", buffer, sizeof buffer, path_.c_str()),
              -1);
    EXPECT_STREQ(buffer, "untouched");
    // A "[" line without "]" ends the lookup.
    EXPECT_EQ(readIniValueUnlocked("Later", "key", "dflt", buffer, sizeof buffer, path_.c_str()),
              -1);
    EXPECT_STREQ(buffer, "untouched");

    // A missing file returns 0 yet fills in the default, unlike a missing section.
    std::string missing = dir_ + "/missing.ini";
    EXPECT_EQ(readIniValueUnlocked("Main", "key", "dflt", buffer, sizeof buffer, missing.c_str()),
              0);
    EXPECT_STREQ(buffer, "dflt");

    // getIniValue: everything that is not a value reads as the default.
    EXPECT_EQ(getIniValue("Main", "empty", "dflt", buffer, sizeof buffer, path_.c_str()), 4);
    // The default is cut to the buffer too: five bytes hold "long" and its NUL.
    EXPECT_EQ(getIniValue("Nowhere", "key", "longdefault", buffer, 5, path_.c_str()), 4);
    EXPECT_STREQ(buffer, "long");
}

TEST_F(IniFileTest, WriterCases) {
    struct Case {
        const char* before;  // null: no file
        const char* key;
        const char* value;  // null: delete
        const char* after;
    };
    // A key is matched without regard to case and keeps its indent and spelling, but loses the
    // blanks around "=". A missing section is appended at the end, after a newline if the last
    // line had none, even when only a delete was asked. A new key goes at the end of its section,
    // before the next header. The rewritten line ends in "\n" while other lines keep "\r\n", and
    // only the first of two [S] sections changes.
    const Case cases[] = {
        {nullptr, "k", "v", "[S]\nk=v\n"},
        {"", "k", "v", "[S]\nk=v\n"},
        {"[A]\nx=1\n", "k", "v", "[A]\nx=1\n[S]\nk=v\n"},
        {"[A]\nx=1", "k", "v", "[A]\nx=1\n[S]\nk=v\n"},
        {"[S]\n  Key  = old\nother=2\n", "key", "new", "[S]\n  Key=new\nother=2\n"},
        {"[S]\na=1\nk=2\nb=3\n", "k", nullptr, "[S]\na=1\nb=3\n"},
        {"[S]\na=1\n[T]\nb=2\n", "k", "v", "[S]\na=1\nk=v\n[T]\nb=2\n"},
        {"[S]\na=1", "k", "v", "[S]\na=1\nk=v\n"},
        {"[S]\na=1\n", "k", "v", "[S]\na=1\nk=v\n"},
        {"[A]\n", "k", nullptr, "[A]\n[S]\n"},
        {"[T]\nk=1\n[S]\n", "k", "v", "[T]\nk=1\n[S]\nk=v\n"},
        {"[ s ]\r\nK=1\r\n;k=c\r\n", "k", "2", "[ s ]\r\nK=2\n;k=c\r\n"},
        {"[S]\nk=1\n[S]\nk=2\n", "k", "3", "[S]\nk=3\n[S]\nk=2\n"},
        {"[S]\nk=1\n", "k", "", "[S]\nk=\n"},
    };
    for (const Case& c : cases) {
        // Removed each round so the nullptr case starts with no file at all.
        unlink(path_.c_str());
        if (c.before != nullptr)
            writeFile(path_, c.before);
        EXPECT_TRUE(putIniValue("S", c.key, c.value, path_.c_str()))
            << (c.before ? c.before : "(none)");
        EXPECT_EQ(readAll(path_), c.after) << (c.before ? c.before : "(none)");
        // After every write the folder holds only the target, so the writer's temporary file is
        // gone.
        EXPECT_EQ(entriesOf(dir_), std::set<std::string>{"test.ini"});
    }
}

TEST_F(IniFileTest, WrittenValuesReadBack) {
    ASSERT_TRUE(putIniValue("File IO", "FileIOLogicalPath1", "/temp", path_.c_str()));
    ASSERT_TRUE(putIniValue("Main", "Port", "7018", path_.c_str()));
    // A section written as "file io" lands in the existing "File IO" section.
    ASSERT_TRUE(putIniValue("file io", "FileIOPhysicalPath1", "/var/tmp", path_.c_str()));
    EXPECT_EQ(get("File IO", "FileIOLogicalPath1"), "/temp");
    EXPECT_EQ(get("FILE IO", "fileiophysicalpath1"), "/var/tmp");
    EXPECT_EQ(get("Main", "Port"), "7018");
    ASSERT_TRUE(putIniValue("Main", "Port", nullptr, path_.c_str()));
    EXPECT_EQ(get("Main", "Port"), "dflt");

    // A file the writer creates gets the usual permissions, not the
    // temporary file's 0600.
    mode_t mask = umask(022);
    umask(mask);
    struct stat info;
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
}

TEST_F(IniFileTest, ConcurrentWritersLoseNoKey) {
    // Four threads write 15 keys each, two threads per section. Each write rewrites the whole
    // file, so writes that overlapped without a lock would drop keys; all 60 must read back.
    const int kThreads = 4;
    const int kKeys = 15;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([this, t] {
            for (int k = 0; k < kKeys; ++k) {
                std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
                EXPECT_TRUE(putIniValue(t % 2 == 0 ? "Even" : "Odd", key.c_str(), key.c_str(),
                                        path_.c_str()));
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k) {
            std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
            EXPECT_EQ(get(t % 2 == 0 ? "Even" : "Odd", key.c_str()), key);
        }
    }
    EXPECT_EQ(entriesOf(dir_), std::set<std::string>{"test.ini"});
}

TEST_F(IniFileTest, FailedWriteLeavesTheFileAndNoTemporaryFile) {
    const std::string original = "[S]\na=1\nk=old\n[T]\nb=2\n";
    // At each injected failure point the write reports false, the original bytes stay and no
    // temporary file is left.
    for (long failAfter : {0L, 1L, 5L, 12L, 20L}) {
        writeFile(path_, original);
        setIniWriteFailureAfterForTest(failAfter);
        EXPECT_FALSE(putIniValue("S", "k", "a much longer new value", path_.c_str())) << failAfter;
        setIniWriteFailureAfterForTest(-1);
        EXPECT_EQ(readAll(path_), original) << failAfter;
        EXPECT_EQ(entriesOf(dir_), std::set<std::string>{"test.ini"}) << failAfter;
    }
    unlink(path_.c_str());
    // With no file to begin with, a failed write must not leave a half-written file either.
    setIniWriteFailureAfterForTest(2);
    EXPECT_FALSE(putIniValue("S", "k", "v", path_.c_str()));
    setIniWriteFailureAfterForTest(-1);
    EXPECT_TRUE(entriesOf(dir_).empty()) << "a failed create leaves nothing";
}

// Writing through a symbolic link keeps the link a link (lstat) while the target's content and its
// 0640 mode change (stat), and neither folder keeps a temporary file.
TEST_F(IniFileTest, SymbolicLinkStaysAndItsTargetIsRewritten) {
    ASSERT_EQ(mkdir((dir_ + "/real").c_str(), 0700), 0);
    std::string target = dir_ + "/real/zarvsvr.conf";
    std::string link = dir_ + "/zarvsvr.conf";
    writeFile(target, "[Main]\nport=1\n");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(symlink("real/zarvsvr.conf", link.c_str()), 0);

    ASSERT_TRUE(putIniValue("Main", "port", "2", link.c_str()));
    struct stat info;
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(readAll(target), "[Main]\nport=2\n");
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(entriesOf(dir_ + "/real"), std::set<std::string>{"zarvsvr.conf"});
    EXPECT_EQ(entriesOf(dir_), (std::set<std::string>{"real", "zarvsvr.conf"}));

    // A link whose target does not exist yet: the target is created.
    std::string dangling = dir_ + "/new.ini";
    // The relative link target is resolved from the link's folder, so the new file appears in
    // real/.
    ASSERT_EQ(symlink("real/new.ini", dangling.c_str()), 0);
    ASSERT_TRUE(putIniValue("S", "k", "v", dangling.c_str()));
    EXPECT_EQ(readAll(dir_ + "/real/new.ini"), "[S]\nk=v\n");
    ASSERT_EQ(lstat(dangling.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(IniFileTest, PermissionBitsAreKept) {
    // Even a read-only 0444 file is rewritten, and every mode comes through unchanged.
    for (mode_t mode : {0600, 0640, 0664, 0444}) {
        writeFile(path_, "[S]\nk=1\n");
        ASSERT_EQ(chmod(path_.c_str(), mode), 0);
        ASSERT_TRUE(putIniValue("S", "k", "2", path_.c_str()));
        struct stat info;
        ASSERT_EQ(stat(path_.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
        unlink(path_.c_str());
    }
}

// Refused: a value holding a newline or a CR, a key holding "=" or empty, a section holding "]",
// and a null section or path. After all of them the file must still hold its original bytes.
TEST_F(IniFileTest, TextsThatWouldChangeTheFileStructureAreRefused) {
    const std::string original = "[S]\nk=1\n";
    writeFile(path_, original);
    EXPECT_FALSE(putIniValue("S", "k", "1\n[Admin]\nAdminPassword=x", path_.c_str()));
    EXPECT_FALSE(putIniValue("S", "k", "a\rb", path_.c_str()));
    EXPECT_FALSE(putIniValue("S", "a=b", "1", path_.c_str()));
    EXPECT_FALSE(putIniValue("S", "", "1", path_.c_str()));
    EXPECT_FALSE(putIniValue("S]x", "k", "1", path_.c_str()));
    EXPECT_FALSE(putIniValue(nullptr, "k", "1", path_.c_str()));
    EXPECT_FALSE(putIniValue("S", "k", "1", nullptr));
    EXPECT_EQ(readAll(path_), original);
    EXPECT_FALSE(putIniValue("S", "k", "1", dir_.c_str())) << "a folder is no INI file";
}

TEST_F(IniFileTest, ReadIniLine) {
    // A 3000-byte first line, an empty line, and a last line with no newline.
    writeFile(path_, std::string(3000, 'x') + "\n\nlast");
    FILE* file = std::fopen(path_.c_str(), "r");
    ASSERT_NE(file, nullptr);
    std::string line;
    // 1 means a line ended by a newline, which is kept; -1 comes with the final text that had no
    // newline, and again with empty text at the end of the file.
    EXPECT_EQ(readIniLine(file, line), 1);
    EXPECT_EQ(line, std::string(3000, 'x') + "\n");
    EXPECT_EQ(readIniLine(file, line), 1);
    EXPECT_EQ(line, "\n");
    EXPECT_EQ(readIniLine(file, line), -1);
    EXPECT_EQ(line, "last");
    EXPECT_EQ(readIniLine(file, line), -1);
    EXPECT_EQ(line, "");
    std::fclose(file);
}

TEST(IniSectionLine, ParseCases) {
    struct Case {
        const char* line;
        bool isSection;
        const char* name;
    };
    // Blanks and tabs around and inside the brackets are trimmed and a trailing newline is
    // allowed. "[]" is a section with an empty name, while text before "[" or a missing "]" is no
    // section.
    const Case cases[] = {
        {"[Main]", true, "Main"}, {" \t[ \tFile IO\t ]\n", true, "File IO"},
        {"[]", true, ""},         {"[Open", false, ""},
        {"x[Main]", false, ""},   {"; [Main]", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string name;
        EXPECT_EQ(parseIniSection(c.line, name), c.isSection) << c.line;
        if (c.isSection) {
            EXPECT_EQ(name, c.name) << c.line;
        }
    }
}

TEST_F(IniFileTest, RecordLocksKeepOtherProcessesOut) {
    writeFile(path_, "[S]\n");
    FILE* file = std::fopen(path_.c_str(), "r+");
    ASSERT_NE(file, nullptr);
    // A lock type of 7 and a null stream are both refused.
    EXPECT_FALSE(lockStream(file, 7));
    EXPECT_FALSE(lockStream(nullptr, 0));

    // Is a lock of the given type refused to another process?
    auto refusedToChild = [&](short type) {
        // Record locks belong to a process, so only a forked child can be refused. It exits 0 when
        // it gets the lock and 1 when refused, and _exit skips the inherited test framework's exit
        // handlers and stdio buffers.
        pid_t child = fork();
        if (child == 0) {
            int fd = open(path_.c_str(), O_RDWR);
            _exit(fileLockRegion(fd, F_SETLK, type, 0, SEEK_SET, 0) ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // Only exit status 1 counts as refused.
        return WIFEXITED(status) && WEXITSTATUS(status) == 1;
    };

    // Type 0 behaves as a shared lock (a child may read but not write), type 1 as an exclusive
    // one, and type 2 releases. Each call changes the lock this process already holds.
    ASSERT_TRUE(lockStream(file, 0));
    EXPECT_TRUE(refusedToChild(F_WRLCK));
    EXPECT_FALSE(refusedToChild(F_RDLCK));
    ASSERT_TRUE(lockStream(file, 1));
    EXPECT_TRUE(refusedToChild(F_RDLCK));
    ASSERT_TRUE(lockStream(file, 2));
    EXPECT_FALSE(refusedToChild(F_WRLCK));

    // The waiting locks work on the descriptor, and each is released before the next is taken.
    ASSERT_TRUE(writeLockWait(fileno(file)));
    EXPECT_TRUE(refusedToChild(F_RDLCK));
    ASSERT_TRUE(unlockRegion(fileno(file)));
    ASSERT_TRUE(readLockWait(fileno(file)));
    EXPECT_TRUE(refusedToChild(F_WRLCK));
    ASSERT_TRUE(unlockRegion(fileno(file)));
    std::fclose(file);
}

// ---- the line tokeniser behind the INI and list readers ----

std::vector<std::pair<int, std::string>> tokensOf(const char* text,
                                                  LineTokenizerOptions options = {}) {
    std::vector<std::pair<int, std::string>> result;
    // Pairs of code and text, so whole token lists compare with one EXPECT_EQ.
    for (const LineToken& token : tokenizeLine(text, options))
        result.emplace_back(token.code, token.text);
    return result;
}

using Tokens = std::vector<std::pair<int, std::string>>;

// Lines get the script lexer's "##" rule as the server's wiring hands it over.
class LineTokenizer : public ::testing::Test {
protected:
    // Set before every test because TheWiringHandsOverThePairRule clears it.
    void SetUp() override { setLineSegmentPairCheck(segmentPrefixCompilesAlone); }
};

TEST_F(LineTokenizer, TokenCases) {
    struct Case {
        const char* text;
        Tokens expected;
    };
    // An exponent without digits stays out of the number ("1e" is "1" then "e"), and "1.2.3" gives
    // two numbers, so an address is cut into pieces. An unclosed "#" segment gives no token, and
    // "##" is one token. Words that start with "_" or "$" or hold non-ASCII bytes are LT_WORD,
    // while letters with digits are LT_IDENT.
    const Case cases[] = {
        {"", {}},
        {"  \t\r\n", {}},
        {"[ File IO ]", {{LT_CHAR, "["}, {LT_IDENT, "File"}, {LT_IDENT, "IO"}, {LT_CHAR, "]"}}},
        {"key = value", {{LT_IDENT, "key"}, {LT_OPERATOR, "="}, {LT_IDENT, "value"}}},
        {"key=$x", {{LT_IDENT, "key"}, {LT_OPERATOR, "=$"}, {LT_IDENT, "x"}}},
        {"; comment", {{LT_CHAR, ";"}, {LT_IDENT, "comment"}}},
        {"a.b", {{LT_IDENT, "a"}, {LT_CHAR, "."}, {LT_IDENT, "b"}}},
        {".5 5. 1e5 1E-3 2.5e+7",
         {{LT_NUMBER, ".5"},
          {LT_NUMBER, "5."},
          {LT_NUMBER, "1e5"},
          {LT_NUMBER, "1E-3"},
          {LT_NUMBER, "2.5e+7"}}},
        {"1e", {{LT_NUMBER, "1"}, {LT_IDENT, "e"}}},
        {"1e+", {{LT_NUMBER, "1"}, {LT_IDENT, "e"}, {LT_PLUS, "+"}}},
        {"12abc", {{LT_NUMBER, "12"}, {LT_IDENT, "abc"}}},
        {"1.2.3", {{LT_NUMBER, "1.2"}, {LT_NUMBER, ".3"}}},
        {"x-1", {{LT_IDENT, "x"}, {LT_MINUS, "-"}, {LT_NUMBER, "1"}}},
        {"and AND && or || not",
         {{LT_AND, "and"},
          {LT_AND, "AND"},
          {LT_AND, "&&"},
          {LT_OR, "or"},
          {LT_OR, "||"},
          {LT_NOT, "not"}}},
        {"_x $x a1", {{LT_WORD, "_x"}, {LT_WORD, "$x"}, {LT_IDENT, "a1"}}},
        {"!=$ != !? !x",
         {{LT_NOT_EQUAL, "!=$"},
          {LT_NOT_EQUAL, "!="},
          {LT_OPERATOR, "!?"},
          {LT_CHAR, "!"},
          {LT_IDENT, "x"}}},
        {":: : & | %*/^",
         {{LT_DOUBLE_COLON, "::"},
          {LT_CHAR, ":"},
          {LT_CHAR, "&"},
          {LT_CHAR, "|"},
          {LT_OPERATOR, "%"},
          {LT_OPERATOR, "*"},
          {LT_OPERATOR, "/"},
          {LT_OPERATOR, "^"}}},
        {"\"a\"", {{LT_CHAR, "\""}, {LT_IDENT, "a"}, {LT_CHAR, "\""}}},
        {"#x# y", {{LT_HASH, "#x#"}, {LT_IDENT, "y"}}},
        {"a=#abc", {{LT_IDENT, "a"}, {LT_OPERATOR, "="}}},
        {"##", {{LT_CHAR, "##"}}},
        {"#a##b#", {{LT_HASH, "#a#"}, {LT_HASH, "#b#"}}},
        {"caf\xc3\xa9", {{LT_WORD, "caf\xc3\xa9"}}},
        // The lists of the configuration.
        {"kls, htm ,kel",
         {{LT_IDENT, "kls"}, {LT_CHAR, ","}, {LT_IDENT, "htm"}, {LT_CHAR, ","}, {LT_IDENT, "kel"}}},
        {"127.0.0.1|10.1",
         {{LT_NUMBER, "127.0"},
          {LT_NUMBER, ".0"},
          {LT_NUMBER, ".1"},
          {LT_CHAR, "|"},
          {LT_NUMBER, "10.1"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokensOf(c.text), c.expected) << c.text;
}

TEST_F(LineTokenizer, HashModes) {
    LineTokenizerOptions plain;
    // hashMode -1 treats "#" as a plain character. Mode 1 gives a single "#" for "##", where the
    // default gives "##" as one token.
    plain.hashMode = -1;
    EXPECT_EQ(tokensOf("#x#", plain), (Tokens{{LT_CHAR, "#"}, {LT_IDENT, "x"}, {LT_CHAR, "#"}}));
    LineTokenizerOptions single;
    single.hashMode = 1;
    EXPECT_EQ(tokensOf("## #x#", single), (Tokens{{LT_CHAR, "#"}, {LT_HASH, "#x#"}}));
    EXPECT_EQ(tokensOf("## #x#"), (Tokens{{LT_CHAR, "##"}, {LT_HASH, "#x#"}}));
}

TEST_F(LineTokenizer, QuotedTexts) {
    LineTokenizerOptions quoted;
    // The doubled quotes stay doubled in the text, "#" inside quotes starts no segment, and an
    // unclosed quote gives no tokens at all.
    quoted.quotedStrings = true;
    EXPECT_EQ(tokensOf("\"a, b\" , c", quoted),
              (Tokens{{LT_STRING, "a, b"}, {LT_CHAR, ","}, {LT_IDENT, "c"}}));
    EXPECT_EQ(tokensOf("\"say \"\"hi\"\"\"", quoted), (Tokens{{LT_STRING, "say \"\"hi\"\""}}));
    EXPECT_EQ(tokensOf("\"a\" \"b\"", quoted), (Tokens{{LT_STRING, "a"}, {LT_STRING, "b"}}));
    EXPECT_EQ(tokensOf("\"x #\"# y\"", quoted), (Tokens{{LT_STRING, "x #\"# y"}}));
    EXPECT_EQ(tokensOf("\"open", quoted), Tokens{});
}

TEST_F(LineTokenizer, PositionsPointIntoTheLine) {
    // Offsets are byte positions with an exclusive end: "key" spans 2 to 5 and "=$" spans 7 to 9.
    // A null line gives no tokens.
    const char* line = "  key  =$ value";
    std::vector<LineToken> tokens = tokenizeLine(line);
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].start, 2u);
    EXPECT_EQ(tokens[0].end, 5u);
    EXPECT_TRUE(tokens[0].spaceBefore);
    EXPECT_EQ(tokens[1].start, 7u);
    EXPECT_EQ(tokens[1].end, 9u);
    EXPECT_EQ(std::string(line + tokens[2].start), "value");
    EXPECT_TRUE(tokenizeLine(nullptr).empty());
}

// A line and a script cut alike: the tokens of the line tokenizer are the
// script lexer's, the "##" inside a #segment included (the pair ends the
// segment only where the text before it compiles).
TEST_F(LineTokenizer, CutsAsTheScriptLexer) {
    const char* texts[] = {
        "key = value ; x",
        "[File IO]",
        "#a##b# c",
        "#(##b#",
        "#a##x=1",
        "x = #a ## b# = 2",
        "## #x# ###",
        "1.2.3e+4 -x",
        "a&&b||!c != d =$ e",
        "caf\xc3\xa9 _x $y",
        "#unterminated ##",
        "\"q\" 'x'",
    };
    for (const char* text : texts) {
        Tokens lexed;
        // A fresh lexer for each text, read until TOK_END; equal lists also need the LT_ codes to
        // equal the lexer's token codes.
        ScriptLexer lexer;
        vxstring out;
        for (int code; (code = nextToken(lexer, text, out)) != TOK_END;)
            lexed.emplace_back(code, std::string(out));
        EXPECT_EQ(tokensOf(text), lexed) << text;
    }
    // "(" does not compile on its own, so the pair stays inside one segment. "a" does, so "#a#"
    // ends there and the unclosed rest gives nothing.
    EXPECT_EQ(tokensOf("#(##b#"), (Tokens{{LT_HASH, "#(##b#"}}));
    EXPECT_EQ(tokensOf("#a##x=1"), (Tokens{{LT_HASH, "#a#"}}));
}

// Until the wiring hands the rule over, a pair stays in its segment; the
// server's wiring (and so every program's start) sets it.
TEST_F(LineTokenizer, TheWiringHandsOverThePairRule) {
    // Without the check a pair never ends a segment; connectCoreToSubsystems installs the rule
    // again, so the split follows.
    setLineSegmentPairCheck(nullptr);
    EXPECT_EQ(tokensOf("#a##b#"), (Tokens{{LT_HASH, "#a##b#"}}));
    connectCoreToSubsystems();
    EXPECT_EQ(tokensOf("#a##b#"), (Tokens{{LT_HASH, "#a#"}, {LT_HASH, "#b#"}}));
}

}  // namespace

}  // namespace ini_file_test

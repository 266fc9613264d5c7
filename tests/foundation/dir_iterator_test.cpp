/*
 * Tests CDirIterator in two ways. Its static wildcard matcher is checked against a table of
 * pattern and name pairs, plus one case built so that a backtracking matcher would take
 * exponential time. The listing fixture creates real entries in a fresh temporary directory, lists
 * them through setPattern, open and next, and compares each returned name and kind with the
 * expected set. These tests expect the pattern to filter only files, with directories and links to
 * directories always returned. They also expect next to keep returning 0 at the end of a listing,
 * after a failed open, and on an iterator that was never opened.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "server/core/base/dir_iterator.h"

namespace dir_iterator_test {

// Matching is expected to be case-sensitive and to cover the whole name. "*.dat" rejects
// "a.dat.bak" because nothing may follow the literal tail. Each "?" takes exactly one character,
// so "t?st" fails on both "tst" and "teest", and "?*?" needs at least two.
TEST(DirIteratorWildcard, MatchesWholeNamesByteByByte) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.dat", "a.dat", true},
        {"*.dat", ".dat", true},
        {"*.dat", "a.DAT", false},
        {"*.dat", "a.dat.bak", false},
        {"t?st", "test", true},
        {"t?st", "tst", false},
        {"t?st", "teest", false},
        {"**", "", true},
        {"**", "anything", true},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"?", "", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "acb", false},
        {"*a", "banana", true},
        {"*n", "banana", false},
        {"*.*", "noext", false},
        {"data.txt", "data.txt", true},
        {"Data.txt", "data.txt", false},
        {"?*?", "ab", true},
        {"?*?", "a", false},
        {"*?", "\xff", true},
    };
    // The failure message names the pattern and the name so that the failing table row can be
    // identified.
    for (const Case& c : cases) {
        EXPECT_EQ(CDirIterator::matchWildcard(c.name, c.pattern), c.matches)
            << "pattern '" << c.pattern << "' name '" << c.name << "'";
    }
}

TEST(DirIteratorWildcard, ManyStarsAgainstALongNameStayBounded) {
    // A backtracking matcher needs an exponential number of steps here; the
    // answer must come back (ctest's time-out catches a hang).
    std::string name(10000, 'a');
    std::string pattern;
    for (int i = 0; i < 30; ++i)
        pattern += "*a";
    pattern += "*b";
    // The name is 10000 'a' characters and has no 'b', so the 30 "*a" pieces can all be placed but
    // the final "*b" cannot, and the result is false. Appending one 'b' makes the same pattern
    // match, so both outcomes are checked.
    EXPECT_FALSE(CDirIterator::matchWildcard(name.c_str(), pattern.c_str()));
    EXPECT_TRUE(CDirIterator::matchWildcard((name + "b").c_str(), pattern.c_str()));
}

// Each test gets its own directory from mkdtemp, which replaces the XXXXXX suffix in the array in
// place. TearDown removes the directory and everything in it, and reports the remove_all error so
// that leftovers show up as a failure.
class DirIteratorListing : public ::testing::Test {
protected:
    void SetUp() override {
        char path[] = "/tmp/zarv_dir_iterator_XXXXXX";
        ASSERT_NE(mkdtemp(path), nullptr);
        m_root = path;
    }
    void TearDown() override {
        std::error_code error;
        std::filesystem::remove_all(m_root, error);
        EXPECT_FALSE(error) << error.message();
    }

    void makeFile(const std::string& name) {
        // The descriptor is closed at once because only the directory entry matters here.
        int fd = ::open((m_root + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    void makeDir(const std::string& name) {
        ASSERT_EQ(mkdir((m_root + "/" + name).c_str(), 0755), 0);
    }
    void makeLink(const std::string& target, const std::string& name) {
        // Targets are passed as absolute paths, so a link resolves the same way whatever the
        // working directory is.
        ASSERT_EQ(symlink(target.c_str(), (m_root + "/" + name).c_str()), 0);
    }

    // Every entry the iterator returns, with its kind (1 file, 2 directory).
    std::map<std::string, int> list(const char* pattern) {
        CDirIterator it;
        it.setPattern(pattern);
        EXPECT_TRUE(it.open(m_root.c_str()));
        std::map<std::string, int> seen;
        vxstring name;
        int kind;
        // The loop ends at the first 0. A false second value from emplace means the name was
        // returned twice.
        while ((kind = it.next(name)) != 0) {
            EXPECT_TRUE(seen.emplace(static_cast<const char*>(name), kind).second)
                << "returned twice: " << name;
        }
        EXPECT_EQ(it.next(name), 0) << "the end stays the end";
        return seen;
    }

    std::string m_root;
};

TEST_F(DirIteratorListing, FilesByPatternDirectoriesAlways) {
    makeFile("a.dat");
    makeFile(".dat");
    makeFile("a.DAT");
    makeFile("a.dat.bak");
    makeDir("x.txt");
    makeDir("sub");
    makeLink(m_root + "/sub", "link");
    // A link to a missing target is expected to be listed as a file (kind 1) and filtered by the
    // pattern. The link to "sub" is listed as a directory (kind 2) even though its name does not
    // match "*.dat".
    makeLink(m_root + "/missing", "dangling.dat");

    std::map<std::string, int> expected = {{"a.dat", 1}, {".dat", 1}, {"dangling.dat", 1},
                                           {"x.txt", 2}, {"sub", 2},  {"link", 2}};
    EXPECT_EQ(list("*.dat"), expected);

    std::map<std::string, int> everything = {{"a.dat", 1},     {".dat", 1},        {"a.DAT", 1},
                                             {"a.dat.bak", 1}, {"x.txt", 2},       {"sub", 2},
                                             {"link", 2},      {"dangling.dat", 1}};
    // An empty pattern and "**" must both return the complete set, including "a.DAT" and
    // "a.dat.bak", which "*.dat" excluded.
    EXPECT_EQ(list(""), everything) << "an empty pattern takes every file";
    EXPECT_EQ(list("**"), everything);
}

TEST_F(DirIteratorListing, EmptyDirectoryAndFailures) {
    // The fixture's directory is still empty here, so only '.' and '..' exist in it.
    EXPECT_TRUE(list("*").empty()) << "'.' and '..' are never returned";

    CDirIterator notOpen;
    vxstring name;
    EXPECT_EQ(notOpen.next(name), 0);

    CDirIterator missing;
    // Opening a missing path fails, and next on that iterator still returns 0 rather than stale
    // entries.
    EXPECT_FALSE(missing.open((m_root + "/no-such-dir").c_str()));
    EXPECT_EQ(missing.next(name), 0);

    makeFile("plain");
    CDirIterator onAFile;
    // A regular file cannot be opened as a directory either.
    EXPECT_FALSE(onAFile.open((m_root + "/plain").c_str()));
}

TEST_F(DirIteratorListing, IsDirectoryFollowsLinks) {
    makeDir("d");
    makeFile("f");
    makeLink(m_root + "/d", "ld");
    CDirIterator it;
    // isDirectory takes the folder and the entry name separately. "ld" is a link to a directory
    // and is expected to count as one.
    EXPECT_TRUE(it.isDirectory(m_root.c_str(), "d"));
    EXPECT_TRUE(it.isDirectory(m_root.c_str(), "ld"));
    EXPECT_FALSE(it.isDirectory(m_root.c_str(), "f"));
    EXPECT_FALSE(it.isDirectory(m_root.c_str(), "absent"))
        << "what cannot be examined counts as a file";
}

TEST_F(DirIteratorListing, ReopeningStartsOver) {
    makeFile("one");
    CDirIterator it;
    ASSERT_TRUE(it.open(m_root.c_str()));
    vxstring name;
    EXPECT_EQ(it.next(name), 1);
    EXPECT_EQ(it.next(name), 0);
    // A second open on the same object resets the position, so the single file is returned again.
    ASSERT_TRUE(it.open(m_root.c_str()));
    EXPECT_EQ(it.next(name), 1);
    EXPECT_STREQ(name, "one");
}

}  // namespace dir_iterator_test

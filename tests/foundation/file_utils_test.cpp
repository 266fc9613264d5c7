/*
 * Tests file helpers from file_utils. These are openFile and closeFile, which cap open files at
 * kMaxOpenFiles and make any caller past the cap wait for a close, openRegularFile, remove and
 * rename, temporary-name creation, the temp folder found through pathSettings.FileIOPath, and
 * small text and time helpers. The fixture creates the process locks, makes a private folder under
 * /tmp, and saves FileIOPath so that tests which rewrite it under configMutex can have it restored
 * in TearDown. openFileCount is checked around every open, failed or not, to confirm the shared
 * count returns to where it started.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/core/base/file_utils.h"
#include "server/core/settings/path_settings.h"
#include "server/core/temp_dir.h"
#include "server/core/base/process_locks.h"

namespace file_utils_test {

namespace {

// POSIX extended expressions: std::regex trips false warnings of g++ 12
// in the sanitizer build.
bool matches(const std::string& text, const std::string& pattern) {
    // REG_NOSUB is enough because only whether the text matches is used. A pattern that does not
    // compile counts as no match, and regfree runs only after a successful compile.
    regex_t compiled;
    if (regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0)
        return false;
    bool result = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&compiled);
    return result;
}

bool closeOnExec(int fd) {
    // F_GETFD returns the descriptor flags. An error of -1 is reported as not close-on-exec.
    int flags = fcntl(fd, F_GETFD);
    return flags != -1 && (flags & FD_CLOEXEC) != 0;
}

std::string readAll(const std::string& path) {
    // The whole file is read through rdbuf, and a missing file gives an empty string.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    // The temporary stream is flushed and closed at the end of the statement, so the text is on
    // disk before the next line runs.
    std::ofstream(path) << text;
}

unsigned counterOf(const std::string& path) {
    std::size_t at = path.rfind("/zarv");
    // This reads the hex digits after the last "/zarv", which is five characters long. For
    // example, ".../zarv1f" gives 31.
    return static_cast<unsigned>(std::stoul(path.substr(at + 5), nullptr, 16));
}

std::string nameFor(const std::string& folder, unsigned counter) {
    char text[16];
    // This is the inverse of counterOf: 31 becomes folder + "/zarv1f". Sixteen bytes hold any
    // unsigned value in hex.
    std::snprintf(text, sizeof text, "%x", counter);
    return folder + "/zarv" + text;
}

class FileUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process locks must exist because TearDown and setFileIO lock configMutex.
        ASSERT_TRUE(createProcessLocks());
        char pattern[] = "/tmp/zarv-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        savedFileIO_ = pathSettings.FileIOPath;
    }

    void TearDown() override {
        {
            std::lock_guard<ProcessMutex> hold(configMutex);
            pathSettings.FileIOPath = savedFileIO_;
        }
        // The folder is removed through the shell so that the files, the FIFO and the links
        // created by a test all go with it.
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    void setFileIO(std::vector<FileIOPathEntry> entries) {
        // FileIOPath is replaced under configMutex, the same lock TearDown takes to restore it.
        std::lock_guard<ProcessMutex> hold(configMutex);
        pathSettings.FileIOPath = std::move(entries);
    }

    static FileIOPathEntry entry(const std::string& logical, const std::string& physical) {
        FileIOPathEntry result;
        result.logicalPath = logical;
        result.physicalPath = physical;
        return result;
    }

    std::string dir_;
    std::vector<FileIOPathEntry> savedFileIO_;
};

TEST_F(FileUtilsTest, TwentySeventhOpenWaitsUntilOneIsClosed) {
    ASSERT_EQ(openFileCount(), 0);
    std::vector<FILE*> files;
    for (int i = 0; i < kMaxOpenFiles; ++i) {
        FILE* file = openFile((dir_ + "/f" + std::to_string(i)).c_str(), "w");
        ASSERT_NE(file, nullptr);
        files.push_back(file);
    }
    EXPECT_EQ(openFileCount(), kMaxOpenFiles);

    std::promise<void> aboutToOpen;
    std::atomic<bool> opened{false};
    FILE* extra = nullptr;
    // The waiter signals just before calling openFile. Because every slot is taken, that call is
    // expected to block until the main thread closes a file.
    std::thread waiter([&] {
        aboutToOpen.set_value();
        extra = openFile((dir_ + "/extra").c_str(), "w");
        opened = true;
    });
    aboutToOpen.get_future().wait();
    // The waiter cannot get a file while all 26 stay open.
    EXPECT_FALSE(opened.load());
    EXPECT_EQ(openFileCount(), kMaxOpenFiles);

    // Closing one file frees a slot, and join waits for the waiter's openFile to return.
    closeFile(files.back());
    files.pop_back();
    waiter.join();
    EXPECT_TRUE(opened.load());
    ASSERT_NE(extra, nullptr);
    // The count is back at the cap because the extra file took the freed slot.
    EXPECT_EQ(openFileCount(), kMaxOpenFiles);

    closeFile(extra);
    for (FILE* file : files)
        closeFile(file);
    EXPECT_EQ(openFileCount(), 0);
}

TEST_F(FileUtilsTest, FailedOpenTakesNoSlotAndOpenFilesAreCloseOnExec) {
    // A failed open must not keep a slot.
    EXPECT_EQ(openFile((dir_ + "/no/such/file").c_str(), "r"), nullptr);
    EXPECT_EQ(openFileCount(), 0);
    // "r+e" asks for close-on-exec through the C library's 'e' mode letter. The other modes are
    // expected to get it anyway.
    for (const char* mode : {"w", "rb", "a+", "r+e"}) {
        FILE* file = openFile((dir_ + "/cloexec").c_str(), mode);
        ASSERT_NE(file, nullptr) << mode;
        EXPECT_TRUE(closeOnExec(fileno(file))) << mode;
        closeFile(file);
    }
    EXPECT_EQ(openFileCount(), 0);
}

// Script and static-file reads: one open and the open file's status; what
// is no regular file is refused at once (a FIFO without a writer too) and
// keeps no slot.
TEST_F(FileUtilsTest, RegularFileOpensWithItsStatusAndNothingElseDoes) {
    // "twelve bytes" is 12 characters, which is the size the returned status must report.
    std::ofstream(dir_ + "/page.kls") << "twelve bytes";
    struct stat info;
    FILE* file = openRegularFile((dir_ + "/page.kls").c_str(), info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.st_size, 12);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(openFileCount(), 1);
    EXPECT_TRUE(closeOnExec(fileno(file)));
    // The descriptor must not be left non-blocking, so later reads wait as they would after a
    // plain open.
    EXPECT_EQ(fcntl(fileno(file), F_GETFL) & O_NONBLOCK, 0) << "reads wait as a plain open's do";
    char text[32] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, file), 12u);
    EXPECT_STREQ(text, "twelve bytes");
    closeFile(file);

    ASSERT_EQ(mkdir((dir_ + "/folder").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    // A directory, a FIFO with no writer and a missing path each return null at once. The final
    // count shows none of them kept a slot.
    for (const char* name : {"/folder", "/fifo", "/missing"}) {
        EXPECT_EQ(openRegularFile((dir_ + name).c_str(), info), nullptr) << name;
    }
    EXPECT_EQ(openFileCount(), 0);
}

TEST_F(FileUtilsTest, RemoveAndRename) {
    // Removing a missing file returns 0 from both functions, so absence is not treated as an
    // error.
    EXPECT_EQ(removeFile((dir_ + "/missing").c_str()), 0);
    EXPECT_EQ(removeIfExists((dir_ + "/missing").c_str()), 0);

    std::string path = dir_ + "/present";
    writeFile(path, "x");
    EXPECT_EQ(removeFile(path.c_str()), 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    // A link whose target is gone still exists and is removed.
    std::string link = dir_ + "/dangling";
    ASSERT_EQ(symlink((dir_ + "/nowhere").c_str(), link.c_str()), 0);
    EXPECT_EQ(removeIfExists(link.c_str()), 0);
    struct stat info;
    // lstat is used because stat would follow the link to its absent target and fail whether or
    // not the link was removed.
    EXPECT_NE(lstat(link.c_str(), &info), 0);

    writeFile(path, "moved");
    EXPECT_EQ(renameFile(path.c_str(), (dir_ + "/renamed").c_str()), 0);
    EXPECT_EQ(readAll(dir_ + "/renamed"), "moved");
    // Renaming from a missing source must return nonzero.
    EXPECT_NE(renameFile((dir_ + "/missing").c_str(), (dir_ + "/other").c_str()), 0);
}

TEST_F(FileUtilsTest, TempNamesAreNewPrivateFiles) {
    std::string first;
    std::string second;
    // Both calls return 1 and must give different names of the form folder + "/zarv" + hex digits.
    // Each name must already exist as an empty regular file with mode exactly 0600.
    ASSERT_EQ(makeTempName(first, dir_.c_str()), 1);
    ASSERT_EQ(makeTempName(second, dir_.c_str()), 1);
    EXPECT_NE(first, second);
    std::string form("^" + dir_ + "/zarv[0-9a-f]+$");
    for (const std::string& path : {first, second}) {
        EXPECT_TRUE(matches(path, form)) << path;
        struct stat info;
        ASSERT_EQ(lstat(path.c_str(), &info), 0) << path;
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
        EXPECT_EQ(info.st_size, 0);
    }

    std::string third;
    int fd = -1;
    // makeUniqueName uses the prefix "up" and returns the open descriptor through its last
    // argument. Data written through that descriptor must appear under the returned name.
    ASSERT_EQ(makeUniqueName(dir_.c_str(), "up", third, &fd), 1);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closeOnExec(fd));
    EXPECT_EQ(write(fd, "data", 4), 4);
    close(fd);
    EXPECT_EQ(readAll(third), "data");
    EXPECT_EQ(third.rfind(dir_ + "/up", 0), 0u);
}

TEST_F(FileUtilsTest, TakenNamesAndPlantedLinksAreSkipped) {
    std::string first;
    ASSERT_EQ(makeTempName(first, dir_.c_str()), 1);
    // The test expects successive calls to take consecutive counters, so it predicts the next
    // three names from the first one.
    unsigned counter = counterOf(first);

    // The next two names are taken: one by a file, one by a link to a file
    // that an attacker would like the server to write.
    std::string taken = nameFor(dir_, counter + 1);
    std::string planted = nameFor(dir_, counter + 2);
    std::string victim = dir_ + "/victim";
    writeFile(taken, "taken");
    writeFile(victim, "victim");
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    std::string dangling = nameFor(dir_, counter + 3);
    ASSERT_EQ(symlink((dir_ + "/would-be-created").c_str(), dangling.c_str()), 0);

    std::string next;
    int fd = -1;
    // The call must skip counter+1 (a file), counter+2 (a link to a file) and counter+3 (a
    // dangling link), and land on counter+4. The checks below confirm that no existing entry was
    // changed and that the dangling link's target was not created.
    ASSERT_EQ(makeTempName(next, dir_.c_str(), &fd), 1);
    EXPECT_EQ(next, nameFor(dir_, counter + 4));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "new", 3), 3);
    close(fd);

    EXPECT_EQ(readAll(taken), "taken");
    EXPECT_EQ(readAll(victim), "victim");
    struct stat info;
    ASSERT_EQ(lstat(planted.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_NE(access((dir_ + "/would-be-created").c_str(), F_OK), 0);
}

TEST_F(FileUtilsTest, UnwritableFolderFails) {
    std::string out;
    // A missing folder and a null folder both give 0.
    EXPECT_EQ(makeTempName(out, (dir_ + "/no-such-folder").c_str()), 0);
    EXPECT_EQ(makeUniqueName(nullptr, "zarv", out), 0);
}

TEST_F(FileUtilsTest, TempFileNeedsTheTempLogicalPath) {
    std::string logical;
    std::string physical;
    std::string folder;

    setFileIO({});
    // With no FileIOPath entries there is no temp folder, so both calls fail.
    EXPECT_FALSE(getTempDir(folder));
    EXPECT_FALSE(makeTempFile(logical, physical));

    setFileIO({entry("/data", dir_), entry("/temp", "")});
    // A "/temp" entry with an empty physical path is refused.
    EXPECT_FALSE(makeTempFile(logical, physical)) << "an empty folder would mean /";

    // "/TEMP" is expected to match the temp lookup despite its case. The "/data" entry is listed
    // first so the lookup must pass over it.
    setFileIO({entry("/data", "/elsewhere"), entry("/TEMP", dir_)});
    ASSERT_TRUE(getTempDir(folder));
    EXPECT_EQ(folder, dir_);
    int fd = -1;
    ASSERT_TRUE(makeTempFile(logical, physical, &fd));
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closeOnExec(fd));
    close(fd);
    EXPECT_EQ(physical.rfind(dir_ + "/zarv", 0), 0u) << physical;
    // For example, a physical path of dir_ + "/zarv1f" should give the logical path
    // "/Temp/zarv1f".
    EXPECT_EQ(logical, "/Temp/" + physical.substr(dir_.size() + 1));
    struct stat info;
    ASSERT_EQ(stat(physical.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(FileTextHelpers, AppendBounded) {
    struct Case {
        const char* start;
        std::size_t size;
        const char* text;
        const char* expected;
    };
    // The size includes the terminator. For example, "ab" in 5 bytes plus "cdef" gives "abcd" and
    // a NUL, and a size of 1 leaves room only for the NUL.
    const Case cases[] = {
        {"", 10, "abc", "abc"}, {"ab", 5, "cdef", "abcd"}, {"abcd", 5, "x", "abcd"},
        {"", 1, "x", ""},       {"a", 10, "", "a"},
    };
    for (const Case& c : cases) {
        char buffer[16] = {};
        std::strcpy(buffer, c.start);
        appendBounded(buffer, c.size, c.text);
        EXPECT_STREQ(buffer, c.expected) << c.start << " + " << c.text << " in " << c.size;
    }
}

TEST(FileTextHelpers, PathSeparatorsAndCharacters) {
    struct Case {
        const char* path;
        const char* expected;
    };
    // Backslashes are expected to become slashes, and one trailing separator is dropped. So
    // "/var//" keeps one slash, and "/" becomes empty.
    const Case cases[] = {
        {"C:\\a\\b\\", "C:/a/b"}, {"/var/log/", "/var/log"},
        {"/var//", "/var/"},      {"/", ""},
        {"plain", "plain"},       {"", ""},
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::strcpy(buffer, c.path);
        trimPathSeparator(buffer);
        EXPECT_STREQ(buffer, c.expected) << c.path;
    }
    char text[] = "a,b,,c";
    // Every occurrence is replaced, including adjacent commas.
    replaceChar(text, ',', '_');
    EXPECT_STREQ(text, "a_b__c");
}

TEST(FileTimeHelpers, LockedAndUtcTime) {
    ASSERT_TRUE(createProcessLocks());
    time_t stored = 0;
    // The same time is returned and stored through the pointer. A null pointer is also accepted.
    time_t now = lockedTime(&stored);
    EXPECT_EQ(now, stored);
    EXPECT_GT(now, 0);
    EXPECT_GT(lockedTime(nullptr), 0);

    struct tm fields;
    // 86400 + 3661 seconds is one day plus 1 h 1 min 1 s after the epoch, which is 2 January 1970
    // 01:01:01. tm_year counts years from 1900, so 1970 gives 70.
    EXPECT_EQ(utcTimeFields(86400 + 3661, &fields), 1);
    EXPECT_EQ(fields.tm_year, 70);
    EXPECT_EQ(fields.tm_mday, 2);
    EXPECT_EQ(fields.tm_hour, 1);
    EXPECT_EQ(fields.tm_min, 1);
    EXPECT_EQ(fields.tm_sec, 1);
}

}  // namespace

}  // namespace file_utils_test

// The file object, path splitting, the binary-file test and the link-safe
// delete walk, called directly.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/builtins/file_builtins.h"
#include "server/core/base/file_utils.h"
#include "server/objects/zarv_file.h"
#include "server/executors/file_exec.h"

namespace file_helpers_test {

namespace {

namespace fs = std::filesystem;

// Each test gets a new folder from mkdtemp under /tmp, and TearDown removes it with everything in
// it. path() joins a name onto that folder. write() stores the bytes in binary mode, so zero bytes
// and high bytes reach the file as given.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zarv-files-test-XXXXXX";
        // mkdtemp fills in the XXXXXX of pattern in place, so pattern names the new folder after
        // the call. A null return ends SetUp here, before dir_ is set.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the test's next line opens it.
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string dir_;
};

// Whether another process could take a write lock on the whole file now.
bool otherProcessCanLock(const std::string& file) {
    // The lock attempt runs in a forked child because fcntl record locks belong to a process, and
    // a process never conflicts with its own locks. The child exits with 0 only if it opened the
    // file and F_SETLK granted a write lock without waiting. A zeroed l_start and l_len cover the
    // whole file. _exit leaves the parent's test state and buffers alone.
    pid_t child = fork();
    if (child == 0) {
        int fd = open(file.c_str(), O_RDWR);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        _exit(fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child that died from a signal also counts as unable to lock.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using FileObject = ScratchDir;

TEST_F(FileObject, HoldsItsLockUntilClosedAndClosesOnce) {
    write("f.txt", "x");
    int before = openFileCount();
    CZarvFile* file =
        newFileObject(nullptr, path("f.txt").c_str(), "a+", FILE_LOCK_EXCLUSIVE_RW, 0, 1);
    ASSERT_NE(file, nullptr);
    // The reference taken here is the one that release() gives back at the end of the test.
    file->addRef();
    EXPECT_EQ(openFileCount(), before + 1);
    // While the stream is open, the exclusive lock stops another process from locking the file.
    // Closing the stream gives the lock up.
    EXPECT_FALSE(otherProcessCanLock(path("f.txt")));
    file->close();
    EXPECT_TRUE(otherProcessCanLock(path("f.txt")));
    file->close();  // a closed file stays closed
    EXPECT_EQ(openFileCount(), before);
    file->release();  // and its destructor closes nothing more
    EXPECT_EQ(openFileCount(), before);
}

TEST_F(FileObject, AnUnlockedFileAndAMissingOne) {
    write("f.txt", "x");
    int before = openFileCount();
    // FILE_LOCK_NONE takes no lock, so the child below gets its write lock.
    CZarvFile* file = newFileObject(nullptr, path("f.txt").c_str(), "r", FILE_LOCK_NONE, 0, 1);
    ASSERT_NE(file, nullptr);
    file->addRef();
    EXPECT_TRUE(otherProcessCanLock(path("f.txt")));
    file->release();  // released with its stream open: closed then
    EXPECT_EQ(openFileCount(), before);
    // A file that does not exist, opened with "r", gives null and does not raise the open-file
    // count.
    EXPECT_EQ(newFileObject(nullptr, path("none.txt").c_str(), "r", FILE_LOCK_NONE, 0, 1), nullptr);
    EXPECT_EQ(openFileCount(), before);
}

// The mode words are matched without regard to case ("WRITE", "Insert"). Both "append" and
// "Insert" give "a+", and the binary flag appends "b". An empty or unknown word falls back to
// reading. A null lock text gives the same code as "none".
TEST(FileTagModes, ModeAndLockTexts) {
    struct Row {
        const char* mode;
        int binary;
        const char* fopenMode;
    };
    const Row rows[] = {{"WRITE", 0, "w"}, {"append", 0, "a+"}, {"Insert", 1, "a+b"},
                        {"read", 0, "r"},  {"", 1, "rb"},       {"other", 0, "r"}};
    for (const Row& row : rows)
        EXPECT_STREQ(fileOpenModeText(row.mode, row.binary), row.fopenMode) << row.mode;
    EXPECT_EQ(fileLockCode("read"), 0x30);
    EXPECT_EQ(fileLockCode("Read Write"), 0x10);
    EXPECT_EQ(fileLockCode("write"), 0x20);
    EXPECT_EQ(fileLockCode("none"), 0x40);
    EXPECT_EQ(fileLockCode(nullptr), 0x40);
}

// The text splits at its last separator, and either a slash or a backslash counts. A root-level
// name keeps "/" as its folder. A drive prefix with no separator gets "c:.", and a bare pattern
// gets ".".
TEST(FileTagPaths, SplitPathPattern) {
    struct Row {
        const char* path;
        const char* directory;
        const char* pattern;
    };
    const Row rows[] = {
        {"/a/b/*.tmp", "/a/b", "*.tmp"}, {"/a\\b\\x?", "/a\\b", "x?"}, {"/x*", "/", "x*"},
        {"c:*.dat", "c:.", "*.dat"},     {"*.log", ".", "*.log"},
    };
    for (const Row& row : rows) {
        vxstring directory, pattern;
        splitPathPattern(nullptr, row.path, directory, pattern);
        EXPECT_STREQ(directory, row.directory) << row.path;
        EXPECT_STREQ(pattern, row.pattern) << row.path;
    }
}

using BinaryFiles = ScratchDir;

// For a large file, only a 2048-byte window in the middle is sampled. For 10000 bytes, (10000 -
// 2048) / 2 = 3976, so bytes 3976 to 6023 are read. The zero at 5000 falls inside that window, and
// the zero at 10 falls outside it. CR, LF and tab count as text, and a byte above 0x7F counts as
// binary.
TEST_F(BinaryFiles, OnlyTheSampledWindowCounts) {
    std::string big(10000, 'a');
    std::string lateZero = big;
    lateZero[5000] = '\0';  // inside the 2048 bytes from offset 3976
    std::string earlyZero = big;
    earlyZero[10] = '\0';
    struct Row {
        std::string bytes;
        bool binary;
    };
    const Row rows[] = {
        {"", false},
        {"plain text\r\n\tmore", false},
        {std::string("a\0b", 3), true},
        {"a\x80"
         "b",
         true},
        {lateZero, true},
        {earlyZero, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        std::string name = "f" + std::to_string(n++);
        write(name, row.bytes);
        FILE* file = std::fopen(path(name).c_str(), "rb");
        ASSERT_NE(file, nullptr);
        // binary starts as the opposite of the expected answer, so the check below fails unless
        // detectBinaryFile writes it. The call must return true for every row, the empty file
        // included.
        bool binary = !row.binary;
        EXPECT_TRUE(detectBinaryFile(file, binary));
        EXPECT_EQ(binary, row.binary) << name;
        std::fclose(file);
    }
}

using DeleteWalk = ScratchDir;

// The recursive walk removes a matching symlink as a link and leaves its target. A linked folder
// is neither entered nor deleted, so elsewhere/target.tmp survives both paths into it. The walk
// returns 1 here. deleteOneFile gives -1 for a missing file and 1 for one it removed.
TEST_F(DeleteWalk, RemovesAMatchingLinkItselfAndNeverEntersALinkedFolder) {
    fs::create_directories(path("tree/sub"));
    fs::create_directories(path("elsewhere"));
    write("elsewhere/target.tmp", "keep");
    write("tree/a.tmp", "");
    write("tree/sub/b.tmp", "");
    write("tree/keep.txt", "");
    fs::create_symlink(path("elsewhere/target.tmp"), path("tree/link.tmp"));
    fs::create_directory_symlink(path("elsewhere"), path("tree/folder"));

    EXPECT_EQ(deleteMatchingFiles(nullptr, path("tree").c_str(), "*.tmp", 1), 1);
    EXPECT_FALSE(fs::exists(path("tree/a.tmp")));
    EXPECT_FALSE(fs::exists(path("tree/sub/b.tmp")));
    EXPECT_FALSE(fs::is_symlink(path("tree/link.tmp")));
    EXPECT_TRUE(fs::exists(path("tree/keep.txt")));
    EXPECT_TRUE(fs::exists(path("elsewhere/target.tmp")));
    EXPECT_TRUE(fs::is_symlink(path("tree/folder")));

    EXPECT_EQ(deleteOneFile(path("tree/none").c_str()), -1);
    EXPECT_EQ(deleteOneFile(path("tree/keep.txt").c_str()), 1);
}

}  // namespace

}  // namespace file_helpers_test

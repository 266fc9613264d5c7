// Path and directory-tree operations: creating chains of folders, removing
// and re-owning trees without ever following a symbolic link.

#include "server/data/dir_tree.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/state/state_kit.h"

namespace dir_tree_test {

namespace {

using statekit::exists;
using statekit::modeOf;
using statekit::readFile;
using statekit::writeFile;

class DirTree : public statekit::TempDirTest {};

TEST_F(DirTree, AppendPathPartJoinsWithOneSlash) {
    std::string path = "/a";
    appendPathPart(path, "b");
    appendPathPart(path, "c.dat");
    EXPECT_EQ(path, "/a/b/c.dat");
}

TEST_F(DirTree, MakeDirPathCreatesEveryMissingLevelWithTheGivenMode) {
    // An absolute path whose first level exists: the rest is created.
    const std::string deep = dir_ + "/one/two/three";
    EXPECT_EQ(makeDirPath(deep.c_str(), 0700), 1);
    for (const std::string& level : {dir_ + "/one", dir_ + "/one/two", deep})
        EXPECT_EQ(modeOf(level), 0700u) << level;
    // Existing: answered without creating anything.
    EXPECT_EQ(makeDirPath(deep.c_str(), 0751), 1);
    EXPECT_EQ(modeOf(deep), 0700u);
    EXPECT_EQ(logText(), "");
}

TEST_F(DirTree, MakeDirPathOfARelativePathCreatesItsFirstComponent) {
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    const int made = makeDirPath("rel/sub", 0751);
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(exists(dir_ + "/rel/sub"));
}

TEST_F(DirTree, MakeDirPathLogsThePrefixItCannotCreate) {
    writeFile(dir_ + "/file", "x");
    const std::string below = dir_ + "/file/sub/leaf";
    EXPECT_EQ(makeDirPath(below.c_str(), 0700), 0);
    EXPECT_NE(logText().find("ClientVar"), std::string::npos);
    EXPECT_NE(logText().find("Error: Failed to create directory " + dir_ +
                             "/file/sub. Please make sure that Zarvel has the permission to "
                             "create directory there"),
              std::string::npos)
        << logText();
}

TEST_F(DirTree, RemoveDirTreeRemovesNestedFilesAndFolders) {
    const std::string root = dir_ + "/tree";
    ASSERT_EQ(makeDirPath((root + "/a/b").c_str(), 0700), 1);
    writeFile(root + "/top.dat", "1");
    writeFile(root + "/a/b/deep.dat", "2");
    EXPECT_EQ(removeDirTree(root.c_str()), 1);
    EXPECT_FALSE(exists(root));
}

TEST_F(DirTree, RemoveDirTreeOfAMissingPathLogsAndFails) {
    const std::string missing = dir_ + "/missing";
    EXPECT_EQ(removeDirTree(missing.c_str()), 0);
    EXPECT_NE(
        logText().find("RemoveDir: Fail to remove directory " + missing + " because it is used"),
        std::string::npos)
        << logText();
}

TEST_F(DirTree, RemoveDirTreeRemovesLinksButNeverWhatTheyPointAt) {
    // Outside the tree: a folder with a file, and a lone file.
    const std::string outside = dir_ + "/outside";
    ASSERT_EQ(makeDirPath(outside.c_str(), 0700), 1);
    writeFile(outside + "/keep.dat", "keep");
    writeFile(dir_ + "/lone.dat", "lone");
    const std::string root = dir_ + "/client";
    ASSERT_EQ(makeDirPath((root + "/Sessions").c_str(), 0700), 1);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/Sessions/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((dir_ + "/lone.dat").c_str(), (root + "/filelink").c_str()), 0);

    EXPECT_EQ(removeDirTree(root.c_str()), 1);
    EXPECT_FALSE(exists(root));
    EXPECT_EQ(readFile(outside + "/keep.dat"), "keep");
    EXPECT_EQ(readFile(dir_ + "/lone.dat"), "lone");

    // A path that is itself a link to a folder is refused, not emptied.
    const std::string topLink = dir_ + "/toplink";
    ASSERT_EQ(symlink(outside.c_str(), topLink.c_str()), 0);
    EXPECT_EQ(removeDirTree(topLink.c_str()), 0);
    EXPECT_EQ(readFile(outside + "/keep.dat"), "keep");
}

TEST_F(DirTree, ChownTreeGivesTheWholeTreeToTheAccountButNotALinkTarget) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to change owners";
    passwd* account = getpwnam("nobody");
    if (account == nullptr)
        GTEST_SKIP() << "no account named nobody";
    const uid_t nobody = account->pw_uid;
    const std::string root = dir_ + "/Client";
    ASSERT_EQ(makeDirPath((root + "/sub").c_str(), 0700), 1);
    writeFile(root + "/sub/file", "x");
    writeFile(dir_ + "/target", "t");
    ASSERT_EQ(symlink((dir_ + "/target").c_str(), (root + "/sub/link").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(stat((dir_ + "/target").c_str(), &before), 0);

    chownTreeTo(root.c_str(), 1, "nobody");
    for (const std::string& path : {root, root + "/sub", root + "/sub/file"}) {
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, nobody) << path;
    }
    struct stat link {};
    ASSERT_EQ(lstat((root + "/sub/link").c_str(), &link), 0);
    EXPECT_EQ(link.st_uid, nobody);
    struct stat after {};
    ASSERT_EQ(stat((dir_ + "/target").c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);

    // An unknown name changes nothing.
    chownTreeTo(root.c_str(), 1, "no-such-zarvel-account");
    struct stat info {};
    ASSERT_EQ(stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody);
}

}  // namespace

}  // namespace dir_tree_test

// Template names and file names of scripts mapped to physical paths through
// the configuration's tables, with the rights and passwords of [File IO] and
// the permissions of untrusted scripts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/core/base/process_locks.h"
#include "server/core/settings/path_settings.h"
#include "server/core/settings/script_settings.h"
#include "server/core/template_settings.h"
#include "server/runtime/paths.h"
#include "tests/runtime/runtime_kit.h"

namespace paths_test {

namespace {

using runtime_kit::RuntimeTest;

// Builds one [File IO] table entry: read and write are the entry's allow flags, and both passwords
// default to empty, as every entry below except "/secret" leaves them.
FileIOPathEntry fileEntry(const char* logical, const char* physical, int read, int write,
                          const char* readPassword = "", const char* writePassword = "") {
    FileIOPathEntry entry;
    entry.logicalPath = logical;
    entry.physicalPath = physical;
    entry.readAllowed = read;
    entry.writeAllowed = write;
    entry.readPassword = readPassword;
    entry.writePassword = writePassword;
    return entry;
}

// Saves the global template, extension, untrusted-script and file tables and the relative-path
// flag, clears them for each test, and restores them in TearDown, so one test's additions never
// reach the next.
class PathsTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // Path lookups need the process locks; if they cannot be created, gtest skips the test
        // body after this fatal failure.
        ASSERT_TRUE(createProcessLocks());
        savedLogical_ = pathSettings.TmpLogicalPath;
        savedPhysical_ = pathSettings.TmpPhysicalPath;
        savedExtensions_ = pathSettings.TmpExtension;
        savedUntrusted_ = pathSettings.UntrustedScript;
        savedFiles_ = pathSettings.FileIOPath;
        savedRelative_ = scriptSettings.EnableRelativePath;
        pathSettings.TmpLogicalPath.clear();
        pathSettings.TmpPhysicalPath.clear();
        // Two default extensions, so a name with none gets one; the template cases below expect
        // ".kls".
        pathSettings.TmpExtension = {"htm", "kls"};
        pathSettings.UntrustedScript.clear();
        pathSettings.FileIOPath.clear();
        scriptSettings.EnableRelativePath = 0;
        // Edits to pathSettings and scriptSettings take effect for template lookups only once
        // published, which is why each helper and test publishes after changing them.
        publishTemplateSettings();
    }
    void TearDown() override {
        pathSettings.TmpLogicalPath = savedLogical_;
        pathSettings.TmpPhysicalPath = savedPhysical_;
        pathSettings.TmpExtension = savedExtensions_;
        pathSettings.UntrustedScript = savedUntrusted_;
        pathSettings.FileIOPath = savedFiles_;
        scriptSettings.EnableRelativePath = savedRelative_;
        // Publishes the restored values so later tests see the original tables, not this test's.
        publishTemplateSettings();
        RuntimeTest::TearDown();
    }
    // A logical path as the configuration keeps it: "/" is the empty prefix.
    void addTemplatePath(const std::string& logical, const std::string& physical) {
        // The root "/" is stored as an empty prefix.
        pathSettings.TmpLogicalPath.push_back(logical == "/" ? "" : logical);
        pathSettings.TmpPhysicalPath.push_back(physical);
        publishTemplateSettings();
    }
    // Resolves one template name and returns its physical path, or "" when refused. Without a
    // context it uses a fresh root that is dropped on return. A test passes its own context to
    // inspect documentRoot or logicalDir afterwards.
    std::string templatePath(const char* name, CScriptContext* context = nullptr) {
        std::unique_ptr<CScriptContext> own;
        if (context == nullptr) {
            own = newRoot();
            context = own.get();
        }
        // Publishing here also picks up direct edits to TmpExtension that a test makes without
        // publishing.
        publishTemplateSettings();  // what the test set in serverConfig
        vxstring physical;
        // The last argument 0 resolves the name from the top, not from the context's logical
        // directory.
        findTemplatePath(context, name, physical, 0);
        // Copies exactly length() bytes of the result.
        return std::string(static_cast<const char*>(physical), physical.length());
    }

private:
    std::vector<std::string> savedLogical_;
    std::vector<std::string> savedPhysical_;
    ExtensionSet savedExtensions_;
    std::vector<UntrustedScriptEntry> savedUntrusted_;
    std::vector<FileIOPathEntry> savedFiles_;
    int savedRelative_ = 0;
};

// ---------------------------------------------------------------- templates

TEST_F(PathsTest, TemplateNamesMapThroughTheLongestLogicalPath) {
    // The longest matching logical prefix wins: "/SHOP/cart" matches "/shop" regardless of case,
    // gains the default ".kls" and gives "/srv/shop/cart.kls", while "/shop" alone lacks the "/"
    // after the prefix and falls to the root.
    addTemplatePath("/", "/srv/root");
    addTemplatePath("/shop", "/srv/shop");
    addTemplatePath("/dotted", "/srv/site.d");
    const struct {
        const char* name;
        const char* physical;
    } cases[] = {
        {"/SHOP/cart", "/srv/shop/cart.kls"},  // longer prefix, any case
        {"/shop", "/srv/root/shop.kls"},       // no "/" after the prefix
        {"/shop/cart.htm", "/srv/shop/cart.htm"},
        {"shop/cart.kls", "/srv/shop/cart.kls"},  // a "/" in front
        {"\\shop\\cart.kls", "/srv/shop/cart.kls"},
        {"/a/../b/x", "/srv/root/b/x.kls"},
        {"/a/..b/x.kls", "/srv/root/a/..b/x.kls"},  // not a whole segment
        {"/shop/x/../../other.kls", "/srv/root/other.kls"},
        {"/../x", ""},
        {"../x", ""},
        {"/a/../../x", ""},
        {"/dotted/page", "/srv/site.d/page"},  // the directory's "." counts
        {"/shop/end.", "/srv/shop/end."},
    };
    // Each failure names its input.
    for (const auto& c : cases)
        EXPECT_EQ(templatePath(c.name), c.physical) << c.name;
}

// documentRoot becomes the physical directory of the matching logical path, and it is emptied both
// when no prefix matches and when ".." climbs above the top.
TEST_F(PathsTest, DocumentRootFollowsTheMatchAndIsClearedOnRefusal) {
    addTemplatePath("/shop", "/srv/shop");
    auto context = newRoot();
    EXPECT_EQ(templatePath("/shop/cart", context.get()), "/srv/shop/cart.kls");
    EXPECT_STREQ(context->documentRoot, "/srv/shop");
    EXPECT_EQ(templatePath("/other/cart", context.get()), "");
    EXPECT_TRUE(context->documentRoot.empty());
    // Preset to a non-empty value, so the next refusal shows the root is actively cleared rather
    // than left over from the previous refusal.
    context->documentRoot = "/x";
    EXPECT_EQ(templatePath("/../cart", context.get()), "");
    EXPECT_TRUE(context->documentRoot.empty());
}

// Ignoring case, "htm" sorts before "KLS" and "kls" before "txt", so the defaults are "KLS" and
// then "txt". With no extensions a bare name keeps only the dot: "/shop/cart" becomes
// "/srv/shop/cart.".
TEST_F(PathsTest, DefaultExtensionIsTheOneThatSortsLast) {
    addTemplatePath("/shop", "/srv/shop");
    pathSettings.TmpExtension = {"KLS", "htm"};
    EXPECT_EQ(templatePath("/shop/cart"), "/srv/shop/cart.KLS");
    pathSettings.TmpExtension = {"kls", "txt"};
    EXPECT_EQ(templatePath("/shop/cart"), "/srv/shop/cart.txt");
    pathSettings.TmpExtension.clear();
    EXPECT_EQ(templatePath("/shop/cart"), "/srv/shop/cart.");
}

TEST_F(PathsTest, WithoutTemplatePathsTheNameStays) {
    // With no template paths published, the name comes back as given: ".." unresolved and no
    // extension added.
    EXPECT_EQ(templatePath("/a/../b/x"), "/a/../b/x");
}

// "/shop" has no physical path and is skipped, so "/shop/cart.kls" falls back to the root, while
// the longer "/shop/big" still matches.
TEST_F(PathsTest, LogicalPathWithoutPhysicalPathIsPassedOver) {
    addTemplatePath("/", "/srv/root");
    addTemplatePath("/shop", "");
    addTemplatePath("/shop/big", "/srv/big");
    EXPECT_EQ(templatePath("/shop/cart.kls"), "/srv/root/shop/cart.kls");
    EXPECT_EQ(templatePath("/shop/big/cart.kls"), "/srv/big/cart.kls");
}

TEST_F(PathsTest, RelativeNamesUseTheLogicalDirectoryWhenEnabled) {
    addTemplatePath("/", "/srv/root");
    scriptSettings.EnableRelativePath = 1;
    publishTemplateSettings();
    auto context = newRoot();
    // Resolving the page records its logical folder "/app/sub" in logicalDir. The lookups below
    // start from it.
    EXPECT_EQ(templatePath("/app/sub/page.kls", context.get()), "/srv/root/app/sub/page.kls");
    EXPECT_STREQ(context->logicalDir, "/app/sub");
    vxstring physical;
    // Flag 1 asks for a relative lookup, so "./inc.kls" and the bare "more.kls" both land in
    // /srv/root/app/sub.
    findTemplatePath(context.get(), "./inc.kls", physical, 1);
    EXPECT_STREQ(physical, "/srv/root/app/sub/inc.kls");
    findTemplatePath(context.get(), "more.kls", physical, 1);
    EXPECT_STREQ(physical, "/srv/root/app/sub/more.kls");
    // Without the relative flag a bare name starts at the top.
    findTemplatePath(context.get(), "top.kls", physical, 0);
    EXPECT_STREQ(physical, "/srv/root/top.kls");
}

// Only a leading "./" (or ".\") loses its dot; every other relative name,
// "../x" and ".x" among them, is joined to the folder with "/", and ".."
// never climbs above the top of the logical names.
TEST_F(PathsTest, RelativeNamesAreJoinedToTheFolderWithASlash) {
    // Two roots, so ".." leaving "/my" is mapped again through "/": "/my/lib" + "../../top.kls"
    // reduces to "/top.kls", which gives /srv/root/top.kls. One more ".." goes above every root
    // and is refused, as is "../x.kls" from the empty folder.
    addTemplatePath("/", "/srv/root");
    addTemplatePath("/my", "/srv/my");
    scriptSettings.EnableRelativePath = 1;
    publishTemplateSettings();
    const struct {
        const char* folder;
        const char* name;
        const char* physical;
    } cases[] = {
        {"/my/lib", "../parts/h.kls", "/srv/my/parts/h.kls"},
        {"/my/lib", "./x.kls", "/srv/my/lib/x.kls"},
        {"/my/lib", ".\\x.kls", "/srv/my/lib/x.kls"},
        {"/my/lib", ".hid.kls", "/srv/my/lib/.hid.kls"},
        {"/my/lib", "..x.kls", "/srv/my/lib/..x.kls"},
        {"/my/lib", "x.kls", "/srv/my/lib/x.kls"},
        {"/my/lib", "sub/../y.kls", "/srv/my/lib/y.kls"},
        {"/my/lib", "./../y.kls", "/srv/my/y.kls"},
        {"/my/lib", "../../top.kls", "/srv/root/top.kls"},  // another root
        {"/my/lib", "../../../zarvsvr.conf", ""},             // above every root
        {"", "../x.kls", ""},
    };
    // Each case gets a fresh context with logicalDir set by hand, so no case depends on an earlier
    // lookup.
    for (const auto& c : cases) {
        auto context = newRoot();
        context->logicalDir = c.folder;
        vxstring physical;
        findTemplatePath(context.get(), c.name, physical, 1);
        EXPECT_STREQ(physical, c.physical) << c.folder << " + " << c.name;
    }
}

TEST_F(PathsTest, ScriptPathKeepsTheMappedNameAndItsDirectory) {
    addTemplatePath("/", "/srv/root");
    auto context = newRoot();
    // Returns 1 on success and stores both the mapped physical path and its directory in the
    // context.
    ASSERT_EQ(resolveScriptPath(context.get(), "/a/b/page.kls"), 1);
    EXPECT_STREQ(context->scriptPath, "/srv/root/a/b/page.kls");
    EXPECT_STREQ(context->scriptDir, "/srv/root/a/b");

    // The name fits; with the physical directory and the extension the path
    // does not.
    std::string longName = "/" + std::string(1010, 'x');
    // The 1011-character name becomes "/srv/root" + name + ".kls", 1024 characters, and
    // resolveScriptPath refuses it with 0.
    EXPECT_EQ(resolveScriptPath(context.get(), longName.c_str()), 0);
}

// The directory is everything before the last "/" or "\", with backslashes turned into "/".
// "C:x.kls" keeps the drive "C:", and both "x.kls" and "/x.kls" give an empty directory.
TEST_F(PathsTest, ScriptDirectoryIsThePathUpToItsLastSegment) {
    const struct {
        const char* path;
        const char* dir;
    } cases[] = {
        {"/a/b/x.kls", "/a/b"}, {"a/x.kls", "a"},          {"x.kls", ""},
        {"C:x.kls", "C:"},      {"\\a\\b\\x.kls", "/a/b"}, {"/x.kls", ""},
    };
    // One context is reused, and each call overwrites scriptDir.
    auto context = newRoot();
    for (const auto& c : cases) {
        setScriptDir(context.get(), c.path);
        EXPECT_STREQ(context->scriptDir, c.dir) << c.path;
    }
}

TEST_F(PathsTest, UntrustedScriptsGetTheirBits) {
    // The bits 9 yield read and run-program on and the rest off, as the checks below expect.
    pathSettings.UntrustedScript.push_back({"/shop/cart.kls", 9});
    publishTemplateSettings();
    auto context = newRoot();
    // The match ignores case, backslashes and a missing leading "/": "SHOP\\CART.KLS" finds
    // "/shop/cart.kls".
    loadScriptPermissions(context.get(), "SHOP\\CART.KLS");
    EXPECT_EQ(context->allowFileRead, 1);
    EXPECT_EQ(context->allowFileWrite, 0);
    EXPECT_EQ(context->allowReserved1, 0);
    EXPECT_EQ(context->allowRunProgram, 1);
    EXPECT_EQ(context->allowReserved2, 0);
    // A script missing from the table gets write allowed again, so each call replaces the previous
    // script's bits instead of keeping them.
    loadScriptPermissions(context.get(), "/shop/other.kls");
    EXPECT_EQ(context->allowFileWrite, 1);
    EXPECT_EQ(context->allowRunProgram, 1);
}

// ---------------------------------------------------------------- files

struct FileCase {
    // A std::string so a case can carry an embedded NUL.
    std::string path;
    const char* mode;
    // Null when the script passes no password.
    const char* password;
    const char* physical;  // expected when allowed
    const char* code;      // expected ERRORCODE when refused, null when allowed
};

// Adds five file entries: read-write, read-only, password-guarded, the default script directory
// and one with no physical directory. The tests change this table without publishing.
class FilePathsTest : public PathsTest {
protected:
    void SetUp() override {
        PathsTest::SetUp();
        pathSettings.FileIOPath = {
            fileEntry("/data", "/srv/data", 1, 1),
            fileEntry("/ro", "/srv/ro", 1, 0),
            fileEntry("/secret", "/srv/secret", 1, 1, "rp", "wp"),
            fileEntry("/app", "/www/app", 1, 1),
            fileEntry("/half", "", 1, 1),
        };
    }
    // Runs one case in a fresh context whose script lives in scriptDir. allowFileWrite 0 stands
    // for a read-only untrusted script. An allowed case must give the expected physical path and
    // set no ERRORCODE; a refused one must set the expected code.
    void check(const FileCase& c, const char* scriptDir = "/www/app",
               unsigned char allowWrite = 1) {
        auto context = newRoot();
        // setScriptDir takes a file path, so a file name is appended to make scriptDir the given
        // directory.
        setScriptDir(context.get(), (std::string(scriptDir) + "/page.kls").c_str());
        context->allowFileWrite = allowWrite;
        vxstring path;
        // Appended with an explicit length, so an embedded NUL reaches resolveFilePath.
        path.append(c.path.data(), static_cast<int>(c.path.size()));
        vxstring physical;
        bool allowed =
            resolveFilePath(context.get(), path, physical, c.mode, c.password, context->output);
        std::string label = c.path + " " + c.mode;
        if (c.code == nullptr) {
            EXPECT_TRUE(allowed) << label << " " << errorField(*context, "ERRORCODE");
            EXPECT_STREQ(physical, c.physical) << label;
            // An allowed case must leave ERRORCODE unset, which errorField reports as "<absent>".
            EXPECT_EQ(errorField(*context, "ERRORCODE"), "<absent>") << label;
        } else {
            EXPECT_FALSE(allowed) << label;
            EXPECT_EQ(errorField(*context, "ERRORCODE"), c.code) << label;
        }
    }
};

// Refusals by code: 10510 for names that cannot be mapped (unknown prefix, no physical directory,
// empty, NUL, too long, any "/./" or "/../"), 10530 for writing without the right, 10650 and 10660
// for a missing or wrong read or write password. "RP" fails against "rp", so passwords compare
// with case.
TEST_F(FilePathsTest, RightsPasswordsAndRefusals) {
    const std::vector<FileCase> cases = {
        {"/data/x.txt", "r", nullptr, "/srv/data/x.txt", nullptr},
        {"data/x.txt", "w", nullptr, "/srv/data/x.txt", nullptr},
        {"\\DATA\\x.txt", "rb", nullptr, "/srv/data/x.txt", nullptr},
        {"/data//sub/b.txt", "r", nullptr, "/srv/data/sub/b.txt", nullptr},
        {"/data/../../etc/passwd", "r", nullptr, nullptr, "10510"},
        {"/data/../secret/x", "r", nullptr, nullptr, "10510"},
        {"/nowhere/x", "r", nullptr, nullptr, "10510"},
        {"/half/x", "r", nullptr, nullptr, "10510"},  // no physical directory
        {"", "r", nullptr, nullptr, "10510"},
        {std::string("/data/x\0y", 9), "r", nullptr, nullptr, "10510"},
        {"/data/" + std::string(1100, 'y'), "r", nullptr, nullptr, "10510"},
        {"/ro/x", "r", nullptr, "/srv/ro/x", nullptr},
        {"/ro/x", "w", nullptr, nullptr, "10530"},
        {"/secret/x", "r", nullptr, nullptr, "10650"},
        {"/secret/x", "r", "RP", nullptr, "10650"},
        {"/secret/x", "r", "rp", "/srv/secret/x", nullptr},
        {"/secret/x", "w", "rp", nullptr, "10660"},
        {"/secret/x", "w", "wp", "/srv/secret/x", nullptr},
        // In the script's own directory.
        {"./log.txt", "r", nullptr, "/www/app/log.txt", nullptr},
        {".\\log.txt", "w", nullptr, "/www/app/log.txt", nullptr},
        {"./sub/../log.txt", "r", nullptr, "/www/app/log.txt", nullptr},
        {"./../../x", "r", nullptr, nullptr, "10510"},
        {"../x", "r", nullptr, nullptr, "10510"},
        // Any "./" after a "/" is refused before the mapping, ".." included.
        {"/data/./x", "r", nullptr, nullptr, "10510"},
        {"/data/a/../b.txt", "r", nullptr, nullptr, "10510"},
    };
    for (const FileCase& c : cases)
        check(c);
}

// mapFilePath itself resolves "." and ".." inside the logical path, although resolveFilePath
// refuses such names. ".." may not leave the entry's logical directory, so "/data/.." and
// "/data/../secret/x" are refused even though "/secret" exists.
TEST_F(FilePathsTest, MappingResolvesDotsWithinTheLogicalPath) {
    const struct {
        const char* path;
        const char* physical;  // empty: refused with 10510
    } cases[] = {
        {"/data/a/../b.txt", "/srv/data/b.txt"},
        {"/data/./a/./b.txt", "/srv/data/a/b.txt"},
        {"/data/a/..", "/srv/data"},
        {"/data/..", ""},
        {"/data/../../etc/passwd", ""},
        {"/data/../secret/x", ""},
    };
    for (const auto& c : cases) {
        auto context = newRoot();
        vxstring physical;
        int ok =
            mapFilePath(context.get(), vxstring(c.path), physical, "r", nullptr, context->output);
        // An empty expected path marks a case that must be refused with 10510.
        if (c.physical[0] != '\0') {
            EXPECT_EQ(ok, 1) << c.path;
            EXPECT_STREQ(physical, c.physical) << c.path;
        } else {
            EXPECT_EQ(ok, 0) << c.path;
            EXPECT_EQ(errorField(*context, "ERRORCODE"), "10510") << c.path;
        }
    }
}

// A "./" name needs an entry whose physical path is the script's directory; without one, reads
// fail with 10520 and writes with 10530. Once "/locked" maps "/elsewhere", it matches "/ELSEWHERE"
// regardless of case, its read password applies, and the result keeps the script directory's own
// spelling.
TEST_F(FilePathsTest, ScriptDirectoryNeedsAnEntryOfItsOwn) {
    check({"./log.txt", "r", nullptr, nullptr, "10520"}, "/elsewhere");
    check({"./log.txt", "w", nullptr, nullptr, "10530"}, "/elsewhere");
    pathSettings.FileIOPath.push_back(fileEntry("/locked", "/elsewhere", 1, 1, "rp", ""));
    check({"./log.txt", "r", nullptr, nullptr, "10650"}, "/ELSEWHERE");
    check({"./log.txt", "r", "rp", "/ELSEWHERE/log.txt", nullptr}, "/ELSEWHERE");
}

TEST_F(FilePathsTest, UntrustedScriptWithReadOnlyMayNotWrite) {
    // With allowFileWrite 0, reads still pass, but writes fail with 10530 even on "/data", whose
    // entry allows writing, and in the script's own directory.
    check({"/data/x", "r", nullptr, "/srv/data/x", nullptr}, "/www/app", 0);
    check({"/data/x", "w", nullptr, nullptr, "10530"}, "/www/app", 0);
    check({"./x", "w", nullptr, nullptr, "10530"}, "/www/app", 0);
}

TEST_F(FilePathsTest, WithoutFileTableEveryNameIsRefused) {
    // With an empty file table, every name is refused with 10510.
    pathSettings.FileIOPath.clear();
    check({"/data/x", "r", nullptr, nullptr, "10510"});
}

TEST_F(FilePathsTest, RefusalsAreTraced) {
    // At log level 1, both refusals and successful matches are written to the log, with the
    // logical name or the resolved physical path.
    setLogLevel(1);
    check({"/nowhere/x", "r", nullptr, nullptr, "10510"});
    check({"/secret/x", "w", nullptr, nullptr, "10660"});
    check({"/data/x", "r", nullptr, "/srv/data/x", nullptr});
    std::string log = logText();
    EXPECT_NE(log.find("Error: No such Logical path defined for /nowhere/x"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Error: Wrong password for write on file: /srv/secret/x"),
              std::string::npos);
    EXPECT_NE(log.find("Found File's Logical Path=/data"), std::string::npos);
    EXPECT_NE(log.find("Found File's Physical Path=/srv/data/x"), std::string::npos);
}

}  // namespace

}  // namespace paths_test

// Files, folders, profiles and the administration built-ins on real pages,
// requested from a zarvsvr through the front-end protocol. The [File IO]
// paths of the site: "/data" read-only, "/rw" writable, "/secret" with a
// read password, "/temp" (the launcher's). The fixture files are made in
// the server's folder before it starts; the pages live in
// tests/files/sites/files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_paths.h"

namespace files_e2e_test {

namespace {

namespace fs = std::filesystem;
using zarvtest::contains;
using zarvtest::FeReply;
using zarvtest::FeRequest;
using zarvtest::ServerLauncher;

// The pages are read from the source tree where they are; nothing is copied.
const std::string kSiteDir = zarvtest::sourceDir() + "/tests/files/sites/files";

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Entry n maps a logical path onto a physical folder, which is created first. Reading is always
// allowed, and writing follows the write flag.
void addFileIo(ServerLauncher& server, int n, const std::string& logical, const std::string& dir,
               bool write) {
    std::string number = std::to_string(n);
    fs::create_directories(dir);
    server.setConfig("File IO", "FileIOLogicalPath" + number, logical);
    server.setConfig("File IO", "FileIOPhysicalPath" + number, dir);
    server.setConfig("File IO", "FileRead" + number, "1");
    server.setConfig("File IO", "FileWrite" + number, write ? "1" : "0");
}

// The local time 2024-01-31 08:05:09 as the server (same time zone) reads it.
time_t fixedModificationTime() {
    struct tm fields = {};
    fields.tm_year = 2024 - 1900;
    fields.tm_mon = 0;
    fields.tm_mday = 31;
    fields.tm_hour = 8;
    fields.tm_min = 5;
    fields.tm_sec = 9;
    fields.tm_isdst = -1;
    return mktime(&fields);
}

// Everything here is set up before the server starts. Each group of files below belongs to one
// test page.
struct FilesSite {
    static void configure(ServerLauncher& server) {
        zarvtest::mapSiteRoot(server, kSiteDir);
        unsetenv("TEMP");  // DefaultFileName's folder when TEMP is not set
        std::string data = server.path("data");
        std::string rw = server.path("rw");
        addFileIo(server, 2, "/data", data, false);
        addFileIo(server, 3, "/rw", rw, true);
        addFileIo(server, 4, "/secret", server.path("secret"), false);
        server.setConfig("File IO", "FileReadPassword4", "s3cret");
        server.setConfig("Admin", "AdminPassword", "pw1");
        server.setConfig("Admin", "AdminIniPasswordRequired", "1");
        server.setConfig("Admin", "DupKey", "from-admin");
        server.setConfig("Main", "DupKey", "from-main");
        server.setConfig("SMTP", "SMTP_Server", "smtp.example.test");

        // The first line holds 3000 characters. The second line, "last", ends at end of file with
        // no newline.
        writeFile(data + "/lines.txt", std::string(3000, 'x') + "\nlast");
        // The page shows this file as "a b c", so each zero byte comes back as a space.
        writeFile(data + "/nul.bin", std::string("a\0b\0c", 5));
        writeFile(data + "/a.txt", "stays");
        writeFile(server.path("secret") + "/s.txt", "secret");
        writeFile(data + "/t.txt", "time");
        // The access and modification times are both set to the fixed moment, so the page's
        // filetime text is known in advance.
        struct timeval times[2] = {{fixedModificationTime(), 0}, {fixedModificationTime(), 0}};
        utimes((data + "/t.txt").c_str(), times);
        // A zero byte in the middle of a small file, and one near the start of
        // a 10000-byte file, outside the 2048 bytes sampled from its middle.
        writeFile(data + "/bin1.dat", std::string("abc\0def", 7));
        // The zero at offset 100 lies outside the sampled window (bytes 3976 to 6023 of 10000), so
        // this file is expected to read as Text and bin1.dat as Binary.
        std::string big(10000, 'a');
        big[100] = '\0';
        writeFile(data + "/bin2.dat", big);

        // The delete page must remove a.tmp and sub/b.tmp and keep keep.txt. The link leads to a
        // folder outside /rw whose c.tmp must survive.
        fs::create_directories(rw + "/del/sub");
        fs::create_directories(server.path("outside"));
        writeFile(rw + "/del/a.tmp", "1");
        writeFile(rw + "/del/keep.txt", "1");
        writeFile(rw + "/del/sub/b.tmp", "1");
        writeFile(server.path("outside") + "/c.tmp", "1");
        fs::create_directory_symlink(server.path("outside"), rw + "/del/link");

        // m1.txt is moved onto an existing m2.txt, which must end up holding "new".
        writeFile(rw + "/m1.txt", "new");
        writeFile(rw + "/m2.txt", "old");
        writeFile(rw + "/p.ini", "[s]\nlong=abcdefg\ngone=x\nkeep=1\n");

        fs::create_directories(rw + "/list/sub");
        writeFile(rw + "/list/a.txt", "");
        writeFile(rw + "/list/sub/b.txt", "");
        // loop points back at its own folder, so a listing that followed links would never end.
        fs::create_directories(rw + "/cycle");
        writeFile(rw + "/cycle/f.txt", "");
        fs::create_directory_symlink(rw + "/cycle", rw + "/cycle/loop");

        // A folder that is not empty, for the folder removal to refuse.
        fs::create_directories(rw + "/full");
        writeFile(rw + "/full/x", "");
    }
};

// page() builds a script request and adds the given URL parameters. After each test, TearDown
// searches the server's standard error for sanitizer reports.
class FilesPages : public zarvtest::SiteServerTest<FilesSite> {
protected:
    static FeReply page(const std::string& script,
                        const std::vector<std::pair<std::string, std::string>>& params = {}) {
        FeRequest request = zarvtest::scriptRequest(script);
        for (const auto& param : params)
            request.url.push_back(param);
        return fetch(request);
    }
    void TearDown() override {
        std::string errors = server_->standardError();
        EXPECT_FALSE(contains(errors, "Sanitizer") || contains(errors, "runtime error:")) << errors;
    }
};

// A ".." that climbs out of /data is refused in the same way as an unmapped path. A missing file
// inside a readable path is not an error: the page reports opened=0. Each error page must name the
// file it refused.
TEST_F(FilesPages, PathsAreCheckedAgainstTheLogicalPathsAndTheirRights) {
    struct Row {
        const char* file;
        const char* mode;
        const char* password;
        const char* expected;  // a text of the page
    };
    const Row rows[] = {
        {"/data/a.txt", "read", "", "opened=1"},
        {"/data/a.txt", "write", "", "Writing the file is not allowed"},
        {"/secret/s.txt", "read", "", "Wrong read password"},
        {"/secret/s.txt", "read", "s3cret", "opened=1"},
        {"/nothere/x", "read", "", "The file path cannot be used"},
        {"/data/../../etc/passwd", "read", "", "The file path cannot be used"},
        {"/data/none.txt", "read", "", "opened=0"},
    };
    for (const Row& row : rows) {
        std::string text =
            page("/open.kls", {{"f", row.file}, {"m", row.mode}, {"p", row.password}}).page();
        EXPECT_TRUE(contains(text, row.expected)) << row.file << " " << row.mode << "\n" << text;
        if (!contains(text, "opened=")) {
            EXPECT_TRUE(contains(text, row.file)) << "the error page names the file\n" << text;
        }
    }
}

// Reading after the end of the file gives an empty line and EOF. An operation on a closed object
// ends the page with an error, so the text after it ("never") must not appear.
TEST_F(FilesPages, FileObjectsReadLinesWriteAndRefuseAClosedObject) {
    std::string lines = page("/lines.kls").page();
    EXPECT_TRUE(contains(lines, "one=3001,NOEOF")) << lines;
    EXPECT_TRUE(contains(lines, "two=[last],NOEOF")) << lines;
    EXPECT_TRUE(contains(lines, "three=[],EOF")) << lines;
    EXPECT_TRUE(contains(lines, "A file cannot be opened")) << "10260 on a closed object\n"
                                                            << lines;
    EXPECT_FALSE(contains(lines, "never")) << lines;

    std::string written = page("/write.kls").page();
    // The written line comes back with its newline, and the file on disk holds exactly those five
    // bytes.
    EXPECT_TRUE(contains(written, "written=[abcd\n],0,5")) << written;
    EXPECT_EQ(readFile(server_->path("rw/out.txt")), "abcd\n");

    std::string all = page("/getall.kls").page();
    EXPECT_TRUE(contains(all, "nul=[a b c],0")) << all;
    EXPECT_TRUE(contains(all, "missing=1")) << all;
}

// The delete removes files only, so the folder sub stays. The rename out of the read-only /data is
// refused before anything is moved.
TEST_F(FilesPages, DeleteMoveAndRenameKeepToTheirPaths) {
    std::string deleted = page("/delete.kls").page();
    EXPECT_TRUE(contains(deleted, "deleted=-1,1")) << deleted;
    std::string rw = server_->path("rw");
    EXPECT_FALSE(fs::exists(rw + "/del/a.tmp"));
    EXPECT_FALSE(fs::exists(rw + "/del/sub/b.tmp"));
    EXPECT_TRUE(fs::exists(rw + "/del/keep.txt"));
    EXPECT_TRUE(fs::is_directory(rw + "/del/sub"));
    EXPECT_TRUE(fs::exists(server_->path("outside/c.tmp")))
        << "a recursive delete does not follow a linked folder";

    std::string moved = page("/move.kls").page();
    EXPECT_TRUE(contains(moved, "moved=1")) << moved;
    EXPECT_FALSE(fs::exists(rw + "/m1.txt"));
    EXPECT_EQ(readFile(rw + "/m2.txt"), "new");

    std::string renamed = page("/rename_ro.kls").page();
    EXPECT_TRUE(contains(renamed, "Writing the file is not allowed")) << renamed;
    EXPECT_FALSE(contains(renamed, "renamed=")) << renamed;
    EXPECT_EQ(readFile(server_->path("data/a.txt")), "stays");
    EXPECT_FALSE(fs::exists(rw + "/a.txt"));
}

TEST_F(FilesPages, ProfilesAndFolders) {
    // The profile page leaves the key "gone" out of the rewritten file and keeps "keep=1".
    std::string profile = page("/profile.kls").page();
    EXPECT_TRUE(contains(profile, "profile=[],[abc],[]")) << profile;
    std::string ini = readFile(server_->path("rw/p.ini"));
    EXPECT_FALSE(contains(ini, "gone")) << ini;
    EXPECT_TRUE(contains(ini, "keep=1")) << ini;

    std::string listing = page("/dir.kls", {{"d", "/rw/list"}}).page();
    // Directory order is the file system's: compare as a set, with the
    // folder's row before its contents.
    size_t bar = listing.find("dir=1|");
    ASSERT_NE(bar, std::string::npos) << listing;
    std::string rest = listing.substr(bar + 6);
    std::string names = rest.substr(0, rest.find('|'));
    std::string kinds = rest.substr(rest.find('|') + 1);
    kinds = kinds.substr(0, kinds.find('\n'));
    std::vector<std::string> nameList, kindList;
    // substr(start, npos - start) takes the rest of the text. The loop stops after the field that
    // has no ';' after it.
    for (size_t start = 0; start <= names.size();) {
        size_t end = names.find(';', start);
        nameList.push_back(names.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    for (size_t start = 0; start <= kinds.size();) {
        size_t end = kinds.find(';', start);
        kindList.push_back(kinds.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    ASSERT_EQ(nameList.size(), 3u) << listing;
    ASSERT_EQ(kindList.size(), 3u) << listing;
    std::map<std::string, std::string> rows;
    // These record the positions of "sub" and "sub/b.txt", so the test can require that a folder's
    // row comes before its contents.
    size_t subAt = 0, innerAt = 0;
    for (size_t i = 0; i < nameList.size(); ++i) {
        rows[nameList[i]] = kindList[i];
        if (nameList[i] == "sub")
            subAt = i;
        if (nameList[i] == "sub/b.txt")
            innerAt = i;
    }
    std::map<std::string, std::string> expected = {
        {"a.txt", "File"}, {"sub", "Directory"}, {"sub/b.txt", "File"}};
    EXPECT_EQ(rows, expected) << listing;
    EXPECT_LT(subAt, innerAt) << listing;

    // The self-linked folder appears once by its own name, and no path runs through it.
    std::string cycle = page("/dir.kls", {{"d", "/rw/cycle"}}).page();
    EXPECT_TRUE(contains(cycle, "dir=1|")) << cycle;
    EXPECT_TRUE(contains(cycle, "loop")) << "a linked folder is listed, not entered\n" << cycle;
    EXPECT_FALSE(contains(cycle, "loop/")) << cycle;

    // rmdir=0,1: the full folder is refused and its file stays, and the page leaves the nested
    // folder made/deep behind.
    std::string folders = page("/rmdir.kls").page();
    EXPECT_TRUE(contains(folders, "rmdir=0,1")) << folders;
    EXPECT_TRUE(fs::exists(server_->path("rw/full/x")));
    EXPECT_TRUE(fs::is_directory(server_->path("rw/made/deep")));

    std::string slept = page("/sleep.kls").page();
    EXPECT_TRUE(contains(slept, "slept")) << slept;
}

TEST_F(FilesPages, FileAndFolderBuiltins) {
    std::string text = page("/builtins.kls").page();
    EXPECT_TRUE(contains(text, "filetime=2024-01-31 08:05:09")) << text;
    EXPECT_TRUE(contains(text, "size=-1")) << text;
    EXPECT_TRUE(contains(text, "type=Binary,Text")) << text;
    EXPECT_TRUE(contains(text, "default=c:\\temp\\file000.dat")) << text;
    // The temporary name must end in ".txt". The check takes the four characters just before the
    // end of the "temp=" line.
    size_t temp = text.find("temp=/Temp/");
    ASSERT_NE(temp, std::string::npos) << text;
    EXPECT_EQ(text.substr(text.find('\n', temp) - 4, 4), ".txt") << text;
    EXPECT_TRUE(contains(text, "mkdir=1")) << text;
    EXPECT_TRUE(fs::is_directory(server_->path("rw/newdir")));

    // A folder outside every logical path is refused with the path error.
    std::string outside = page("/mkdir_out.kls").page();
    EXPECT_TRUE(contains(outside, "The file path cannot be used")) << outside;
    EXPECT_FALSE(contains(outside, "missing)")) << outside;

    // A built-in that fails ends the page with an error.
    std::string upload = page("/upload.kls").page();
    EXPECT_TRUE(contains(upload, "Error Code")) << "no upload under that name\n" << upload;
}

TEST_F(FilesPages, ChangingDirectoryStaysInTheRequest) {
    // The daemon's working directory is read through /proc. readlink adds no terminating NUL, so
    // one byte is kept free for it.
    char start[PATH_MAX];
    std::string cwdLink = "/proc/" + std::to_string(server_->daemonPid()) + "/cwd";
    ssize_t length = readlink(cwdLink.c_str(), start, sizeof start - 1);
    ASSERT_GT(length, 0);
    start[length] = '\0';

    // The chdir page moves to /tmp inside its own request. The next request still starts from the
    // original folder, and the daemon's own directory never moves.
    std::string changed = page("/chdir.kls").page();
    EXPECT_TRUE(contains(changed, "chdir=1,/tmp")) << changed;
    std::string next = page("/cwd.kls").page();
    EXPECT_TRUE(contains(next, std::string("cwd=") + start)) << next;

    char after[PATH_MAX];
    length = readlink(cwdLink.c_str(), after, sizeof after - 1);
    ASSERT_GT(length, 0);
    after[length] = '\0';
    EXPECT_STREQ(after, start) << "the server's own working directory is unchanged";
}

// The value read for DupKey must come from the Admin section, although Main also sets it.
TEST_F(FilesPages, AdministrationBuiltins) {
    std::string text = page("/admin.kls").page();
    EXPECT_TRUE(contains(text, "smtp=smtp.example.test")) << text;
    EXPECT_TRUE(contains(text, "dup=from-admin")) << text;
    EXPECT_TRUE(contains(text, "req=1")) << text;
    EXPECT_TRUE(contains(text, "sv=5.0 Build 561")) << text;
    EXPECT_TRUE(contains(text, "zsv=4.0 Build 561")) << text;
    EXPECT_TRUE(contains(text, "ds=[]")) << text;
    EXPECT_TRUE(contains(text, "check=1,0,0")) << text;

    // Leaving out the administrator password gives an error page and a line in the log.
    std::string missing = page("/ini_nopwd.kls").page();
    EXPECT_TRUE(contains(missing, "Administrator password missing or wrong")) << missing;
    EXPECT_TRUE(contains(server_->log(), "Error: Misssing Admin Password, KelIniGet failed"));

    std::string put = page("/ini_put3.kls").page();
    EXPECT_TRUE(contains(put, "Argument missing")) << put;

    std::string task = page("/bktask.kls").page();
    EXPECT_TRUE(contains(task, "Error Code")) << "BkTaskProperty takes exactly two\n" << task;

    // The log must never contain the administrator password's text.
    EXPECT_FALSE(contains(server_->log(), "pw1")) << "no password text in the log";
}

// A server without an administrator password, with the password test off:
// the configuration is rewritten and reloaded.
struct ReloadSite {
    // Turning AdminIniPasswordRequired off lets the put and refresh pages work with an empty
    // password.
    static void configure(ServerLauncher& server) {
        zarvtest::mapSiteRoot(server, kSiteDir);
        server.setConfig("Admin", "AdminIniPasswordRequired", "0");
        server.setConfig("Admin", "EnableAboutPage", "1");
    }
};

class ReloadPages : public zarvtest::SiteServerTest<ReloadSite> {};

TEST_F(ReloadPages, APutTakesEffectAtTheRefreshAndTwoRefreshesBothFinish) {
    // An ABOUT=1 request from a plain client address shows whether the about page is enabled in
    // the loaded configuration.
    auto aboutPage = [] {
        FeRequest request = zarvtest::simpleRequest("10.1.2.3");
        request.url = {{"ABOUT", "1"}};
        return fetch(request).page();
    };
    FeRequest put = zarvtest::scriptRequest("/ini_put.kls");
    put.url.push_back({"p", ""});
    // The put writes EnableAboutPage=0 into the configuration file only. The about page stays
    // reachable until a refresh reloads the file.
    std::string written = fetch(put).page();
    EXPECT_TRUE(contains(written, "put=1,0")) << "written; the empty password matches nothing\n"
                                              << written;
    EXPECT_TRUE(contains(server_->readFile("zarvsvr.conf"), "EnableAboutPage=0"));
    EXPECT_FALSE(contains(aboutPage(), "About page is not accessible"))
        << "the loaded configuration changes only at a reload";

    FeRequest refresh = zarvtest::scriptRequest("/ini_refresh.kls");
    refresh.url.push_back({"p", ""});
    std::string first, second;
    // Two refreshes run at once, one on this thread and one on the main thread. join() must come
    // before second is read. Both must finish without error, and afterwards the about page is
    // refused.
    std::thread other([&] { second = fetch(refresh).page(); });
    first = fetch(refresh).page();
    other.join();
    EXPECT_TRUE(contains(first, "refresh=[]")) << first;
    EXPECT_TRUE(contains(second, "refresh=[]")) << second;
    EXPECT_TRUE(contains(aboutPage(), "About page is not accessible"));
}

}  // namespace

}  // namespace files_e2e_test

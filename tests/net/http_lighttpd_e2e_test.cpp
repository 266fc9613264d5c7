// kelhttp against a real web server: pages run in-process fetch static
// files from lighttpd on loopback, and find the connection refused once it
// has stopped.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "server/core/settings/path_settings.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/lighttpd_site.h"

namespace http_lighttpd_e2e_test {

namespace {

// Runs pages in-process against a lighttpd instance that serves a per-test static folder on
// loopback. SetUp skips the test when no lighttpd program is found. It creates the static and data
// folders under dir_ and exposes the data folder to pages as the writable logical path /data. Each
// test writes its files into static_, starts lighttpd_, then builds pages with page and fetch
// addresses with url.
class HttpLighttpdTest : public runtime_kit::SiteRuntimeTest {
protected:
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        // GTEST_SKIP returns from SetUp at once, so no folders are made and no settings change.
        if (!zarvtest::haveProgram("lighttpd"))
            GTEST_SKIP() << "no lighttpd";
        static_ = dir_ + "/static";
        data_ = dir_ + "/data";
        mkdir(static_.c_str(), 0755);
        mkdir(data_.c_str(), 0700);
        FileIOPathEntry entry;
        entry.logicalPath = "/data";
        entry.physicalPath = data_;
        entry.writeAllowed = 1;
        // Assigning a one-element list replaces any earlier entries, leaving /data as the only
        // FileIOPath mapping.
        pathSettings.FileIOPath = {entry};
        lighttpd_.setSiteDir(static_);
    }
    std::string page(const std::string& text) {
        // A fresh name on each call keeps every page distinct from the ones written before it.
        std::string name = "p" + std::to_string(++pages_) + ".kls";
        writeSiteFile(name, text);
        return request("/" + name);
    }
    std::string url(const std::string& file) const {
        return "http://127.0.0.1:" + std::to_string(lighttpd_.port()) + "/" + file;
    }
    zarvtest::LighttpdSite lighttpd_;
    std::string static_;
    std::string data_;
    int pages_ = 0;
};

TEST_F(HttpLighttpdTest, AFileAndThenARefusedConnection) {
    runtime_kit::writeFile(static_ + "/hello.txt", "Hello from lighttpd\nsecond line\n");
    std::string why;
    // On failure, why carries the reason lighttpd did not start, shown with the assertion.
    ASSERT_TRUE(lighttpd_.start(&why)) << why;
    std::string out = page("<kelhttp URL=\"" + url("hello.txt") +
                           "\" Ret=r></kelhttp>"
                           "<kelprint>[#r#|#KELHTTP.FILECONTENT#|#KELHTTP.MIMETYPE#|"
                           "#KELHTTP.CIPHER#]</kelprint>");
    EXPECT_NE(out.find("[1|Hello from lighttpd\nsecond line\n|text/plain|]"), std::string::npos)
        << out;

    // After stop the same address refuses connections, and the page still prints the text that
    // follows the failed tag.
    lighttpd_.stop();
    out = page("<kelhttp URL=\"" + url("hello.txt") +
               "\" Ret=r></kelhttp>"
               "<kelprint>[#r#|#ERROR.ERRORMSG#]</kelprint>and on");
    EXPECT_NE(out.find("[0|Fail to make a TCP/IP connection with the target server]and on"),
              std::string::npos)
        << out;
}

TEST_F(HttpLighttpdTest, AnImageStaysOutOfMemoryAndLandsWholeInToFile) {
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
    // The cast keeps only the low byte of i * 7, so the body holds non-text bytes, zeros among
    // them (for example i = 0).
    for (int i = 0; i < 4000; ++i)
        png += static_cast<char>(i * 7);
    runtime_kit::writeFile(static_ + "/i.png", png);
    std::string why;
    ASSERT_TRUE(lighttpd_.start(&why)) << why;
    std::string out = page("<kelhttp URL=\"" + url("i.png") +
                           "\" Ret=r></kelhttp>"
                           "<kelprint>[#r#|#KELHTTP.FILECONTENT#|#KELHTTP.MIMETYPE#]</kelprint>"
                           "<kelhttp URL=\"" +
                           url("i.png") +
                           "\" ToFile=\"/data/copy.png\" "
                           "Ret=r2></kelhttp><kelprint>[#r2#]</kelprint>");
    // Without ToFile an image body is kept out of FILECONTENT, which stays empty while the MIME
    // type is still reported.
    EXPECT_NE(out.find("[1||image/png][1]"), std::string::npos) << out;
    // A byte-for-byte compare shows the whole body reached the file.
    EXPECT_EQ(runtime_kit::readFile(data_ + "/copy.png"), png);
}

}  // namespace

}  // namespace http_lighttpd_e2e_test

// kelcounter, kelimagesize and kelsynchronized on real pages, requested from
// a zarvsvr through the front-end protocol. The counter's digit images are
// the checked-in set, copied into the server's "digits" folder
// ([Admin] CounterGifPath); "/img" of [File IO] holds the measured files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/images/image_kit.h"
#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_paths.h"

namespace images_e2e_test {

namespace {

namespace fs = std::filesystem;
using zarvtest::contains;
using zarvtest::FeReply;
using zarvtest::FeRequest;
using zarvtest::ServerLauncher;

// Pages are served from the checked-in images site in the source tree.
const std::string kSiteDir = zarvtest::sourceDir() + "/tests/images/sites/images";

// Creates the target folder, then copies every file of the digit fixture folder into it,
// overwriting files that already exist.
void copyDigits(const std::string& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(imagetest::digitFixtureDir()))
        fs::copy_file(entry.path(), to + "/" + entry.path().filename().string(),
                      fs::copy_options::overwrite_existing);
}

// Builds the server's folders and settings: the digit sets, a "no7" subfolder without the seven
// image, a strip with a broken comment, an "outside" copy beyond the digit folder, and a read-only
// /img mapping holding the files that the size page measures.
void configureSite(ServerLauncher& server) {
    zarvtest::mapSiteRoot(server, kSiteDir);
    copyDigits(server.path("digits"));
    copyDigits(server.path("digits/no7"));
    fs::remove(server.path("digits/no7/seven.gif"));
    // A strip whose comment lists 15 positions after the count, not 16.
    ImageStruct* strip = LoadGIFFile(server.path("digits/stripA.gif").c_str());
    std::string comment = strip->comments;
    // The old comment is freed and the new one allocated with strdup, so the record still owns a
    // heap string of the same kind.
    free(strip->comments);
    strip->comments = strdup(comment.substr(0, comment.rfind(':')).c_str());
    WriteGIF(strip, server.path("digits/stripC.gif").c_str());
    FreeImageStruct(&strip);
    fs::create_directories(server.path("outside"));
    copyDigits(server.path("outside"));
    // The "sub" page parameter names folders relative to this path, such as "no7" or "../outside".
    server.setConfig("Admin", "CounterGifPath", server.path("digits"));

    std::string img = server.path("img");
    fs::create_directories(img);
    server.setConfig("File IO", "FileIOLogicalPath2", "/img");
    server.setConfig("File IO", "FileIOPhysicalPath2", img);
    // Read on and write off make /img readable by pages but not writable.
    server.setConfig("File IO", "FileRead2", "1");
    server.setConfig("File IO", "FileWrite2", "0");
    // Only screen.gif and photo.jpg are expected to be measured; the other files mirror the unit
    // probe's failing inputs and must leave the size unchanged.
    imagetest::writeBytes(img + "/screen.gif",
                          std::string("GIF89a\x40\x01\xC8\x00\x00\x00\x00,", 14));
    imagetest::writeBytes(img + "/a.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    imagetest::writeBytes(img + "/five.gif", "GIF89");
    imagetest::writeBytes(img + "/empty.gif", "");
    imagetest::writeJpeg(img + "/photo.jpg", 123, 45);
    // cut.jpg is the first 40 bytes of photo.jpg: it starts like a real JPEG but ends early.
    imagetest::writeBytes(img + "/cut.jpg", imagetest::readBytes(img + "/photo.jpg").substr(0, 40));
}

// Hook type for SiteServerTest; its configure passes the launcher on to configureSite.
struct ImagesSite {
    static void configure(ServerLauncher& server) { configureSite(server); }
};

// The first GIF in a page and its size, read back with our decoder.
struct PageGif {
    bool found = false;
    unsigned int width = 0, height = 0;
    std::vector<imagetest::Rgb> colors;
};

// Finds the first "GIF89a" in the page, writes everything from there on to a scratch file and
// decodes it; found stays false when there is no signature or the decode returns null.
PageGif gifOf(const std::string& page) {
    PageGif result;
    size_t start = page.find("GIF89a");
    if (start == std::string::npos)
        return result;
    imagetest::ScratchDir dir;
    std::string path = dir.file("page.gif");
    imagetest::writeBytes(path, page.substr(start));
    ImageStruct* image = LoadGIFFile(path.c_str());
    if (image == nullptr)
        return result;
    result.found = true;
    result.width = image->columns;
    result.height = image->rows;
    result.colors = imagetest::pixelColors(image);
    FreeImageStruct(&image);
    return result;
}

class ImagePages : public zarvtest::SiteServerTest<ImagesSite> {
protected:
    // Fetches the script with the extra URL parameters appended after the script request's own,
    // and returns the page body.
    static std::string page(const std::string& script,
                            const std::vector<std::pair<std::string, std::string>>& params = {}) {
        FeRequest request = zarvtest::scriptRequest(script);
        for (const auto& param : params)
            request.url.push_back(param);
        return fetch(request).page();
    }
    // Requests /counter.kls with value, thickness, colour, style, strip flag and subfolder as v,
    // t, c, d, s and sub, and decodes the GIF in the reply.
    static PageGif counter(const std::string& value, const std::string& thick = "6",
                           const std::string& color = "", const std::string& style = "",
                           const std::string& strip = "0", const std::string& sub = "") {
        return gifOf(page(
            "/counter.kls",
            {{"v", value}, {"t", thick}, {"c", color}, {"d", style}, {"s", strip}, {"sub", sub}}));
    }
    // After every test, a sanitizer report or a "runtime error:" line on the server's standard
    // error fails the test.
    void TearDown() override {
        std::string errors = server_->standardError();
        EXPECT_FALSE(contains(errors, "Sanitizer") || contains(errors, "runtime error:")) << errors;
    }
};

// "42" is padded to six digit cells; at thickness 6 the plain counter is 12 pixels wider and
// taller than its cells, the coloured one is only 10 pixels wider, and thickness 1 or 0 adds
// nothing.
TEST_F(ImagePages, CounterGifsFromDigitImagesAndStrips) {
    const unsigned int digit = imagetest::kDigitWidth;
    PageGif plain = counter("42");
    ASSERT_TRUE(plain.found);
    EXPECT_EQ(plain.width, 6 * digit + 12);
    EXPECT_EQ(plain.height, imagetest::kDigitHeight + 12u);

    PageGif red = counter("42", "6", "255;0;0");
    EXPECT_EQ(red.width, 6 * digit + 10);
    // Row 2 lies in the top border, so pixel (10, 2) must carry the requested red.
    EXPECT_EQ(red.colors[2 * red.width + 10], (imagetest::Rgb{255, 0, 0}));
    PageGif quoted = counter("42", "6", "\"255;0;0\"");
    EXPECT_EQ(quoted.colors, red.colors) << "surrounding quotes are dropped";

    EXPECT_EQ(counter("42", "1").width, 6 * digit);
    // Seven digits widen the counter to seven cells instead of being cut to six.
    EXPECT_EQ(counter("1234567", "0").width, 7 * digit);
    PageGif stripA = counter("42", "0", "", "", "1");
    PageGif stripB = counter("42", "0", "", "B", "1");
    EXPECT_EQ(stripB.width, 6 * digit);
    // Strip styles A and B have the same width but must differ in their pixels.
    EXPECT_NE(stripA.colors, stripB.colors);

    // Failures show as images of their text.
    EXPECT_EQ(counter("7", "6", "", "", "0", "no7").width, 236u);
    EXPECT_EQ(counter("7", "6", "", "", "0", "no7").height, 26u);
    // Error pictures are 6 pixels per character plus 14, so the width shows which message was
    // drawn.
    EXPECT_EQ(counter("42", "6", "", "C", "1").width,
              6 * std::string("Strip info mismatch in GIF comment ext.!").size() + 14);
    // Subfolders that climb out of the digit folder, one level or more, get the same 236-pixel
    // error picture as a missing digit.
    EXPECT_EQ(counter("42", "6", "", "", "0", "../outside").width, 236u);
    EXPECT_EQ(counter("42", "6", "", "", "0", "../../etc").width, 236u);
    EXPECT_EQ(counter("42", "6", "", "/x", "1").width,
              6 * std::string("Unable to read strip image!").size() + 14);

    // Every temporary file is gone again.
    for (const auto& entry : fs::directory_iterator(server_->path("temp")))
        ADD_FAILURE() << "left behind: " << entry.path();
}

// The page prints width, height and the probe's result; failing files keep the page's "unchanged"
// values with a result of 0, just as the unit probe leaves its outputs alone.
TEST_F(ImagePages, ImageSizesOfGifAndJpeg) {
    struct Row {
        const char* file;
        const char* expected;
    };
    const Row rows[] = {
        {"/img/screen.gif", "size=320,200,1"},
        {"/img/photo.jpg", "size=123,45,1"},
        {"/img/a.png", "size=unchanged,unchanged,0"},
        {"/img/five.gif", "size=unchanged,unchanged,0"},
        {"/img/empty.gif", "size=unchanged,unchanged,0"},
        {"/img/cut.jpg", "size=unchanged,unchanged,0"},
        {"/img/none.gif", "size=unchanged,unchanged,0"},
    };
    for (const Row& row : rows) {
        std::string text = page("/size.kls", {{"f", row.file}});
        EXPECT_TRUE(contains(text, row.expected)) << row.file << "\n" << text;
    }
    // A path outside every File IO mapping must stop the page with an error that names the path,
    // before any size line is printed.
    std::string outside = page("/size.kls", {{"f", "/elsewhere/a.gif"}});
    EXPECT_TRUE(contains(outside, "The file path cannot be used")) << outside;
    EXPECT_TRUE(contains(outside, "/elsewhere/a.gif")) << "ERROR.FILENAME names it\n" << outside;
    EXPECT_FALSE(contains(outside, "size=")) << outside;
}

TEST_F(ImagePages, ExclusiveBlocksNeverOverlapSharedOnesDo) {
    // Each page holds its block until released, so the two overlap for as
    // long as the test needs, however slowly the machine runs them.
    auto insideReaches = [](int count) {
        const std::string want = "inside=" + std::to_string(count);
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!contains(page("/sync_state.kls"), want)) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    for (const char* type : {"Exclusive", "shared"}) {
        const bool shared = std::string(type) == "shared";
        // Each round, shared and exclusive alike, starts only once /sync_init.kls answers "ready".
        ASSERT_TRUE(contains(page("/sync_init.kls"), "ready"));
        auto first = std::async(std::launch::async, [&] {
            return page("/sync.kls", {{"type", type}});
        });
        // The first page must be inside before the second is sent, so only the second can be the
        // one kept waiting.
        EXPECT_TRUE(insideReaches(1)) << type;
        auto second = std::async(std::launch::async, [&] {
            return page("/sync.kls", {{"type", type}});
        });
        if (shared)
            EXPECT_TRUE(insideReaches(2));
        else
            // Time in which a broken lock would let the second page in.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Releasing lets both pages finish; "seen=2" in either reply means both were inside at
        // once, which must happen for shared blocks only.
        EXPECT_TRUE(contains(page("/sync_release.kls"), "released"));
        std::string a = first.get(), b = second.get();
        bool overlapped = contains(a, "seen=2") || contains(b, "seen=2");
        EXPECT_EQ(overlapped, shared) << type << "\n" << a << "\n" << b;
    }
}

// An abort inside a block and a failed exclusive block inside a shared one must each leave their
// lock free, as /sync_free.kls shows for names A and M.
TEST_F(ImagePages, LocksAreFreedOnEveryWayOut) {
    std::string aborted = page("/sync_abort.kls");
    EXPECT_TRUE(contains(aborted, "before abort")) << aborted;
    EXPECT_FALSE(contains(aborted, "never")) << aborted;
    EXPECT_TRUE(contains(page("/sync_free.kls", {{"name", "A"}}), "free=A"));

    std::string nested = page("/sync_nested.kls");
    for (const char* text :
         {"inner-exclusive", "inner-shared", "shared-in-exclusive", "nested-done"})
        EXPECT_TRUE(contains(nested, text)) << text << "\n" << nested;

    std::string upgrade = page("/sync_upgrade.kls");
    EXPECT_TRUE(contains(upgrade, "outer-part")) << upgrade;
    EXPECT_FALSE(contains(upgrade, "inner-part")) << "exclusive inside shared fails\n" << upgrade;
    // The failing inner block ends the page, so "page-end" never appears either.
    EXPECT_FALSE(contains(upgrade, "page-end")) << upgrade;
    EXPECT_TRUE(contains(page("/sync_free.kls", {{"name", "M"}}), "free=M"));
}

// Without a "/temp" folder the counter has nowhere to draw.
TEST(ImagePagesWithoutTemp, CounterShowsTheTemporaryFileError) {
    // Uses its own launcher so that mapping 1 can be removed before the server starts.
    ServerLauncher server;
    configureSite(server);
    server.removeConfig("File IO", "FileIOLogicalPath1");
    server.removeConfig("File IO", "FileIOPhysicalPath1");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    FeRequest request = zarvtest::scriptRequest("/counter.kls");
    // Assigning the list replaces the request's defaults, so SCRIPT is given again along with
    // every counter parameter.
    request.url = {{"SCRIPT", "/counter.kls"},
                   {"v", "42"},
                   {"t", "6"},
                   {"c", ""},
                   {"d", ""},
                   {"s", "0"},
                   {"sub", ""}};
    std::string text = zarvtest::fetchOnce(request).page();
    EXPECT_TRUE(contains(text, "A temporary file cannot be created")) << text;
    // After the error no GIF may follow in the page.
    EXPECT_FALSE(contains(text, "GIF89a")) << text;
}

}  // namespace

}  // namespace images_e2e_test

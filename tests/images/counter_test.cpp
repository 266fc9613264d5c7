// The hit counter drawn from the checked-in digit images.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "server/builtins/image/gif_codec.h"
#include "server/builtins/image/hit_counter.h"
#include "tests/images/image_kit.h"

namespace counter_test {

namespace {

using imagetest::Rgb;

// The size and per-pixel colours of one rendered counter, as read back from its GIF; a GIF that
// does not load leaves width and height 0 and no colours.
struct Drawn {
    unsigned int width = 0, height = 0;
    std::vector<Rgb> colors;
};

// Renders through renderCounterImageIn into a scratch folder that is deleted when draw returns, so
// the GIF is loaded and its pixels are copied out before then.
Drawn draw(const std::string& folder, int count, int thickness = 6, const char* color = nullptr,
           const char* style = nullptr, int useStrip = 0, const char* subDir = nullptr) {
    imagetest::ScratchDir out;
    std::string path = out.file("counter.gif");
    // The call's own result is not looked at; the tests judge only the GIF read back, and error
    // texts show up there as an image of their own size.
    renderCounterImageIn(folder, path.c_str(), count, thickness, color, style, useStrip, subDir);
    Drawn drawn;
    ImageStruct* image = LoadGIFFile(path.c_str());
    if (image == nullptr)
        return drawn;
    drawn.width = image->columns;
    drawn.height = image->rows;
    drawn.colors = imagetest::pixelColors(image);
    // The colours were copied into drawn above, so freeing the image here leaves the returned
    // value complete.
    FreeImageStruct(&image);
    return drawn;
}

// The size of the error image of a text: 6 pixels a character plus 10, by
// 22, in a 2-pixel frame.
unsigned int errorWidth(const std::string& text) {
    // Example: "Unable to read strip image!" has 27 characters, so 6 * 27 + 14 = 176 wide; the 37
    // characters of "Unable to determine digit image size!" give 236, and every error image is 22
    // + 4 = 26 high.
    return 6 * text.size() + 14;
}

// The checked-in set is what the generator draws today.
TEST(CounterDigits, CheckedInSetIsTheToolkitsOwn) {
    imagetest::ScratchDir dir;
    ASSERT_TRUE(imagetest::writeDigitSet(dir.path()));
    std::vector<std::string> names = {"stripA", "stripB"};
    for (const auto& entry : imagetest::digitImageNames())
        names.push_back(entry.first);
    for (const std::string& name : names) {
        // The set is regenerated into the scratch folder and compared byte for byte with the
        // checked-in file of the same name.
        std::string made = imagetest::readBytes(dir.file(name + ".gif"));
        ASSERT_FALSE(made.empty()) << name;
        EXPECT_EQ(imagetest::readBytes(imagetest::digitFixtureDir() + "/" + name + ".gif"), made)
            << name << " (ZARV_WRITE_DIGIT_IMAGES=<folder> writes the set)";
    }
    // Writing on request happens after the comparison, so one failing run can both report the
    // difference and refresh the set.
    if (const char* target = std::getenv("ZARV_WRITE_DIGIT_IMAGES")) {
        EXPECT_TRUE(imagetest::writeDigitSet(target));
    }
}

TEST(CounterDigits, TextOfTheCount) {
    // The expected texts pad a count to six characters with leading zeros, keep a minus sign
    // inside that padding (-1 gives 0000-1), do not cut a seven-digit count, and cut the text of
    // the smallest int to ten characters.
    const std::pair<int, const char*> cases[] = {{42, "000042"},
                                                 {-1, "0000-1"},
                                                 {1234567, "1234567"},
                                                 {0, "000000"},
                                                 {-2147483647 - 1, "-214748364"}};
    for (const auto& [count, text] : cases)
        EXPECT_EQ(counterDigitsText(count), text) << count;
    size_t position = 0;
    std::string token;
    std::vector<std::string> tokens;
    // Empty tokens between doubled colons are skipped, so "::3:0::5:" yields exactly 3, 0 and 5.
    while (nextStripToken("::3:0::5:", position, token))
        tokens.push_back(token);
    EXPECT_EQ(tokens, (std::vector<std::string>{"3", "0", "5"}));
    CounterFrame frame;
    // A colour of three comma-separated numbers is accepted and stored per channel; a colour name
    // is refused.
    EXPECT_TRUE(parseFrameColor("1,2,3", frame));
    EXPECT_EQ(frame.blue, 3);
    EXPECT_FALSE(parseFrameColor("red", frame));
}

TEST(CounterDigits, SingleImagesAndStrips) {
    const std::string folder = imagetest::digitFixtureDir();
    const unsigned int digit = imagetest::kDigitWidth;
    const unsigned int height = imagetest::kDigitHeight;

    Drawn plain = draw(folder, 42);
    // Six characters of 16 pixels plus a default frame of 6 on each side: 6 * 16 + 12 = 108 wide
    // and 20 + 12 = 32 high; pixel 0 is the top-left corner of the frame.
    EXPECT_EQ(plain.width, 6 * digit + 12);
    EXPECT_EQ(plain.height, height + 12);
    EXPECT_EQ(plain.colors[0], (Rgb{179, 198, 235})) << "default frame highlight";

    // With a colour given, thickness 6 is drawn as 5, so the width is 96 + 10 = 106; index 2 *
    // width + 10 is row 2, column 10.
    Drawn red = draw(folder, 42, 6, "255;0;0");
    EXPECT_EQ(red.width, 6 * digit + 10) << "thickness 6 with a colour becomes 5";
    // Row 2 lies between the bevels: the frame colour itself.
    EXPECT_EQ(red.colors[static_cast<size_t>(2 * red.width + 10)], (Rgb{255, 0, 0}));

    // Thickness 1 and 0 both leave the digits unframed, so the width is the character count times
    // 16: 96 for six characters, 112 for 1234567.
    Drawn bare = draw(folder, 42, 1);
    EXPECT_EQ(bare.width, 6 * digit);
    Drawn seven = draw(folder, 1234567, 0);
    EXPECT_EQ(seven.width, 7 * digit);
    Drawn negative = draw(folder, -1, 0);
    EXPECT_EQ(negative.width, 6 * digit) << "0000-1 with the dash image";

    // useStrip 1 cuts the characters from a strip image instead of loading single images; without
    // a style that is stripA.gif, drawn in the same look as the single images.
    Drawn stripA = draw(folder, 42, 0, nullptr, nullptr, 1);
    EXPECT_EQ(stripA.width, 6 * digit);
    Drawn stripB = draw(folder, 42, 0, nullptr, "B", 1);
    EXPECT_EQ(stripB.width, 6 * digit);
    EXPECT_NE(stripA.colors, stripB.colors) << "style B reads stripB.gif";
    // Single images and strip pieces show the same characters.
    Drawn singles = draw(folder, 42, 0);
    EXPECT_EQ(singles.colors, stripA.colors);
}

TEST(CounterDigits, FailuresDrawTheirText) {
    imagetest::ScratchDir dir;
    ASSERT_TRUE(imagetest::writeDigitSet(dir.path()));
    // With seven.gif gone, only a count whose text holds a 7 needs it: 7 gives "000007" and the
    // size error image, 8 gives "000008" and a normal framed counter.
    std::remove(dir.file("seven.gif").c_str());
    const std::string noSize = "Unable to determine digit image size!";
    Drawn missing = draw(dir.path(), 7);
    EXPECT_EQ(missing.width, 236u);
    EXPECT_EQ(missing.height, 26u);
    EXPECT_EQ(draw(dir.path(), 8).width, 6 * 16u + 12) << "only a number holding 7 fails";

    // A strip whose comment lists 15 further numbers instead of 16.
    ImageStruct* strip = LoadGIFFile(dir.file("stripA.gif").c_str());
    ASSERT_NE(strip, nullptr);
    std::string comment = strip->comments;
    free(strip->comments);
    // Cutting at the last colon drops the final offset 240, leaving 15 offsets after the count of
    // 15 where 16 are needed.
    strip->comments = strdup(comment.substr(0, comment.rfind(':')).c_str());
    ASSERT_EQ(WriteGIF(strip, dir.file("stripC.gif").c_str()), 0);
    // Ten segments only: a negative count needs the dash, segment 14.
    free(strip->comments);
    // The comment declares 10 segments with 11 offsets; -1 draws as 0000-1, and the dash is
    // segment 14, past the declared ten.
    strip->comments = strdup("10:0:16:32:48:64:80:96:112:128:144:160");
    ASSERT_EQ(WriteGIF(strip, dir.file("stripD.gif").c_str()), 0);
    // A segment outside the strip, and one of width 0.
    free(strip->comments);
    // The last offset 9000 lies far beyond the 240-pixel strip, so segment 14 cannot be cut, while
    // segment 8, from 128 to 144, still can.
    strip->comments = strdup("15:0:16:32:48:64:80:96:112:128:144:160:176:192:208:224:9000");
    ASSERT_EQ(WriteGIF(strip, dir.file("stripE.gif").c_str()), 0);
    free(strip->comments);
    // Offsets 0 and 0 make segment 0 zero pixels wide, so a count of 0 cannot be drawn.
    strip->comments = strdup("15:0:0:32:48:64:80:96:112:128:144:160:176:192:208:224:240");
    ASSERT_EQ(WriteGIF(strip, dir.file("stripF.gif").c_str()), 0);
    free(strip->comments);
    // A first token that is not a number gives the "no segment info" error rather than a mismatch.
    strip->comments = strdup("x:1:2");
    ASSERT_EQ(WriteGIF(strip, dir.file("stripG.gif").c_str()), 0);
    free(strip->comments);
    // With no comment at all the strip carries no segment information.
    strip->comments = nullptr;
    ASSERT_EQ(WriteGIF(strip, dir.file("stripH.gif").c_str()), 0);
    // A segment count too large for an int is expected to be reported as a mismatch.
    strip->comments = strdup("99999999999:0:1");
    ASSERT_EQ(WriteGIF(strip, dir.file("stripI.gif").c_str()), 0);
    FreeImageStruct(&strip);

    struct Case {
        const char* style;
        int count;
        std::string text;
    };
    // Style Z names a strip file that was never written, which gives the read error.
    const Case cases[] = {
        {"C", 42, "Strip info mismatch in GIF comment ext.!"},
        {"D", -1, "Strip info mismatch in GIF comment ext.!"},
        {"E", -1, "Failed to extract image from strip!"},
        {"F", 0, "Failed to extract image from strip!"},
        {"G", 1, "No string segment info found in GIF comment ext.!"},
        {"H", 1, "No info about strip found in GIF comment ext.!"},
        {"I", 1, "Strip info mismatch in GIF comment ext.!"},
        {"Z", 1, "Unable to read strip image!"},
    };
    for (const Case& c : cases) {
        // Thickness 6 is passed, yet each error image is expected at exactly its text size, 26
        // high.
        Drawn drawn = draw(dir.path(), c.count, 6, nullptr, c.style, 1);
        EXPECT_EQ(drawn.width, errorWidth(c.text)) << c.style;
        EXPECT_EQ(drawn.height, 26u) << c.style;
    }
    EXPECT_EQ(draw(dir.path(), 8, 0, nullptr, "E", 1).width, 6 * 16u) << "segment 8 is whole";
}

// Sub folder and style may come from a request: they never leave the
// counter folder.
TEST(CounterDigits, PathsStayInsideTheCounterFolder) {
    imagetest::ScratchDir dir;
    // Both sets are written so that every path that escapes the counter folder would still reach
    // real images if it were followed; a success therefore proves the path stayed inside, and an
    // error image proves it was refused.
    ASSERT_EQ(mkdir(dir.file("inner").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("inner/x").c_str(), 0700), 0);
    ASSERT_TRUE(imagetest::writeDigitSet(dir.file("inner")));
    ASSERT_TRUE(imagetest::writeDigitSet(dir.file("inner/x")));
    const std::string root = dir.file("inner");
    const unsigned int noSize = errorWidth("Unable to determine digit image size!");
    const unsigned int noStrip = errorWidth("Unable to read strip image!");
    struct Case {
        const char* subDir;
        const char* style;
        int useStrip;
        unsigned int width;
    };
    // "../inner" leads back to the same folder yet is expected to fail, like absolute paths,
    // backslashes and ".." in the sub folder or style; "x/../x" stays inside and succeeds.
    const Case cases[] = {
        {"x", nullptr, 0, 6 * 16u},       {"x/../x", nullptr, 0, 6 * 16u},
        {"../inner", nullptr, 0, noSize}, {"../../etc", nullptr, 0, noSize},
        {"x/../..", nullptr, 0, noSize},  {"/etc", nullptr, 0, noSize},
        {"\\etc", nullptr, 0, noSize},    {nullptr, "/x", 1, noStrip},
        {nullptr, "..", 1, noStrip},      {nullptr, "a\\b", 1, noStrip},
        {nullptr, "B", 1, 6 * 16u},
    };
    for (const Case& c : cases) {
        Drawn drawn = draw(root, 42, 0, nullptr, c.style, c.useStrip, c.subDir);
        EXPECT_EQ(drawn.width, c.width)
            << (c.subDir ? c.subDir : "") << " " << (c.style ? c.style : "");
    }
}

// Counters drawn by several requests at once share nothing: each thread's
// GIF is byte for byte the one a single thread draws.
TEST(CounterDigits, ParallelDrawingsGiveTheSameBytes) {
    imagetest::ScratchDir dir;
    const std::string folder = imagetest::digitFixtureDir();
    // One fixed drawing with a colour and a frame: 9081726 is seven characters, so every case
    // draws the same non-trivial GIF.
    auto drawInto = [&](const std::string& path, int useStrip) {
        renderCounterImageIn(folder, path.c_str(), 9081726, 6, "10,200,30", nullptr, useStrip,
                             nullptr);
    };
    for (int useStrip : {0, 1}) {
        drawInto(dir.file("one.gif"), useStrip);
        const std::string expected = imagetest::readBytes(dir.file("one.gif"));
        // The single-threaded result must be a real GIF and not an empty file, or the byte
        // comparisons below would prove nothing.
        ASSERT_GT(expected.size(), 100u);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                for (int round = 0; round < 5; ++round)
                    drawInto(dir.file("t" + std::to_string(i) + ".gif"), useStrip);
            });
        for (std::thread& thread : threads)
            thread.join();
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(imagetest::readBytes(dir.file("t" + std::to_string(i) + ".gif")), expected)
                << "thread " << i << " strip " << useStrip;
    }
}

TEST(CounterDigits, HugeFrameLeavesTheDigitsUnframed) {
    // A frame of a million pixels, or one of the int maximum, is expected to be dropped entirely,
    // giving the unframed 6 * 16.
    Drawn drawn = draw(imagetest::digitFixtureDir(), 42, 1000000);
    EXPECT_EQ(drawn.width, 6 * 16u);
    drawn = draw(imagetest::digitFixtureDir(), 42, 2147483647);
    EXPECT_EQ(drawn.width, 6 * 16u);
}

}  // namespace

}  // namespace counter_test

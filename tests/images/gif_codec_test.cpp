// The GIF writer and reader, with giflib as the independent decoder and
// encoder.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "server/builtins/image/gif_codec.h"
#include "server/builtins/image/image_draw.h"
#include "tests/images/image_kit.h"

namespace gif_codec_test {

namespace {

using imagetest::Rgb;

// Frees its image on every exit from a test, including an early return from a failed ASSERT; image
// is passed to the codec functions, and operator-> reads fields.
struct Holder {
    ImageStruct* image;
    explicit Holder(ImageStruct* i) : image(i) {}
    ~Holder() { FreeImageStruct(&image); }
    ImageStruct* operator->() const { return image; }
};

// Pixel i takes colors[i % colors.size()], so a short list repeats across the image; for example,
// 4 x 2 pixels with four colours repeat colours 0 to 3 in pixels 4 to 7.
ImageStruct* directImage(long columns, long rows, const std::vector<Rgb>& colors) {
    ImageStruct* image = NewBaseImage(columns, rows, 0, 0, 0, DIRECT_CLASS);
    for (size_t i = 0; i < image->packets; ++i) {
        const Rgb& c = colors[i % colors.size()];
        image->pixels[i] = {static_cast<uint8_t>(c.red), static_cast<uint8_t>(c.green),
                            static_cast<uint8_t>(c.blue), 0, 0};
    }
    return image;
}

// The blue channel is i % 256, so colours are distinct up to 256 entries; i and i + 256 are equal,
// which means 300 entries hold exactly 256 distinct colours.
std::vector<Rgb> distinctColors(int count) {
    std::vector<Rgb> colors;
    for (int i = 0; i < count; ++i)
        colors.push_back({(i * 37) % 256, (i * 11) % 256, i % 256});
    return colors;
}

// The byte after the global colour table and the image descriptor: the LZW
// minimum code size (for a file without extensions).
int minimumCodeSize(const std::string& bytes, int tableEntries) {
    // 13 bytes of signature and screen descriptor, 3 bytes per table entry, then the 10-byte image
    // descriptor; for 2 entries that is byte 29, which is why the test below asks for at least 30
    // bytes.
    return static_cast<unsigned char>(bytes[13 + 3 * tableEntries + 10]);
}

TEST(GifWriter, TwoColourImageLayout) {
    imagetest::ScratchDir dir;
    Holder image(NewBaseImage(5, 3, 0, 0, 0, PSEUDO_CLASS));
    // The colormap is grown to two entries and its count is set to match; even packets take index
    // 1, and the pixel colours are synced from the map before the image is written and compared.
    ColormapEntry* map =
        static_cast<ColormapEntry*>(realloc(image->colormap, 2 * sizeof(ColormapEntry)));
    image->colormap = map;
    map[1] = {255, 255, 255, 0, 0};
    image->colors = 2;
    for (size_t i = 0; i < image->packets; i += 2)
        image->pixels[i].index = 1;
    SyncPixelsFromColormap(image.image);
    ASSERT_EQ(WriteGIF(image.image, dir.file("two.gif").c_str()), 0);
    std::string bytes = imagetest::readBytes(dir.file("two.gif"));
    ASSERT_GE(bytes.size(), 30u);
    EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
    // The screen descriptor's packed byte: 0xF0 means a global table, colour resolution 8 and size
    // field 0, that is 2 entries.
    EXPECT_EQ(static_cast<unsigned char>(bytes[10]), 0xF0) << "depth 1";
    // The format requires a minimum code size of at least 2, even for a 1-bit table.
    EXPECT_EQ(minimumCodeSize(bytes, 2), 2);
    imagetest::GiflibImage decoded = imagetest::decodeWithGiflib(dir.file("two.gif"));
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.colorCount, 2);
    EXPECT_EQ(decoded.colors, imagetest::pixelColors(image.image));
}

TEST(GifWriter, QuantizesToTheTableLimit) {
    imagetest::ScratchDir dir;
    // 300 pixels in 256 distinct colours: at most 256 indexes may be used, and more than 100 shows
    // that colours were not merged wholesale.
    Holder plain(directImage(30, 10, distinctColors(300)));
    ASSERT_EQ(WriteGIF(plain.image, dir.file("plain.gif").c_str()), 0);
    imagetest::GiflibImage decoded = imagetest::decodeWithGiflib(dir.file("plain.gif"));
    ASSERT_TRUE(decoded.ok);
    std::set<int> used(decoded.indexes.begin(), decoded.indexes.end());
    EXPECT_LE(used.size(), 256u);
    EXPECT_GT(used.size(), 100u);

    // With matte: at most 255 colours plus the transparent entry.
    Holder matte(directImage(30, 10, distinctColors(300)));
    // Black is colour 0 of distinctColors, so pixel 0 must land on the transparent index, and the
    // opaque colours must fit in the remaining 255 entries.
    MakeColorTransparent(matte.image, 0, 0, 0);
    ASSERT_EQ(WriteGIF(matte.image, dir.file("matte.gif").c_str()), 0);
    decoded = imagetest::decodeWithGiflib(dir.file("matte.gif"));
    ASSERT_TRUE(decoded.ok);
    ASSERT_GE(decoded.transparent, 0);
    std::set<int> opaque;
    for (int index : decoded.indexes)
        if (index != decoded.transparent)
            opaque.insert(index);
    EXPECT_LE(opaque.size(), 255u);
    EXPECT_EQ(decoded.indexes[0], decoded.transparent) << "pixel 0 is black";
}

TEST(GifWriter, MatteImageGetsTransparentEntry) {
    imagetest::ScratchDir dir;
    Holder image(directImage(4, 2, {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {0, 200, 0}}));
    // Red, green, blue and green again: three colours plus a transparent entry need 4 entries, a
    // size field of 1 (0xF1).
    MakeColorTransparent(image.image, 200, 0, 0);  // three colours, one transparent
    ASSERT_EQ(WriteGIF(image.image, dir.file("m.gif").c_str()), 0);
    std::string bytes = imagetest::readBytes(dir.file("m.gif"));
    EXPECT_EQ(static_cast<unsigned char>(bytes[10]), 0xF1) << "4 entries: depth 2";
    // Graphic control extension: introducer 0x21, label 0xF9, block size 4, flags 0x01
    // (transparency); bytes +4 and +5 hold the delay, and +6 holds the transparent index, expected
    // here as 3, the last of four.
    size_t control = bytes.find("\x21\xF9\x04\x01", 0, 4);
    ASSERT_NE(control, std::string::npos);
    EXPECT_EQ(static_cast<unsigned char>(bytes[control + 6]), 3);
    imagetest::GiflibImage decoded = imagetest::decodeWithGiflib(dir.file("m.gif"));
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.transparent, 3);
    // Pixels 0 and 4 are red, the transparent colour, while pixel 1 is green.
    EXPECT_EQ(decoded.indexes[0], 3);
    EXPECT_EQ(decoded.indexes[4], 3);
    EXPECT_NE(decoded.indexes[1], 3);
}

// Every written file decodes in giflib to the pixels written: few and many
// colours, long runs, and enough pixels to fill and clear the LZW table.
TEST(GifWriter, GiflibReadsBackThePixels) {
    imagetest::ScratchDir dir;
    struct Case {
        const char* name;
        long columns, rows;
        std::vector<Rgb> colors;
    };
    std::vector<Rgb> noisy;
    // Each channel multiplies i by an odd number, so it runs through all 256 values and the 256
    // colours are distinct.
    for (int i = 0; i < 256; ++i)
        noisy.push_back({(i * 97) % 256, (i * 53) % 256, (i * 31) % 256});
    const Case cases[] = {
        {"one colour", 17, 9, {{10, 20, 30}}},
        {"three colours", 7, 5, {{1, 2, 3}, {200, 100, 50}, {9, 9, 9}}},
        {"sixteen", 33, 33, distinctColors(16)},
        {"long run", 1000, 3, {{5, 5, 5}}},
        {"table reset", 300, 200, noisy},
    };
    for (const Case& c : cases) {
        Holder image(directImage(c.columns, c.rows, c.colors));
        // A pseudo-random spread so that LZW strings keep growing.
        if (c.colors.size() == 256)
            for (size_t i = 0; i < image->packets; ++i) {
                // A multiplicative hash of the pixel number, shifted by 7, spreads the 256 colours
                // so that repeated strings stay rare.
                const Rgb& pick = c.colors[(i * 2654435761u >> 7) % 256];
                image->pixels[i] = {static_cast<uint8_t>(pick.red),
                                    static_cast<uint8_t>(pick.green),
                                    static_cast<uint8_t>(pick.blue), 0, 0};
            }
        std::vector<Rgb> expected = imagetest::pixelColors(image.image);
        std::string path = dir.file("case.gif");
        ASSERT_EQ(WriteGIF(image.image, path.c_str()), 0) << c.name;
        imagetest::GiflibImage decoded = imagetest::decodeWithGiflib(path);
        ASSERT_TRUE(decoded.ok) << c.name;
        EXPECT_EQ(decoded.width, c.columns) << c.name;
        EXPECT_EQ(decoded.colors, expected) << c.name;
        // And our own reader agrees.
        Holder back(LoadGIFFile(path.c_str()));
        ASSERT_NE(back.image, nullptr) << c.name;
        EXPECT_EQ(imagetest::pixelColors(back.image), expected) << c.name;
    }
}

TEST(GifReader, GiflibFilesInDisplayOrder) {
    imagetest::ScratchDir dir;
    std::vector<Rgb> palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    const int width = 3, height = 10;
    std::vector<int> indexes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            indexes.push_back((y + x) % 4);
    std::vector<Rgb> expected;
    for (int index : indexes)
        expected.push_back(palette[index]);
    // Interlaced rows reach the file in pass order (0 and 8, then 4, then 2 and 6, then the odd
    // rows), and the reader must return them in display order.
    for (bool interlaced : {false, true}) {
        std::string path = dir.file(interlaced ? "i.gif" : "p.gif");
        ASSERT_TRUE(imagetest::encodeWithGiflib(path, width, height, palette, indexes, interlaced));
        Holder image(LoadGIFFile(path.c_str()));
        ASSERT_NE(image.image, nullptr);
        EXPECT_EQ(image->rows, 10u);
        EXPECT_EQ(imagetest::pixelColors(image.image), expected) << "interlaced " << interlaced;
        EXPECT_STREQ(image->magick, "GIF");
    }
    // Transparency only with a flags byte of exactly 1.
    ASSERT_TRUE(imagetest::encodeWithGiflib(dir.file("t.gif"), width, height, palette, indexes,
                                            false, 0x01, 2));
    Holder transparent(LoadGIFFile(dir.file("t.gif").c_str()));
    ASSERT_NE(transparent.image, nullptr);
    EXPECT_EQ(transparent->matte, 1u);
    EXPECT_EQ(transparent->storageClass, DIRECT_CLASS);
    for (size_t i = 0; i < indexes.size(); ++i)
        EXPECT_EQ(transparent->pixels[i].index, indexes[i] == 2 ? 0 : 255) << i;
    // Flags 0x09 set the transparency bit together with disposal bits; per the expectation below,
    // this file gets no matte.
    ASSERT_TRUE(imagetest::encodeWithGiflib(dir.file("d.gif"), width, height, palette, indexes,
                                            false, 0x09, 2));
    Holder disposal(LoadGIFFile(dir.file("d.gif").c_str()));
    ASSERT_NE(disposal.image, nullptr);
    EXPECT_EQ(disposal->matte, 0u);
}

// A GIF of 4 x 2 pixels with a 4-entry global table, its LZW data last, so
// cases can cut or change it.
std::string smallGif(int minimumCodeSize = 2) {
    std::string bytes = "GIF89a";
    // Screen 4 x 2, packed 0xF1 (global table of 4 entries), background 0 and aspect 0; then
    // black, red, green and blue; then a descriptor at 0,0 of 4 x 2 with no local table. That is
    // 36 bytes, with no data blocks and no trailer.
    bytes += std::string("\x04\x00\x02\x00\xF1\x00\x00", 7);
    bytes += std::string("\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 12);
    bytes += std::string("\x2C\x00\x00\x00\x00\x04\x00\x02\x00\x00", 10);
    bytes += static_cast<char>(minimumCodeSize);
    return bytes;
}

TEST(GifReader, RefusedAndTruncatedFiles) {
    imagetest::ScratchDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        int decoded;
        int probed;
        unsigned int width;
    };
    // The first 25 bytes keep the header, screen and table but no image: decoding reports no
    // image, while the probe returns 0 and writes width 0.
    std::string headerOnly = smallGif().substr(0, 13 + 12);
    std::string gif88 = smallGif();
    gif88[4] = '8';
    const Case cases[] = {
        {"header only", headerOnly, GIF_NO_IMAGE, 0, 0},
        {"GIF88", gif88, GIF_NOT_GIF, GIF_NOT_GIF, 0},
        {"code size 12", smallGif(12) + std::string("\x01\x00\x00\x3B", 4), GIF_NOT_GIF, 0, 4},
        {"short screen", std::string("GIF89a\x04\x00", 8), GIF_NO_SCREEN, GIF_NO_SCREEN, 0},
        {"cut descriptor", smallGif().substr(0, 30), GIF_NO_IMAGE_DESCRIPTOR,
         GIF_NO_IMAGE_DESCRIPTOR, 0},
        {"no colour table",
         std::string("GIF89a\x04\x00\x02\x00\x00\x00\x00", 13) +
             std::string("\x2C\x00\x00\x00\x00\x04\x00\x02\x00\x00\x02\x00\x3B", 13),
         GIF_NOT_GIF, 0, 4},
    };
    for (const Case& c : cases) {
        std::string path = dir.file("f.gif");
        imagetest::writeBytes(path, c.bytes);
        // DecodeGIFStream reads the file named in the image's filename field, so the path is
        // copied there first.
        Holder image(AllocateImageStruct());
        snprintf(image->filename, sizeof(image->filename), "%s", path.c_str());
        EXPECT_EQ(DecodeGIFStream(image.image), c.decoded) << c.name;
        // Width and height start at 99 so the check can see whether the probe wrote them.
        unsigned int width = 99, height = 99;
        EXPECT_EQ(ProbeGIFSize(path.c_str(), &width, &height), c.probed) << c.name;
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_EQ(LoadGIFFile(path.c_str()), nullptr) << c.name;
    }
    EXPECT_EQ(LoadGIFFile(dir.file("missing.gif").c_str()), nullptr);
    unsigned int w = 0, h = 0;
    EXPECT_EQ(ProbeGIFSize(dir.file("missing.gif").c_str(), &w, &h), IMAGE_CANNOT_OPEN);
}

TEST(GifReader, TruncatedStreamLeavesIndexZero) {
    imagetest::ScratchDir dir;
    std::vector<Rgb> palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    std::vector<int> indexes(80 * 80);
    std::mt19937 random(7);
    // Indexes 1 to 3 only, from a fixed seed, so a black pixel after decoding can only come from
    // data that is missing.
    for (int& index : indexes)
        index = 1 + static_cast<int>(random() % 3);
    std::string path = dir.file("full.gif");
    ASSERT_TRUE(imagetest::encodeWithGiflib(path, 80, 80, palette, indexes));
    std::string bytes = imagetest::readBytes(path);
    ASSERT_GT(bytes.size(), 13 + 12 + 10 + 1 + 600u);
    // Cut inside the second data block: the first block's pixels are read.
    imagetest::writeBytes(path, bytes.substr(0, 13 + 12 + 10 + 1 + 256 + 50));
    Holder image(LoadGIFFile(path.c_str()));
    ASSERT_NE(image.image, nullptr);
    std::vector<Rgb> colors = imagetest::pixelColors(image.image);
    EXPECT_EQ(colors[0], palette[indexes[0]]);
    EXPECT_EQ(colors.back(), (Rgb{0, 0, 0})) << "missing pixels take entry 0";
}

TEST(GifReader, ProbeGivesTheFirstImageSize) {
    imagetest::ScratchDir dir;
    std::string bytes = smallGif();
    // Byte 6 is the low byte of the screen width; the probe must report the 4 x 2 image
    // descriptor, not the 64-wide screen.
    bytes[6] = 64;  // a logical screen of 64 x 2 around a 4 x 2 image
    std::string path = dir.file("p.gif");
    // A sub-block of length 2 holding image data, a block terminator 0x00, then the trailer 0x3B.
    imagetest::writeBytes(path, bytes + std::string("\x02\x8C\x2D\x00\x3B", 5));
    unsigned int width = 0, height = 0;
    EXPECT_EQ(ProbeGIFSize(path.c_str(), &width, &height), 0);
    EXPECT_EQ(width, 4u);
    EXPECT_EQ(height, 2u);
}

TEST(GifReader, CommentsAreKept) {
    imagetest::ScratchDir dir;
    Holder image(NewBaseImage(3, 3, 1, 2, 3, PSEUDO_CLASS));
    // 600 characters exceed the 255-byte limit of one GIF sub-block, so the comment spans several
    // blocks and must come back joined.
    std::string comment(600, 'c');
    image->comments = strdup(comment.c_str());
    ASSERT_EQ(WriteGIF(image.image, dir.file("c.gif").c_str()), 0);
    Holder back(LoadGIFFile(dir.file("c.gif").c_str()));
    ASSERT_NE(back.image, nullptr);
    ASSERT_NE(back->comments, nullptr);
    EXPECT_EQ(std::string(back->comments), comment);
}

}  // namespace

}  // namespace gif_codec_test

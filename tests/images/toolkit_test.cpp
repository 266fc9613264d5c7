// The image record and the drawing operations.

#include <gtest/gtest.h>

#include <cstring>

#include "server/builtins/image/bitmap_font.h"
#include "server/builtins/image/color_quantizer.h"
#include "server/builtins/image/image_draw.h"
#include "tests/images/image_kit.h"

namespace toolkit_test {

namespace {

using imagetest::Rgb;

// Owns one image for the length of a test and frees it with FreeImageStruct at scope end; ->
// reaches the record's fields.
struct ImageHolder {
    ImageStruct* image;
    explicit ImageHolder(ImageStruct* i) : image(i) {}
    ~ImageHolder() { FreeImageStruct(&image); }
    ImageStruct* operator->() const { return image; }
};

// Looks up pixel (x, y) in the row-major list from pixelColors, which is rebuilt on every call.
Rgb at(const ImageStruct* image, long x, long y) {
    return imagetest::pixelColors(image)[static_cast<size_t>(y * image->columns + x)];
}

// A 3 x 2 image whose pixels are all different: pixel (x, y) is (x, y, 7).
ImageStruct* numberedImage(long columns = 3, long rows = 2) {
    // Red holds the column and green the row, so after a rotation or crop each pixel still shows
    // where it came from.
    ImageStruct* image = NewBaseImage(columns, rows, 0, 0, 0, DIRECT_CLASS);
    for (long y = 0; y < rows; ++y)
        for (long x = 0; x < columns; ++x) {
            RunPacket& p = image->pixels[y * columns + x];
            p.red = static_cast<uint8_t>(x);
            p.green = static_cast<uint8_t>(y);
            p.blue = 7;
        }
    return image;
}

// NewBaseImage makes one packet per pixel with run length 0; a PSEUDO_CLASS image also gets a
// one-entry colormap of the fill colour.
TEST(ImageRecord, BaseImageRunsAndCopies) {
    ImageHolder red(NewBaseImage(3, 2, 255, 0, 0, DIRECT_CLASS));
    ASSERT_NE(red.image, nullptr);
    EXPECT_EQ(red->packets, 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(red->pixels[i].red, 255);
        EXPECT_EQ(red->pixels[i].green, 0);
        EXPECT_EQ(red->pixels[i].length, 0);
    }
    EXPECT_EQ(red->colormap, nullptr);
    EXPECT_STREQ(red->magick, "[internal]");

    ImageHolder pseudo(NewBaseImage(3, 2, 255, 0, 0, PSEUDO_CLASS));
    ASSERT_EQ(pseudo->colors, 1u);
    EXPECT_EQ(pseudo->colormap[0].red, 255);
    EXPECT_EQ(pseudo->storageClass, PSEUDO_CLASS);

    // 300 equal pixels pack into runs of 256 and 44.
    ImageHolder wide(NewBaseImage(300, 1, 9, 9, 9, DIRECT_CLASS));
    // length stores the run size minus one, so runs of 256 and 44 pixels read as 255 and 43.
    PackPixelRuns(wide.image);
    ASSERT_EQ(wide->packets, 2u);
    EXPECT_EQ(wide->pixels[0].length, 255);
    EXPECT_EQ(wide->pixels[1].length, 43);

    // Two runs (256 and 1 pixels) over a 257-pixel image expand to 257.
    ImageHolder runs(NewBaseImage(257, 1, 1, 2, 3, DIRECT_CLASS));
    // Packet 0 becomes a 256-pixel run and packet 1 a single pixel of another colour, so after
    // expansion pixel 255 keeps the first colour and pixel 256 has the second.
    runs->pixels[0].length = 255;
    runs->pixels[1] = {4, 5, 6, 0, 0};
    runs->packets = 2;
    ASSERT_EQ(ExpandPixelRuns(runs.image), 1);
    ASSERT_EQ(runs->packets, 257u);
    EXPECT_EQ(runs->pixels[255].red, 1);
    EXPECT_EQ(runs->pixels[256].red, 4);

    // A copy with its last argument set to 1 refuses a size other than the source's (4 x 2 against
    // 3 x 2); a same-size copy keeps the source's two packets.
    EXPECT_EQ(CopyImageStruct(red.image, 4, 2, 1), nullptr) << "a pixel copy keeps the size";
    ImageHolder copy(CopyImageStruct(wide.image, 300, 1, 1));
    ASSERT_NE(copy.image, nullptr);
    EXPECT_EQ(copy->packets, 2u) << "runs are copied as they are";
}

// 4096 x 4096 is accepted; one more column, sizes whose product is too large for a long, and
// negative sizes all return null.
TEST(ImageRecord, SizesAboveTheLimitAreRefused) {
    EXPECT_EQ(NewBaseImage(4097, 4096, 0, 0, 0, DIRECT_CLASS), nullptr);
    EXPECT_EQ(NewBaseImage(1L << 40, 1L << 40, 0, 0, 0, DIRECT_CLASS), nullptr);
    EXPECT_EQ(NewBaseImage(-1, 5, 0, 0, 0, DIRECT_CLASS), nullptr);
    ImageHolder largest(NewBaseImage(4096, 4096, 0, 0, 0, DIRECT_CLASS));
    EXPECT_NE(largest.image, nullptr);
}

TEST(ImageDraw, DefaultBevelFrameRows) {
    ImageHolder image(NewBaseImage(30, 22, 1, 2, 3, DIRECT_CLASS));
    FrameSpec spec;
    // The defaults fix the highlight and shadow colours checked below.
    SetFrameDefaults(30, 22, &spec);
    EXPECT_EQ((Rgb{spec.highlightColor.red, spec.highlightColor.green, spec.highlightColor.blue}),
              (Rgb{179, 198, 235}));
    EXPECT_EQ((Rgb{spec.shadowColor.red, spec.shadowColor.green, spec.shadowColor.blue}),
              (Rgb{52, 73, 114}));
    // The frame adds 2 pixels on every side (30 x 22 becomes 34 x 26): the outer ring is light on
    // top and left and dark on bottom and right, and the inner ring is the reverse.
    ImageHolder framed(FrameWithBevel(image.image, &spec));
    ASSERT_NE(framed.image, nullptr);
    ASSERT_EQ(framed->columns, 34u);
    ASSERT_EQ(framed->rows, 26u);
    const Rgb light{179, 198, 235}, shadow{52, 73, 114}, inside{1, 2, 3};
    auto row = [&](long y) {
        std::vector<Rgb> r;
        for (long x = 0; x < 34; ++x)
            r.push_back(at(framed.image, x, y));
        return r;
    };
    EXPECT_EQ(row(0), std::vector<Rgb>(34, light));
    std::vector<Rgb> second(34, shadow);
    second[0] = light;
    EXPECT_EQ(row(1), second);
    std::vector<Rgb> middle{light, shadow};
    middle.insert(middle.end(), 30, inside);
    middle.push_back(light);
    middle.push_back(shadow);
    EXPECT_EQ(row(2), middle);
    EXPECT_EQ(row(23), middle);
    std::vector<Rgb> last(34, light);
    last[33] = shadow;
    EXPECT_EQ(row(24), last);
    EXPECT_EQ(row(25), std::vector<Rgb>(34, shadow));
    EXPECT_EQ(framed->pixels[0].index, 255) << "frame pixels are opaque";

    // A frame thinner than its bevels is refused, not drawn with negative runs.
    spec.x = 1;
    EXPECT_EQ(FrameWithBevel(image.image, &spec), nullptr);
}

// 90 turns the 3 x 2 image into 2 x 3 and moves the top-left pixel to the top-right; 180 brings
// pixel (2, 1) to the origin; -90 equals 270; 0 copies; 45 and 360 return null.
TEST(ImageDraw, RotationByQuarterTurns) {
    ImageHolder source(numberedImage());
    ImageHolder quarter(RotateByQuarters(source.image, 90));
    ASSERT_NE(quarter.image, nullptr);
    EXPECT_EQ(quarter->columns, 2u);
    EXPECT_EQ(quarter->rows, 3u);
    EXPECT_EQ(at(quarter.image, 1, 0), (Rgb{0, 0, 7})) << "top-left goes to top-right";
    ImageHolder minus(RotateByQuarters(source.image, -90));
    ImageHolder three(RotateByQuarters(source.image, 270));
    EXPECT_EQ(imagetest::pixelColors(minus.image), imagetest::pixelColors(three.image));
    ImageHolder half(RotateByQuarters(source.image, 180));
    EXPECT_EQ(at(half.image, 0, 0), (Rgb{2, 1, 7}));
    ImageHolder none(RotateByQuarters(source.image, 0));
    EXPECT_EQ(imagetest::pixelColors(none.image), imagetest::pixelColors(source.image));
    EXPECT_EQ(RotateByQuarters(source.image, 45), nullptr);
    EXPECT_EQ(RotateByQuarters(source.image, 360), nullptr);
}

// Pixels near black, including {15,15,15}, get index 0 and matte is set; {16,0,0} is far enough
// away to stay at 255.
TEST(ImageDraw, NearColoursAndTransparency) {
    ImageHolder image(NewBaseImage(3, 1, 0, 0, 0, DIRECT_CLASS));
    image->pixels[1] = {15, 15, 15, 0, 0};
    image->pixels[2] = {16, 0, 0, 0, 0};
    MakeColorTransparent(image.image, 0, 0, 0);
    EXPECT_EQ(image->matte, 1u);
    EXPECT_EQ(image->pixels[0].index, 0);
    EXPECT_EQ(image->pixels[1].index, 0);
    EXPECT_EQ(image->pixels[2].index, 255);

    ImageHolder recolour(NewBaseImage(2, 1, 10, 10, 10, DIRECT_CLASS));
    recolour->pixels[1] = {200, 0, 0, 0, 0};
    // {10,10,10} counts as near black and becomes {1,2,3}, while {200,0,0} is left as it was.
    ReplaceNearColor(recolour.image, 0, 0, 0, 1, 2, 3);
    EXPECT_EQ(at(recolour.image, 0, 0), (Rgb{1, 2, 3}));
    EXPECT_EQ(at(recolour.image, 1, 0), (Rgb{200, 0, 0}));

    // Each channel becomes 255 minus its value, so {200,0,0} turns into {55,255,255}.
    NegateColors(recolour.image);
    EXPECT_EQ(at(recolour.image, 1, 0), (Rgb{55, 255, 255}));
}

TEST(ImageDraw, CropInsideAndBeyond) {
    ImageHolder source(numberedImage(4, 3));
    // Width 2, height 2 at (1, 1) picks the pixels (1,1), (2,1), (1,2) and (2,2) of the 4 x 3
    // image.
    CropRect inside = {2, 2, 1, 1};
    ImageHolder crop(CropToRect(source.image, &inside));
    ASSERT_NE(crop.image, nullptr);
    EXPECT_EQ(imagetest::pixelColors(crop.image),
              (std::vector<Rgb>{{1, 1, 7}, {2, 1, 7}, {1, 2, 7}, {2, 2, 7}}));
    // Refused: zero width, negative width, width 5 on a 4-wide image, x = 3 with width 2, negative
    // x, and height 4 on a 3-high image.
    const CropRect refused[] = {{0, 2, 0, 0}, {-1, 2, 0, 0}, {5, 1, 0, 0},
                                {2, 2, 3, 0}, {1, 1, -1, 0}, {1, 4, 0, 0}};
    for (const CropRect& rect : refused)
        EXPECT_EQ(CropToRect(source.image, &rect), nullptr) << rect.width << "x" << rect.height;
}

TEST(ImageDraw, TextAndPastesStayInsideTheImage) {
    const BitmapFont& font = builtinBitmapFont();
    // The first field is opaqueBackground, which is cleared further down.
    TextStyle style = {1, 255, 255, 0, 0, 0, 9};
    ImageHolder image(NewBaseImage(30, 20, 5, 5, 5, DIRECT_CLASS));
    // With an opaque background, "AB" paints a 12 x 12 block from (5, 5), 144 pixels, and nothing
    // outside it.
    DrawBitmapText(image.image, &font, 5, 5, "AB", &style);
    // The opaque background fills the whole 12 x 12 area of "AB".
    int painted = 0;
    for (long y = 0; y < 20; ++y)
        for (long x = 0; x < 30; ++x)
            if (!(at(image.image, x, y) == Rgb{5, 5, 5})) {
                ++painted;
                EXPECT_TRUE(x >= 5 && x < 17 && y >= 5 && y < 17) << x << "," << y;
            }
    EXPECT_EQ(painted, 144);

    ImageHolder clear(NewBaseImage(30, 20, 5, 5, 5, DIRECT_CLASS));
    style.opaqueBackground = 0;
    DrawBitmapText(clear.image, &font, 5, 5, "AB", &style);
    // Without the background, only glyph pixels turn yellow, so their count lies strictly between
    // 10 and 144.
    int glyphPixels = 0;
    for (const Rgb& c : imagetest::pixelColors(clear.image))
        glyphPixels += c == Rgb{255, 255, 0};
    EXPECT_GT(glyphPixels, 10);
    EXPECT_LT(glyphPixels, 144);

    // Across every edge and far outside: nothing is written outside.
    DrawBitmapText(clear.image, &font, 25, 15, "WWWW", &style);
    DrawBitmapText(clear.image, &font, -8, -8, "MM", &style);
    DrawBitmapText(clear.image, &font, 1L << 40, 3, "x\x80\xff", &style);
    ImageHolder big(NewBaseImage(50, 50, 1, 1, 1, DIRECT_CLASS));
    // Pasting a 50 x 50 image at (-10, -10) covers all of the 30 x 20 image, so its last pixel
    // becomes {1,1,1}.
    FlattenOnto(clear.image, big.image, kFlattenReplace, -10, -10);
    EXPECT_EQ(at(clear.image, 29, 19), (Rgb{1, 1, 1}));
}

TEST(ImageDraw, PastingKeepsASharedColormap) {
    ImageHolder base(NewBaseImage(4, 1, 10, 20, 30, PSEUDO_CLASS));
    ImageHolder same(NewBaseImage(1, 1, 10, 20, 30, PSEUDO_CLASS));
    // A paste whose only colour is already in the base's colormap keeps PSEUDO_CLASS; a new colour
    // turns the base into DIRECT_CLASS with that colour at (2, 0).
    FlattenOnto(base.image, same.image, kFlattenReplace, 1, 0);
    EXPECT_EQ(base->storageClass, PSEUDO_CLASS);
    ImageHolder other(NewBaseImage(1, 1, 99, 20, 30, PSEUDO_CLASS));
    FlattenOnto(base.image, other.image, kFlattenReplace, 2, 0);
    EXPECT_EQ(base->storageClass, DIRECT_CLASS);
    EXPECT_EQ(at(base.image, 2, 0), (Rgb{99, 20, 30}));
}

// The signature is RFC 1321 MD5 over the colormap bytes.
TEST(ImageDraw, ColormapSignatureIsMd5) {
    struct Case {
        std::vector<Rgb> entries;
        const char* md5;
    };
    const Case cases[] = {
        {{{0, 0, 0}}, "693e9af84d3dfcc71e640e005bdc5e2e"},
        {{{'a', 'b', 'c'}}, "900150983cd24fb0d6963f7d28e17f72"},  // RFC 1321 "abc"
    };
    // Each case is a 1 x 1 PSEUDO_CLASS image, so its colormap holds just the fill colour.
    for (const Case& c : cases) {
        ImageHolder image(NewBaseImage(1, 1, c.entries[0].red, c.entries[0].green,
                                       c.entries[0].blue, PSEUDO_CLASS));
        ComputeColormapSignature(image.image);
        ASSERT_NE(image->signature, nullptr);
        EXPECT_STREQ(image->signature, c.md5);
    }
    ImageHolder direct(NewBaseImage(1, 1, 0, 0, 0, DIRECT_CLASS));
    // A DIRECT_CLASS image has no colormap, so its signature stays null.
    ComputeColormapSignature(direct.image);
    EXPECT_EQ(direct->signature, nullptr);
}

TEST(ColorQuantizer, SingleColourAndRoundedMeans) {
    ImageHolder single(NewBaseImage(40, 30, 13, 200, 77, DIRECT_CLASS));
    // The arguments are up to 256 colours and 8 levels; one fill colour must give exactly one
    // entry, equal to it, and switch the image to PSEUDO_CLASS.
    ASSERT_EQ(QuantizeColors(single.image, 256, 8, 0, QUANTIZE_RGB, 1), 1);
    ASSERT_EQ(single->colors, 1u);
    EXPECT_EQ((Rgb{single->colormap[0].red, single->colormap[0].green, single->colormap[0].blue}),
              (Rgb{13, 200, 77}));
    EXPECT_EQ(single->storageClass, PSEUDO_CLASS);

    // 1000 colours down to 16: every pixel names an entry, no more than 16.
    ImageHolder many(NewBaseImage(100, 10, 0, 0, 0, DIRECT_CLASS));
    // Each of the 1000 pixels takes its colour from its own index, which gives many distinct
    // colours.
    for (size_t i = 0; i < many->packets; ++i)
        many->pixels[i] = {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i / 4),
                           static_cast<uint8_t>(255 - i % 256), 0, 0};
    ASSERT_EQ(QuantizeColors(many.image, 16, 8, 0, QUANTIZE_RGB, 1), 1);
    EXPECT_LE(many->colors, 16u);
    EXPECT_GE(many->colors, 2u);
    for (size_t i = 0; i < many->packets; ++i)
        EXPECT_LT(many->pixels[i].index, many->colors);
}

// A channel value of 128 lies on the low side of the root's mid colour:
// with one level, 127 and 128 share a node, 128 and 129 do not.
TEST(ColorQuantizer, MidValueFallsLow) {
    struct Case {
        int first, second;
        unsigned int colors;
    };
    // With one level, 127 and 128 merge into one colour, while 128 and 129 stay two.
    for (const Case& c : {Case{127, 128, 1}, Case{128, 129, 2}}) {
        ImageHolder image(NewBaseImage(2, 1, c.first, 0, 0, DIRECT_CLASS));
        image->pixels[1] = {static_cast<uint8_t>(c.second), 0, 0, 0, 0};
        ASSERT_EQ(QuantizeColors(image.image, 256, 1, 0, QUANTIZE_RGB, 1), 1);
        EXPECT_EQ(image->colors, c.colors) << c.first << " and " << c.second;
    }
}

}  // namespace

}  // namespace toolkit_test

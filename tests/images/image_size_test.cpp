// The image size probe.

#include <gtest/gtest.h>

#include <cstring>

#include "server/builtins/image/image_size.h"
#include "tests/images/image_kit.h"

namespace image_size_test {

namespace {

// Writes one GIF and one JPEG into a scratch folder, then checks that getImageSize returns 1 for
// each and fills in the expected width and height.
TEST(ImageSize, MeasuresGifAndJpeg) {
    imagetest::ScratchDir dir;
    // The logical screen counts, not the first image.
    std::string gif = std::string("GIF89a\x40\x01\xC8\x00\x80\x00\x00", 13) + std::string(6, '\0') +
                      std::string("\x2C\0\0\0\0\x02\0\x02\0\0\x02\x02\x44\x01\0;", 17);
    imagetest::writeBytes(dir.file("a.gif"), gif);
    // The JPEG fixture's success is asserted, so a failed write stops the test instead of showing
    // up as a wrong size.
    ASSERT_TRUE(imagetest::writeJpeg(dir.file("a.jpg"), 123, 45));
    struct Case {
        const char* name;
        int result, width, height;
    };
    const Case cases[] = {{"a.gif", 1, 320, 200}, {"a.jpg", 1, 123, 45}};
    for (const Case& c : cases) {
        // Both outputs start at -5, so a probe that left them untouched would fail the width and
        // height checks.
        int width = -5, height = -5;
        EXPECT_EQ(getImageSize(dir.file(c.name).c_str(), &width, &height), c.result) << c.name;
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_EQ(height, c.height) << c.name;
    }
}

// Every malformed or unsupported input must return 0 and leave both outputs exactly as they were;
// a missing file must also return 0.
TEST(ImageSize, UnmeasuredFilesLeaveTheSize) {
    imagetest::ScratchDir dir;
    ASSERT_TRUE(imagetest::writeJpeg(dir.file("whole.jpg"), 64, 64));
    // The whole JPEG is read back so its first 40 bytes can serve as a truncated file that starts
    // like a real one.
    std::string jpeg = imagetest::readBytes(dir.file("whole.jpg"));
    const std::pair<const char*, std::string> files[] = {
        {"png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10", 24)},
        {"five bytes", "GIF89"},
        {"empty", ""},
        {"cut jpeg", jpeg.substr(0, 40)},
        {"jpeg marker only", std::string("\xFF\xD8\xFF", 3)},
        {"nine-byte gif", "GIF89a\x01\x02\x03"},
    };
    for (const auto& [name, bytes] : files) {
        imagetest::writeBytes(dir.file("f"), bytes);
        // 77 and 88 act as sentinels: any write by the probe, even of zero, would show up as a
        // changed value.
        int width = 77, height = 88;
        EXPECT_EQ(getImageSize(dir.file("f").c_str(), &width, &height), 0) << name;
        EXPECT_EQ(width, 77) << name;
        EXPECT_EQ(height, 88) << name;
    }
    int width = 0, height = 0;
    EXPECT_EQ(getImageSize(dir.file("none").c_str(), &width, &height), 0);
    // The probe goes on working after a failed JPEG.
    EXPECT_EQ(getImageSize(dir.file("whole.jpg").c_str(), &width, &height), 1);
    EXPECT_EQ(width, 64);
}

// Each case fills a 1024-byte buffer with 0x55, writes only its listed offsets, and tells
// detectImageType how many bytes are valid through count.
TEST(ImageSize, TypeTableFirstMatchWins) {
    struct Case {
        const char* name;
        std::vector<std::pair<size_t, unsigned char>> bytes;
        size_t count;
        int type;
    };
    // The same GIF bytes with count 5 give unknown, so the GIF test needs at least 6 valid bytes;
    // the PICT and Targa cases need a count of 600 to reach offset 522.
    const Case cases[] = {
        {"gif", {{0, 'G'}, {1, 'I'}, {2, 'F'}}, 6, IMAGE_TYPE_GIF},
        {"gif too short", {{0, 'G'}, {1, 'I'}, {2, 'F'}}, 5, IMAGE_TYPE_UNKNOWN},
        {"jpeg", {{0, 0xFF}, {1, 0xD8}, {2, 0xFF}}, 3, IMAGE_TYPE_JPEG},
        {"png", {{0, 0x89}, {1, 'P'}, {2, 'N'}, {3, 'G'}}, 4, IMAGE_TYPE_PNG},
        {"tiff", {{0, 'I'}, {1, 'I'}, {2, 0x2A}, {3, 0}}, 4, IMAGE_TYPE_TIFF},
        {"pict", {{522, 0x00}, {523, 0x11}, {524, 0x01}, {0, 9}}, 600, IMAGE_TYPE_PICT},
        {"eps", {{0, 0xC5}, {1, 0xD0}, {2, 0xD3}, {3, 0xC6}, {20, 1}, {24, 1}}, 30, IMAGE_TYPE_EPS},
        {"eps without preview",
         {{0, 0xC5}, {1, 0xD0}, {2, 0xD3}, {3, 0xC6}, {20, 1}, {24, 0}, {25, 0}, {26, 0}, {27, 0}},
         30,
         IMAGE_TYPE_UNKNOWN},
        // Zeros in bytes 1, 2, 7 and an 8 in byte 16 pass the Targa test,
        // which comes before the PICT signature at 522.
        {"targa first",
         {{1, 0}, {2, 0}, {7, 0}, {16, 8}, {522, 0}, {523, 0x11}, {524, 1}},
         600,
         IMAGE_TYPE_TARGA},
    };
    for (const Case& c : cases) {
        unsigned char buffer[1024];
        // The filler is non-zero, so only the case that writes zeros at bytes 1, 2 and 7 can pass
        // the Targa test.
        std::memset(buffer, 0x55, sizeof(buffer));
        for (const auto& [offset, value] : c.bytes)
            buffer[offset] = value;
        EXPECT_EQ(detectImageType(buffer, c.count), c.type) << c.name;
    }
}

}  // namespace

}  // namespace image_size_test

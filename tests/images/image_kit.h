#pragma once
// What the image tests share: a scratch folder, files as bytes, giflib as
// the independent decoder, and the generator of the checked-in digit
// images (drawn with the toolkit itself).

#include <gif_lib.h>
// libjpeg wants FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/builtins/image/bitmap_font.h"
#include "server/builtins/image/gif_codec.h"
#include "server/builtins/image/image_struct.h"
#include "tests/support/test_paths.h"

namespace imagetest {

class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/zarv-image-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A decoded pixel as giflib sees it: its colour, or -1 for transparent.
struct Rgb {
    int red, green, blue;
    bool operator==(const Rgb& o) const {
        return red == o.red && green == o.green && blue == o.blue;
    }
};

// The first image of a GIF as giflib decodes it (rows in display order).
struct GiflibImage {
    bool ok = false;
    int width = 0, height = 0;
    int colorCount = 0;  // entries of the table used
    int transparent = -1;
    std::vector<int> indexes;
    std::vector<Rgb> colors;  // per pixel
};

inline GiflibImage decodeWithGiflib(const std::string& path) {
    GiflibImage result;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr)
        return result;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        const SavedImage& image = gif->SavedImages[0];
        const ColorMapObject* map =
            image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
        GraphicsControlBlock control;
        if (DGifSavedExtensionToGCB(gif, 0, &control) == GIF_OK)
            result.transparent = control.TransparentColor;
        result.width = image.ImageDesc.Width;
        result.height = image.ImageDesc.Height;
        result.colorCount = map != nullptr ? map->ColorCount : 0;
        int count = result.width * result.height;
        for (int i = 0; i < count; ++i) {
            int index = image.RasterBits[i];
            result.indexes.push_back(index);
            const GifColorType& c = map->Colors[index < map->ColorCount ? index : 0];
            result.colors.push_back({c.Red, c.Green, c.Blue});
        }
        result.ok = map != nullptr;
    }
    DGifCloseFile(gif, &error);
    return result;
}

// Writes a GIF with giflib: rows in display order, interlaced on request,
// a graphic control extension with the given flags byte and index.
inline bool encodeWithGiflib(const std::string& path, int width, int height,
                             const std::vector<Rgb>& palette, const std::vector<int>& indexes,
                             bool interlaced = false, int controlFlags = -1, int transparent = 0) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (gif == nullptr)
        return false;
    int entries = 2;
    while (entries < static_cast<int>(palette.size()))
        entries *= 2;
    ColorMapObject* map = GifMakeMapObject(entries, nullptr);
    for (int i = 0; i < entries; ++i) {
        Rgb c = i < static_cast<int>(palette.size()) ? palette[i] : Rgb{0, 0, 0};
        map->Colors[i] = {static_cast<GifByteType>(c.red), static_cast<GifByteType>(c.green),
                          static_cast<GifByteType>(c.blue)};
    }
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK;
    if (ok && controlFlags >= 0) {
        GifByteType control[4] = {static_cast<GifByteType>(controlFlags), 0, 0,
                                  static_cast<GifByteType>(transparent)};
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
    }
    ok = ok && EGifPutImageDesc(gif, 0, 0, width, height, interlaced, nullptr) == GIF_OK;
    std::vector<GifPixelType> row(static_cast<size_t>(width));
    auto putRow = [&](int y) {
        for (int x = 0; x < width; ++x)
            row[x] = static_cast<GifPixelType>(indexes[y * width + x]);
        return EGifPutLine(gif, row.data(), width) == GIF_OK;
    };
    if (interlaced) {
        static const int kStart[4] = {0, 4, 2, 1};
        static const int kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4 && ok; ++pass)
            for (int y = kStart[pass]; y < height && ok; y += kStep[pass])
                ok = putRow(y);
    } else {
        for (int y = 0; y < height && ok; ++y)
            ok = putRow(y);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return ok;
}

// The colours of an image's pixels, walking its runs.
inline std::vector<Rgb> pixelColors(const ImageStruct* image) {
    std::vector<Rgb> colors;
    PixelWalker walker(image);
    size_t count = static_cast<size_t>(image->rows) * image->columns;
    for (size_t i = 0; i < count; ++i) {
        const RunPacket& p = walker.next();
        colors.push_back({p.red, p.green, p.blue});
    }
    return colors;
}

// A JPEG of the given size made by libjpeg.
inline bool writeJpeg(const std::string& path, int width, int height) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3, 128);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    fclose(file);
    return true;
}

// ---------------------------------------------------------------- digit images

// The look of the checked-in digit images: each character is the bitmap
// font's glyph drawn twice as large, in a 16 x 20 cell, light on dark.
struct DigitLook {
    Rgb ink;
    Rgb paper;
};

// Draws one character into `image` at column x0, twice the font size.
inline void drawLargeGlyph(ImageStruct* image, long x0, char character, const DigitLook& look) {
    const BitmapFont& font = builtinBitmapFont();
    const uint8_t* cell = font.pixels + (character - font.firstCode) * font.width * font.height;
    TextStyle ink = {0,
                     static_cast<uint8_t>(look.ink.red),
                     static_cast<uint8_t>(look.ink.green),
                     static_cast<uint8_t>(look.ink.blue),
                     0,
                     0,
                     0};
    for (int row = 2; row <= 8; ++row)
        for (int column = 0; column < 5; ++column)
            if (cell[row * font.width + column])
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        PutImagePixel(image, x0 + 3 + 2 * column + dx, 3 + 2 * (row - 2) + dy, &ink,
                                      0);
}

constexpr int kDigitWidth = 16;
constexpr int kDigitHeight = 20;

inline int writeDigitImage(const std::string& path, char character, const DigitLook& look) {
    ImageStruct* image = NewBaseImage(kDigitWidth, kDigitHeight, look.paper.red, look.paper.green,
                                      look.paper.blue, PSEUDO_CLASS);
    drawLargeGlyph(image, 0, character, look);
    int result = WriteGIF(image, path.c_str());
    FreeImageStruct(&image);
    return result;
}

// The strip of the 15 characters in segment order, its cuts in the comment.
inline int writeStripImage(const std::string& path, const DigitLook& look) {
    const char characters[] = "0123456789:AP,-";
    ImageStruct* image = NewBaseImage(15 * kDigitWidth, kDigitHeight, look.paper.red,
                                      look.paper.green, look.paper.blue, PSEUDO_CLASS);
    std::string comment = "15";
    for (int i = 0; i < 15; ++i) {
        drawLargeGlyph(image, i * kDigitWidth, characters[i], look);
        comment += ":" + std::to_string(i * kDigitWidth);
    }
    comment += ":" + std::to_string(15 * kDigitWidth);
    image->comments = strdup(comment.c_str());
    int result = WriteGIF(image, path.c_str());
    FreeImageStruct(&image);
    return result;
}

inline const DigitLook& lookA() {
    static const DigitLook look = {{120, 255, 120}, {0, 40, 0}};
    return look;
}
inline const DigitLook& lookB() {
    static const DigitLook look = {{255, 190, 60}, {40, 20, 0}};
    return look;
}

// The names of the single images and the characters they show.
inline const std::vector<std::pair<std::string, char>>& digitImageNames() {
    static const std::vector<std::pair<std::string, char>> names = {
        {"zero", '0'}, {"one", '1'},   {"two", '2'},   {"three", '3'}, {"four", '4'}, {"five", '5'},
        {"six", '6'},  {"seven", '7'}, {"eight", '8'}, {"nine", '9'},  {"dash", '-'}};
    return names;
}

// The whole set into a folder: the single images, stripA.gif and stripB.gif.
inline bool writeDigitSet(const std::string& folder) {
    bool ok = true;
    for (const auto& [name, character] : digitImageNames())
        ok = ok && writeDigitImage(folder + "/" + name + ".gif", character, lookA()) == 0;
    ok = ok && writeStripImage(folder + "/stripA.gif", lookA()) == 0;
    ok = ok && writeStripImage(folder + "/stripB.gif", lookB()) == 0;
    return ok;
}

// The checked-in set.
inline std::string digitFixtureDir() {
    return zarvtest::sourceDir() + "/tests/images/digits";
}

}  // namespace imagetest

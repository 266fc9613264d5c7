/*
 * Pixel operations on ImageStruct images: bevelled framing, quarter-turn rotation, cropping,
 * pasting one image onto another, negation, colour replacement, transparency, bitmap text and a
 * colormap digest. Source pixels are read in order through PixelWalker, while destinations are
 * written by direct index into pixels, so the copies from CopyImageStruct are addressed as rows of
 * one packet per pixel. Colour operations change palette images (PSEUDO_CLASS with a colormap)
 * through the colormap and other images packet by packet; several of them switch an image to
 * DIRECT_CLASS once its colormap no longer describes it. The MD5 colormap signature stored on an
 * image lets FlattenOnto tell whether two palette images share a colormap.
 */
#include "server/builtins/image/image_draw.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>

namespace {

// A colour turned into a pixel: run length cleared and index set to 255, the value
// MakeColorTransparent gives to pixels that stay visible.
RunPacket opaque(const RunPacket& colour) {
    RunPacket packet = colour;
    packet.length = 0;
    packet.index = 255;
    return packet;
}

// Fills one row of a framed image, never past its width.
class RowWriter {
public:
    RowWriter(RunPacket* row, int width) : m_row(row), m_width(width) {}
    // A zero or negative count writes nothing, and anything past the width is dropped, so a row
    // whose parts add up to more than the width cannot spill into the next row.
    void put(const RunPacket& colour, long count) {
        for (long i = 0; i < count && m_used < m_width; ++i)
            m_row[m_used++] = colour;
    }
    void put(const RunPacket& pixel) { put(pixel, 1); }

private:
    RunPacket* m_row;
    int m_width;
    int m_used = 0;
};

// Each channel must be within 15 of the target: 110, 130, 230 matches 100, 139, 216, but 100, 139,
// 232 does not.
bool nearColour(const RunPacket& pixel, int red, int green, int blue) {
    return std::abs(pixel.red - red) <= 15 && std::abs(pixel.green - green) <= 15 &&
           std::abs(pixel.blue - blue) <= 15;
}

// The colormap entry nearest to the colour; the first of equal entries wins.
unsigned int nearestEntry(const ImageStruct* image, int red, int green, int blue) {
    // The start value 196608 is 3 × 256 × 256, above the largest distance 3 × 255 × 255 = 195075
    // for targets in 0..255, so for such targets the first entry always sets best. With no entries
    // the result is 0, which callers avoid by checking colors first.
    long best = 196608;
    unsigned int bestIndex = 0;
    for (unsigned int i = 0; i < image->colors; ++i) {
        const ColormapEntry& entry = image->colormap[i];
        long distance = (entry.red - red) * (entry.red - red) +
                        (entry.green - green) * (entry.green - green) +
                        (entry.blue - blue) * (entry.blue - blue);
        if (distance < best) {
            best = distance;
            bestIndex = i;
        }
    }
    return bestIndex;
}

}  // namespace

// Builds a width × height copy and fills it top to bottom in this order: outer bevel rows, flat
// frame rows, inner bevel rows, the image rows, then the same parts in mirror order. The outer
// bevel uses the highlight at left and top and the shadow at right and bottom. Its corners are
// split along diagonals by counts that grow or shrink row by row. The image sits at x, y from the
// frame's edge, and the caller frees the returned copy.
ImageStruct* FrameWithBevel(const ImageStruct* image, const FrameSpec* spec) {
    long columns = image->columns;
    long rows = image->rows;
    long width = spec->width;
    long height = spec->height;
    long outer = spec->outerBevel;
    long inner = spec->innerBevel;
    long bevels = inner + outer;
    // A frame narrower than its bevels would give rows of negative length.
    if (outer < 0 || inner < 0 || spec->x < bevels || spec->y < bevels ||
        columns > width - spec->x - bevels || rows > height - spec->y - bevels) {
        std::fputs("Unable to Frame image!\n", stderr);
        return nullptr;
    }
    // Each row's parts add up to width, and the sections add up to height: outer + (y - bevels) +
    // inner + rows + inner + (height - y - rows - bevels) + outer = height. So every packet of the
    // copy is written.
    ImageStruct* framed = CopyImageStruct(image, width, height, 0);
    if (framed == nullptr) {
        std::fputs("Unable to Frame image!\n", stderr);
        return nullptr;
    }
    framed->storageClass = DIRECT_CLASS;
    const RunPacket frame = opaque(spec->frameColor);
    const RunPacket light = opaque(spec->highlightColor);
    const RunPacket shadow = opaque(spec->shadowColor);
    const long x = spec->x;
    const long y = spec->y;
    long row = 0;
    auto nextRow = [&]() {
        return RowWriter(framed->pixels + (row++) * width, static_cast<int>(width));
    };

    // Row i of the top bevel is highlight up to width - i and shadow for its last i pixels, which
    // draws the top right corner as a diagonal.
    for (long i = 0; i < outer; ++i) {
        RowWriter w = nextRow();
        w.put(light, width - i);
        w.put(shadow, i);
    }
    for (long i = 0; i < y - bevels; ++i) {
        RowWriter w = nextRow();
        w.put(light, outer);
        w.put(frame, width - 2 * outer);
        w.put(shadow, outer);
    }
    // The inner bevel is shaded opposite to the outer one: shadow above and left of the image,
    // highlight below and right, with the highlight growing by one pixel per row on the right.
    for (long i = 0; i < inner; ++i) {
        RowWriter w = nextRow();
        w.put(light, outer);
        w.put(frame, x - bevels);
        w.put(shadow, columns + 2 * inner - i);
        w.put(light, i);
        w.put(frame, width - x - columns - bevels);
        w.put(shadow, outer);
    }
    // The walker yields source pixels in row order, one per call, which matches the nested loop.
    PixelWalker walker(image);
    for (long r = 0; r < rows; ++r) {
        RowWriter w = nextRow();
        w.put(light, outer);
        w.put(frame, x - bevels);
        w.put(shadow, inner);
        for (long c = 0; c < columns; ++c) {
            RunPacket pixel = walker.next();
            // The run length is cleared, as every packet written here stands for one pixel.
            pixel.length = 0;
            w.put(pixel);
        }
        w.put(light, inner);
        w.put(frame, width - x - columns - bevels);
        w.put(shadow, outer);
    }
    // The inner bottom bevel mirrors the top one: the shadow shrinks and the highlight grows,
    // until the last row is all highlight.
    for (long k = inner - 1; k >= 0; --k) {
        RowWriter w = nextRow();
        w.put(light, outer);
        w.put(frame, x - bevels);
        w.put(shadow, k);
        w.put(light, columns + 2 * inner - k);
        w.put(frame, width - x - columns - bevels);
        w.put(shadow, outer);
    }
    for (long i = 0; i < height - y - rows - bevels; ++i) {
        RowWriter w = nextRow();
        w.put(light, outer);
        w.put(frame, width - 2 * outer);
        w.put(shadow, outer);
    }
    // In the outer bottom bevel the highlight shrinks from the left, splitting the bottom left
    // corner along a diagonal, and the last row is all shadow.
    for (long k = outer - 1; k >= 0; --k) {
        RowWriter w = nextRow();
        w.put(light, k);
        w.put(shadow, width - k);
    }
    return framed;
}

// The default frame is 2-pixel margins made of a 1-pixel outer and a 1-pixel inner bevel with no
// flat band. Its colour is 100, 139, 216, and ShadeColor turns that into highlight 179, 198, 235
// and shadow 52, 73, 114.
void SetFrameDefaults(unsigned int columns, unsigned int rows, FrameSpec* spec) {
    std::memset(spec, 0, sizeof(*spec));
    spec->x = 2;
    spec->y = 2;
    spec->innerBevel = 1;
    spec->outerBevel = 1;
    spec->width = static_cast<int>(columns + 4);
    spec->height = static_cast<int>(rows + 4);
    spec->frameColor.red = 100;
    spec->frameColor.green = 139;
    spec->frameColor.blue = 216;
    ShadeColor(&spec->highlightColor, 100, 139, 216, 125);
    ShadeColor(&spec->shadowColor, 100, 139, 216, 135);
}

void ShadeColor(RunPacket* out, int red, int green, int blue, int factor) {
    auto shade = [factor](int c) {
        // Factor 125 alone lightens, by 130 + 125·c/255, so 100 becomes 179 and 216 becomes 235.
        // Any other factor scales c by factor/255, so with 135 the value 100 becomes 52. Integer
        // division truncates, and results are clamped to 0..255.
        int value = factor == 125 ? 130 + (125 * c) / 255 : (factor * c) / 255;
        return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
    };
    out->red = shade(red);
    out->green = shade(green);
    out->blue = shade(blue);
    out->length = 0;
    out->index = 0;
}

void DrawBitmapText(ImageStruct* image, const BitmapFont* font, long x, long y, const char* text,
                    const TextStyle* style) {
    if (text == nullptr)
        return;
    // Characters are placed one font width apart on a single line with no wrapping; a character
    // without a glyph still takes up its cell.
    for (const char* c = text; *c != '\0'; ++c) {
        DrawBitmapGlyph(image, font, x, y, *c, style);
        x += font->width;
    }
}

void DrawBitmapGlyph(ImageStruct* image, const BitmapFont* font, long x, long y, char character,
                     const TextStyle* style) {
    // The character is read as signed, so bytes above 127 are negative and fall outside the 96
    // glyphs starting at firstCode whenever firstCode is not negative.
    int code = static_cast<signed char>(character);
    if (code < font->firstCode || code > font->firstCode + 95)
        return;
    // Glyph cells are stored one after another, one byte per pixel, row by row; a nonzero byte
    // marks ink.
    const uint8_t* cell = font->pixels + (code - font->firstCode) * font->width * font->height;
    for (int row = 0; row < font->height; ++row) {
        for (int column = 0; column < font->width; ++column) {
            // Ink is drawn with last argument 0; blank cells are drawn with 1 only when
            // opaqueBackground is 1 and otherwise left untouched.
            if (cell[row * font->width + column])
                PutImagePixel(image, x + column, y + row, style, 0);
            else if (style->opaqueBackground == 1)
                PutImagePixel(image, x + column, y + row, style, 1);
        }
    }
}

void NegateColors(ImageStruct* image) {
    // Palette images invert the colormap and then refresh their pixels through
    // SyncPixelsFromColormap; other images invert each packet's channels as 255 - c, so 100
    // becomes 155.
    if (image->storageClass == PSEUDO_CLASS && image->colormap != nullptr) {
        for (unsigned int i = 0; i < image->colors; ++i) {
            ColormapEntry& entry = image->colormap[i];
            entry.red = static_cast<uint8_t>(255 - entry.red);
            entry.green = static_cast<uint8_t>(255 - entry.green);
            entry.blue = static_cast<uint8_t>(255 - entry.blue);
        }
        SyncPixelsFromColormap(image);
        return;
    }
    for (size_t i = 0; i < image->packets; ++i) {
        RunPacket& pixel = image->pixels[i];
        pixel.red = static_cast<uint8_t>(255 - pixel.red);
        pixel.green = static_cast<uint8_t>(255 - pixel.green);
        pixel.blue = static_cast<uint8_t>(255 - pixel.blue);
    }
}

ImageStruct* RotateByQuarters(const ImageStruct* image, int degrees) {
    // Only multiples of 90 are accepted, and exactly 360 is refused as needing no turn. A negative
    // angle gets 360 added, and each 90 above 45 counts one quarter turn, reduced modulo 4. So -90
    // gives 270 and three quarters, 450 gives five and then one, and 0 gives a plain copy.
    if (degrees % 90 != 0) {
        std::fprintf(stderr, " %d is not multiple of 90\n", degrees);
        return nullptr;
    }
    if (degrees == 360) {
        std::fprintf(stderr, " No need to rotate %d\n", degrees);
        return nullptr;
    }
    long remaining = degrees < 0 ? static_cast<long>(degrees) + 360 : degrees;
    int quarters = 0;
    while (remaining > 45) {
        remaining -= 90;
        ++quarters;
    }
    quarters %= 4;
    long columns = image->columns;
    long rows = image->rows;
    // A quarter or three-quarter turn swaps width and height.
    bool swap = quarters == 1 || quarters == 3;
    ImageStruct* rotated = CopyImageStruct(image, swap ? rows : columns, swap ? columns : rows, 0);
    if (rotated == nullptr) {
        std::fputs("Unable to rotate image,Memory allocation failed\n", stderr);
        return nullptr;
    }
    long newColumns = rotated->columns;
    PixelWalker walker(image);
    for (long y = 0; y < rows; ++y) {
        for (long x = 0; x < columns; ++x) {
            long tx = x, ty = y;
            // One quarter turns clockwise, taking the top left pixel to the top right. Three
            // quarters takes it to the bottom left. Two mirrors both axes.
            switch (quarters) {
                case 1:
                    tx = rows - 1 - y;
                    ty = x;
                    break;
                case 2:
                    tx = columns - 1 - x;
                    ty = rows - 1 - y;
                    break;
                case 3:
                    tx = y;
                    ty = columns - 1 - x;
                    break;
                default:
                    break;
            }
            RunPacket pixel = walker.next();
            pixel.length = 0;
            rotated->pixels[ty * newColumns + tx] = pixel;
        }
    }
    return rotated;
}

ImageStruct* CropToRect(const ImageStruct* image, const CropRect* rect) {
    // Bounds are tested as width > columns - x rather than x + width > columns, after the negative
    // offsets are refused, so the sums are never formed.
    if (image == nullptr || rect == nullptr || rect->width <= 0 || rect->height <= 0 ||
        rect->x < 0 || rect->y < 0 || rect->width > static_cast<long>(image->columns) - rect->x ||
        rect->height > static_cast<long>(image->rows) - rect->y)
        return nullptr;
    ImageStruct* crop = CopyImageStruct(image, rect->width, rect->height, 0);
    if (crop == nullptr) {
        std::fputs("Unable to crop image, Memory allocation failed\n", stderr);
        return nullptr;
    }
    // The walker only moves forward, so rows above the rectangle and columns beside it are read
    // and skipped, and reading stops after the rectangle's last row. Example: a 10 × 4 image with
    // rectangle x 2, y 1, width 3, height 2 reads rows 0 to 2 and keeps 6 pixels, columns 2 to 4
    // of rows 1 and 2.
    PixelWalker walker(image);
    size_t used = 0;
    const long lastRow = rect->y + rect->height;
    for (long y = 0; y < lastRow; ++y) {
        for (long x = 0; x < static_cast<long>(image->columns); ++x) {
            RunPacket pixel = walker.next();
            if (y < rect->y || x < rect->x || x >= rect->x + rect->width)
                continue;
            pixel.length = 0;
            crop->pixels[used++] = pixel;
        }
    }
    return crop;
}

void ReplaceNearColor(ImageStruct* image, int red, int green, int blue, int newRed, int newGreen,
                      int newBlue) {
    // Palette images change only the single nearest colormap entry, however far it is; other
    // images change every packet within 15 per channel of the target.
    if (image->storageClass == PSEUDO_CLASS && image->colormap != nullptr && image->colors > 0) {
        ColormapEntry& entry = image->colormap[nearestEntry(image, red, green, blue)];
        entry.red = static_cast<uint8_t>(newRed);
        entry.green = static_cast<uint8_t>(newGreen);
        entry.blue = static_cast<uint8_t>(newBlue);
        return;
    }
    for (size_t i = 0; i < image->packets; ++i) {
        RunPacket& pixel = image->pixels[i];
        if (!nearColour(pixel, red, green, blue))
            continue;
        pixel.red = static_cast<uint8_t>(newRed);
        pixel.green = static_cast<uint8_t>(newGreen);
        pixel.blue = static_cast<uint8_t>(newBlue);
    }
}

void MakeColorTransparent(ImageStruct* image, int red, int green, int blue) {
    // Afterwards index serves as the matte value: 0 where the colour matches and 255 elsewhere,
    // with matte set. For a palette image, the pixels indexing the nearest colormap entry get 0,
    // and the image becomes DIRECT_CLASS because index no longer points into the colormap.
    if (image->storageClass == PSEUDO_CLASS && image->colormap != nullptr && image->colors > 0) {
        unsigned int match = nearestEntry(image, red, green, blue);
        for (size_t i = 0; i < image->packets; ++i) {
            RunPacket& pixel = image->pixels[i];
            pixel.index = pixel.index == match ? 0 : 255;
        }
        image->storageClass = DIRECT_CLASS;
        image->matte = 1;
        return;
    }
    // An image without matte first has every packet set to 255 so unmatched pixels stay visible;
    // an image that already has matte keeps its values and only gains more zeros.
    if (!image->matte) {
        for (size_t i = 0; i < image->packets; ++i)
            image->pixels[i].index = 255;
        image->matte = 1;
    }
    for (size_t i = 0; i < image->packets; ++i) {
        RunPacket& pixel = image->pixels[i];
        if (nearColour(pixel, red, green, blue))
            pixel.index = 0;
    }
}

void FlattenOnto(ImageStruct* destination, ImageStruct* source, int mode, long x, long y) {
    // Pastes source with its top left corner at x, y, replacing destination pixels and clipping
    // pixel by pixel. Only kFlattenReplace is handled; any other mode returns without change.
    if (destination == nullptr || source == nullptr || mode != kFlattenReplace)
        return;
    long columns = destination->columns;
    long rows = destination->rows;
    // Offsets more than the destination's own size beyond either edge are reported and ignored;
    // nearer placements are clipped in the loop below.
    if (x + columns < 0 || y + rows < 0 || x > columns || y > rows) {
        std::fputs("Unable to flatten image!\n", stderr);
        return;
    }
    // Runs are expanded first because pixels are then addressed as ty * columns + tx, one packet
    // per pixel; if expansion fails, nothing is pasted.
    if (!ExpandPixelRuns(destination))
        return;
    // A palette destination stays palette only when the source is palette too and both colormap
    // signatures match; otherwise it becomes DIRECT_CLASS, since the pasted colours may be absent
    // from its colormap.
    if (destination->storageClass == PSEUDO_CLASS) {
        bool keep = false;
        if (source->storageClass == PSEUDO_CLASS) {
            if (destination->signature == nullptr)
                ComputeColormapSignature(destination);
            if (source->signature == nullptr)
                ComputeColormapSignature(source);
            keep = destination->signature != nullptr && source->signature != nullptr &&
                   std::strcmp(destination->signature, source->signature) == 0;
        }
        if (!keep)
            destination->storageClass = DIRECT_CLASS;
    }
    // When only the destination has matte, the source itself is changed: its packets get index 255
    // and it becomes DIRECT_CLASS with matte, so the pasted pixels arrive visible.
    if (destination->matte && !source->matte) {
        for (size_t i = 0; i < source->packets; ++i)
            source->pixels[i].index = 255;
        source->storageClass = DIRECT_CLASS;
        source->matte = 1;
    }
    PixelWalker walker(source);
    for (long sy = 0; sy < static_cast<long>(source->rows); ++sy) {
        for (long sx = 0; sx < static_cast<long>(source->columns); ++sx) {
            RunPacket pixel = walker.next();
            long tx = x + sx;
            long ty = y + sy;
            if (tx < 0 || ty < 0 || tx >= columns || ty >= rows)
                continue;
            pixel.length = 0;
            if (pixel.index > 255)
                pixel.index = 255;
            destination->pixels[ty * columns + tx] = pixel;
        }
    }
}

// Stores the lowercase hex MD5 of the colormap's red, green and blue bytes in entry order, 32
// characters, in image->signature, which owns it, and frees any previous signature. Only palette
// images with a colormap get one, and on any failure the old signature is kept.
void ComputeColormapSignature(ImageStruct* image) {
    if (image->storageClass != PSEUDO_CLASS || image->colormap == nullptr)
        return;
    size_t length = static_cast<size_t>(image->colors) * 3;
    // At least one byte is requested, so a colormap with zero entries still has a buffer; its
    // digest is then the digest of empty input.
    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(length > 0 ? length : 1));
    char* signature = static_cast<char*>(std::malloc(33));
    if (bytes == nullptr || signature == nullptr) {
        std::free(bytes);
        std::free(signature);
        std::fputs("Unable to compute colormap signature, Memory allocation failed\n", stderr);
        return;
    }
    for (unsigned int i = 0; i < image->colors; ++i) {
        bytes[3 * i] = image->colormap[i].red;
        bytes[3 * i + 1] = image->colormap[i].green;
        bytes[3 * i + 2] = image->colormap[i].blue;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    int ok = EVP_Digest(bytes, length, digest, &digestLength, EVP_md5(), nullptr);
    std::free(bytes);
    // MD5 yields 16 bytes, so any other length is treated as a failure and leaves the image
    // untouched.
    if (!ok || digestLength != 16) {
        std::free(signature);
        return;
    }
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        signature[2 * i] = kHex[digest[i] >> 4];
        signature[2 * i + 1] = kHex[digest[i] & 15];
    }
    signature[32] = '\0';
    // The old signature is released with free, so a signature set anywhere must come from malloc.
    std::free(image->signature);
    image->signature = signature;
}

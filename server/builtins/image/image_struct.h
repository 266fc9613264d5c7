// The image record of the toolkit: run-length coded pixels with an optional
// colormap. The toolkit is procedural: functions take and return ImageStruct
// pointers, report failure by a null result or a numeric code with one line
// on standard error, and never end the process or throw.
//
// Every size is bounded: an image of more than kMaxImagePixels pixels is
// refused as an allocation failure, so a hostile size field or a script's
// frame of a million pixels cannot overflow a size or exhaust memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Result codes shared by the toolkit's operations.
enum ImageResult : int {
    IMAGE_OK = 0,
    IMAGE_CANNOT_EXPAND = 5,  // the pixel runs cannot be expanded (memory)
    IMAGE_CANNOT_OPEN = 99,   // a file cannot be opened
    IMAGE_NO_MEMORY = 101,
    GIF_NOT_GIF = 315,    // also: LZW code size above 11, no colour table
    GIF_NO_SCREEN = 316,  // the logical screen descriptor cannot be read
    GIF_NO_EXTENSION_LABEL = 317,
    GIF_NO_IMAGE_DESCRIPTOR = 318,
    GIF_NO_IMAGE = 319,
};

// The storage class of an image.
enum ImageClass : int {
    DIRECT_CLASS = 1,  // every pixel carries its own colour
    PSEUDO_CLASS = 2,  // every pixel carries a colormap index (its colour mirrors the entry)
};

// The largest image the toolkit makes: 4096 x 4096 pixels.
constexpr uint64_t kMaxImagePixels = 16777216;

// 1 to 256 equal pixels. `index` is the colormap index of a pseudo-colour
// pixel, or the opacity (0 transparent, 255 opaque) of a direct-colour pixel
// of a matte image.
struct RunPacket {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t length;  // run length minus 1
    uint16_t index;
};

struct ColormapEntry {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t flags;   // work byte of colormap compression
    uint16_t index;  // work field of colormap compression
};

// How PutImagePixel and the text drawing paint.
struct TextStyle {
    int opaqueBackground;  // 1: a glyph's background pixels are painted too
    uint8_t foreRed, foreGreen, foreBlue;
    uint8_t backRed, backGreen, backBlue;
};

struct ImageStruct {
    char filename[2048];  // "[internal]" or the path the image was read from
    FILE* file;           // open while the image is read or written
    ColormapEntry* colormap;
    unsigned int colors;
    char magick[12];  // "unknown", "[internal]" or "GIF"
    char* comments;   // GIF comment extensions, NUL-terminated
    unsigned int rows;
    unsigned int columns;
    unsigned int matte;  // 1: the pixels carry their opacity in `index`
    int storageClass;    // ImageClass
    char* signature;     // colormap signature: 32 hexadecimal digits
    RunPacket* pixels;
    long runCount;  // remaining-run count of the pixel walker
    size_t packets;
};

// Walks the pixels of a run-length image one by one, so that sources need
// not be expanded. Past the last packet it keeps giving the last pixel read
// (a record whose runs are shorter than its size cannot lead it astray).
class PixelWalker {
public:
    explicit PixelWalker(const ImageStruct* image)
        : m_packet(image->pixels),
          m_end(image->pixels + image->packets),
          m_remaining(image->packets > 0 ? image->pixels[0].length : 0) {}
    // The current pixel; then step to the next.
    const RunPacket& next() {
        static const RunPacket kBlack = {0, 0, 0, 0, 0};
        if (m_packet >= m_end)
            return m_last != nullptr ? *m_last : kBlack;
        const RunPacket& current = *m_packet;
        m_last = m_packet;
        if (m_remaining == 0) {
            ++m_packet;
            if (m_packet < m_end)
                m_remaining = m_packet->length;
        } else {
            --m_remaining;
        }
        return current;
    }

private:
    const RunPacket* m_packet;
    const RunPacket* m_end;
    const RunPacket* m_last = nullptr;
    int m_remaining;
};

// The pixel count of a columns x rows image, or false when it is above
// kMaxImagePixels.
bool imagePixelCount(uint64_t columns, uint64_t rows, size_t& count);

bool isExpanded(const ImageStruct* image);

ImageStruct* AllocateImageStruct();
ImageStruct* NewBaseImage(long columns, long rows, int red, int green, int blue, int storageClass);
void FreeImageStruct(ImageStruct** image);
ImageStruct* CopyImageStruct(const ImageStruct* image, long columns, long rows, int copyPixels);
// Positions outside the image are skipped.
void PutImagePixel(ImageStruct* image, long x, long y, const TextStyle* style, int background);
void SyncPixelsFromColormap(ImageStruct* image);
int ExpandPixelRuns(ImageStruct* image);
void PackPixelRuns(ImageStruct* image);

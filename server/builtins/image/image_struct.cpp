/*
 * Builds, copies and frees ImageStruct records whose pixels are stored as run-length packets, with
 * an optional colormap. Every size passes imagePixelCount before anything is allocated, and
 * failures print one line and return null or 0. ExpandPixelRuns turns the runs into one packet per
 * pixel so that PutImagePixel can address a pixel as y * columns + x, PackPixelRuns merges them
 * back, and both read the old array through PixelWalker, freeing it only afterwards.
 * FreeImageStruct frees each owned buffer and nulls the caller's pointer.
 */
#include "server/builtins/image/image_struct.h"

#include <cstdlib>
#include <cstring>

// Each side is checked before the multiply, so both are at most 2^24 and the product cannot
// overflow 64 bits: 4096 x 4096 = 16777216 passes, 5000 x 4000 = 20000000 is refused. A zero side
// gives count 0 and passes.
bool imagePixelCount(uint64_t columns, uint64_t rows, size_t& count) {
    if (columns > kMaxImagePixels || rows > kMaxImagePixels)
        return false;
    uint64_t total = columns * rows;
    if (total > kMaxImagePixels)
        return false;
    count = static_cast<size_t>(total);
    return true;
}

// Judged by the packet count alone; a 0 x 0 image with 0 packets counts as expanded.
bool isExpanded(const ImageStruct* image) {
    return image->packets == static_cast<size_t>(image->rows) * image->columns;
}

namespace {

// A pixel array of `count` packets; at least one is allocated, so an empty
// image still has an array to free.
RunPacket* allocatePackets(size_t count) {
    return static_cast<RunPacket*>(std::malloc((count > 0 ? count : 1) * sizeof(RunPacket)));
}

char* copyText(const char* text) {
    if (text == nullptr)
        return nullptr;
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, length + 1);
    return copy;
}

}  // namespace

// calloc leaves every pointer null and every count zero, so FreeImageStruct can take a record that
// is only partly built.
ImageStruct* AllocateImageStruct() {
    ImageStruct* image = static_cast<ImageStruct*>(std::calloc(1, sizeof(ImageStruct)));
    if (image == nullptr) {
        std::fputs("Unable to allocate memory for Image struct\n", stderr);
        return nullptr;
    }
    std::strcpy(image->magick, "unknown");
    image->storageClass = DIRECT_CLASS;
    return image;
}

// Negative sizes are refused before the cast to unsigned. Colour values keep their low 8 bits (300
// becomes 44), and every pixel gets its own packet of length 0, so the new image is already
// expanded.
ImageStruct* NewBaseImage(long columns, long rows, int red, int green, int blue, int storageClass) {
    size_t count = 0;
    if (columns < 0 || rows < 0 ||
        !imagePixelCount(static_cast<uint64_t>(columns), static_cast<uint64_t>(rows), count)) {
        std::fputs("Unable to create base image!\n", stderr);
        return nullptr;
    }
    ImageStruct* image = AllocateImageStruct();
    if (image == nullptr)
        return nullptr;
    image->pixels = allocatePackets(count);
    if (image->pixels == nullptr) {
        std::fputs("Unable to create base image!\n", stderr);
        FreeImageStruct(&image);
        return nullptr;
    }
    std::strcpy(image->filename, "[internal]");
    std::strcpy(image->magick, "[internal]");
    // Each side is at most kMaxImagePixels here, so it fits unsigned int.
    image->columns = static_cast<unsigned int>(columns);
    image->rows = static_cast<unsigned int>(rows);
    image->packets = count;
    const RunPacket colour = {static_cast<uint8_t>(red), static_cast<uint8_t>(green),
                              static_cast<uint8_t>(blue), 0, 0};
    for (size_t i = 0; i < count; ++i)
        image->pixels[i] = colour;
    // The one colormap entry holds the fill colour, and every pixel's index 0 already names it.
    if (storageClass == PSEUDO_CLASS) {
        image->colormap = static_cast<ColormapEntry*>(std::calloc(1, sizeof(ColormapEntry)));
        if (image->colormap == nullptr) {
            std::fputs("Unable to create base image!..malloc failed\n", stderr);
            FreeImageStruct(&image);
            return nullptr;
        }
        image->colormap[0].red = colour.red;
        image->colormap[0].green = colour.green;
        image->colormap[0].blue = colour.blue;
        image->colors = 1;
        image->storageClass = PSEUDO_CLASS;
    }
    return image;
}

// Takes the caller's pointer so that it is nulled; a second call returns at once. The `file`
// member is not closed here.
void FreeImageStruct(ImageStruct** image) {
    if (image == nullptr || *image == nullptr)
        return;
    std::free((*image)->comments);
    std::free((*image)->colormap);
    std::free((*image)->signature);
    std::free((*image)->pixels);
    std::free(*image);
    *image = nullptr;
}

// With copyPixels the size must equal the source's and the packets are copied as stored, runs
// included. Without it an uninitialised array of columns x rows packets is made for the caller to
// fill.
ImageStruct* CopyImageStruct(const ImageStruct* image, long columns, long rows, int copyPixels) {
    size_t count = 0;
    if (image == nullptr || columns < 0 || rows < 0 ||
        !imagePixelCount(static_cast<uint64_t>(columns), static_cast<uint64_t>(rows), count))
        return nullptr;
    if (copyPixels && (static_cast<unsigned long>(columns) != image->columns ||
                       static_cast<unsigned long>(rows) != image->rows))
        return nullptr;
    ImageStruct* copy = static_cast<ImageStruct*>(std::malloc(sizeof(ImageStruct)));
    if (copy == nullptr)
        return nullptr;
    *copy = *image;
    // The struct assignment copied the source's buffer pointers; they are cleared before any
    // allocation can fail, so FreeImageStruct(&copy) frees only the copy's own buffers.
    copy->comments = nullptr;
    copy->colormap = nullptr;
    copy->signature = nullptr;
    copy->pixels = nullptr;
    bool ok = true;
    if (image->comments != nullptr)
        ok = (copy->comments = copyText(image->comments)) != nullptr;
    if (ok && image->signature != nullptr)
        ok = (copy->signature = copyText(image->signature)) != nullptr;
    if (ok && image->colormap != nullptr && image->colors > 0) {
        copy->colormap =
            static_cast<ColormapEntry*>(std::malloc(image->colors * sizeof(ColormapEntry)));
        ok = copy->colormap != nullptr;
        if (ok)
            std::memcpy(copy->colormap, image->colormap, image->colors * sizeof(ColormapEntry));
    }
    if (ok) {
        size_t packets = copyPixels ? image->packets : count;
        copy->pixels = allocatePackets(packets);
        ok = copy->pixels != nullptr;
        if (ok && copyPixels && packets > 0)
            std::memcpy(copy->pixels, image->pixels, packets * sizeof(RunPacket));
        copy->packets = packets;
    }
    if (!ok) {
        FreeImageStruct(&copy);
        return nullptr;
    }
    copy->columns = static_cast<unsigned int>(columns);
    copy->rows = static_cast<unsigned int>(rows);
    return copy;
}

// The runs are expanded first so that y * columns + x names one pixel: with 10 columns, (3, 2) is
// packet 23. If expansion fails nothing is painted. A `background` of 1 paints the back colour,
// any other value the fore colour.
void PutImagePixel(ImageStruct* image, long x, long y, const TextStyle* style, int background) {
    if (image == nullptr || style == nullptr || x < 0 || y < 0 ||
        x >= static_cast<long>(image->columns) || y >= static_cast<long>(image->rows))
        return;
    if (!ExpandPixelRuns(image))
        return;
    // The pixels of a pseudo-colour image already hold their colours.
    image->storageClass = DIRECT_CLASS;
    RunPacket& pixel = image->pixels[static_cast<size_t>(y) * image->columns + x];
    if (background == 1) {
        pixel.red = style->backRed;
        pixel.green = style->backGreen;
        pixel.blue = style->backBlue;
    } else {
        pixel.red = style->foreRed;
        pixel.green = style->foreGreen;
        pixel.blue = style->foreBlue;
    }
}

// Images without a colormap are left alone. An out-of-range index is rewritten as 0 in the packet
// itself, not only for the colour lookup.
void SyncPixelsFromColormap(ImageStruct* image) {
    if (image == nullptr || image->colormap == nullptr)
        return;
    for (size_t i = 0; i < image->packets; ++i) {
        RunPacket& packet = image->pixels[i];
        // An index beyond the colormap names entry 0.
        if (packet.index >= image->colors)
            packet.index = 0;
        const ColormapEntry& entry = image->colormap[packet.index];
        packet.red = entry.red;
        packet.green = entry.green;
        packet.blue = entry.blue;
    }
}

// A packet of length L becomes L + 1 packets of length 0: {red, 2}, {blue, 0} in a 2 x 2 image
// gives red, red, red, blue. On allocation failure it returns 0 and the image is unchanged; the
// old array is freed only after the walker has read it.
int ExpandPixelRuns(ImageStruct* image) {
    if (isExpanded(image))
        return 1;
    size_t count = static_cast<size_t>(image->rows) * image->columns;
    RunPacket* expanded = allocatePackets(count);
    if (expanded == nullptr)
        return 0;
    PixelWalker walker(image);
    for (size_t i = 0; i < count; ++i) {
        expanded[i] = walker.next();
        expanded[i].length = 0;
    }
    std::free(image->pixels);
    image->pixels = expanded;
    image->packets = count;
    return 1;
}

// Consecutive equal pixels are merged into runs of at most 256 pixels (length 255). Without matte
// only the colours are compared and a run keeps its first pixel's index. For example, 300 equal
// pixels give {length 255} and {length 43}, two packets.
void PackPixelRuns(ImageStruct* image) {
    size_t count = static_cast<size_t>(image->rows) * image->columns;
    if (count == 0)
        return;
    RunPacket* packed = allocatePackets(count);
    if (packed == nullptr)
        return;  // the image stays as it is, only larger
    PixelWalker walker(image);
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        const RunPacket& pixel = walker.next();
        if (used > 0) {
            RunPacket& run = packed[used - 1];
            bool same = run.red == pixel.red && run.green == pixel.green &&
                        run.blue == pixel.blue && (!image->matte || run.index == pixel.index);
            if (same && run.length < 255) {
                ++run.length;
                continue;
            }
        }
        packed[used] = pixel;
        packed[used].length = 0;
        ++used;
    }
    // `used` is at least 1 here because count > 0. If shrinking fails, the larger array is kept,
    // and the old pixels are freed only now because the walker read from them until the loop
    // ended.
    RunPacket* shrunk = static_cast<RunPacket*>(std::realloc(packed, used * sizeof(RunPacket)));
    std::free(image->pixels);
    image->pixels = shrunk != nullptr ? shrunk : packed;
    image->packets = used;
}

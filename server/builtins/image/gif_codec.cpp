/*
 * Reads and writes single-image GIF files over the shared ImageStruct. Reading goes from
 * DecodeGIFStream through decodeOpenStream, which walks the headers and extensions, then hands
 * image->file to LzwUnpackPixels and finally deinterlaces and applies transparency or
 * CompressColormap. Writing goes from WriteGIF through writeGifTo, which quantizes when needed,
 * compresses the colormap, writes the headers and hands image->file to LzwPackPixels. image->file
 * is set only for the duration of each LZW call and is reset to null afterwards. ProbeGIFSize
 * walks the same block structure but reads only as far as the first image descriptor.
 */
#include "server/builtins/image/gif_codec.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "server/builtins/image/color_quantizer.h"

namespace {

// GIF codes are at most 12 bits wide, so both coder tables hold 4096 codes.
constexpr int kMaxLzwCodes = 4096;
// The encoder's hash table size; it is larger than 4096, so open addressing always finds an empty
// slot.
constexpr int kHashSlots = 5003;

// GIF stores 16-bit fields least significant byte first: for example, bytes 0x40, 0x01 give 320.
unsigned int littleEndian16(const unsigned char* bytes) {
    return static_cast<unsigned int>(bytes[0]) | (static_cast<unsigned int>(bytes[1]) << 8);
}

void putLittleEndian16(FILE* file, unsigned int value) {
    std::fputc(static_cast<int>(value & 0xFF), file);
    std::fputc(static_cast<int>((value >> 8) & 0xFF), file);
}

// ---------------------------------------------------------------- LZW encoder

struct LzwEncoder {
    // The stream that data sub-blocks are written to; it is taken from image->file.
    FILE* file;
    // The code width that a clear code returns to; for example, 9 bits when clearCode is 256.
    int initialBits;
    int bits;
    // The largest code that fits at the current width; once freeCode passes it, the width grows.
    int maxCode;
    int clearCode;
    int endCode;
    int freeCode;
    // Set just before a clear code is output, so that output() writes the clear code at the old
    // width and only then resets the width.
    bool clearing = false;
    // The pending bits, filled from bit 0 upward, because GIF packs codes least significant bit
    // first.
    unsigned long accumulator = 0;
    int accumulatedBits = 0;
    // One data sub-block is gathered here before its length byte is known.
    unsigned char block[256];
    int blockLength = 0;
    // A slot holding 0 is empty; assigned codes start at clearCode + 2, so a real code is never 0.
    uint16_t* codes;
    // Together with suffixes, this is the string a slot's code stands for: the prefix code
    // followed by one pixel index.
    uint16_t* prefixes;
    uint8_t* suffixes;

    // Writes the length byte and then the data. An empty block is skipped, because a length of 0
    // would read as the block terminator.
    void flushBlock() {
        if (blockLength == 0)
            return;
        std::fputc(blockLength, file);
        std::fwrite(block, 1, static_cast<size_t>(blockLength), file);
        blockLength = 0;
    }

    // Flushing at 254 keeps every sub-block at 254 bytes or fewer.
    void putByte(unsigned char byte) {
        block[blockLength++] = byte;
        if (blockLength >= 254)
            flushBlock();
    }

    // Writes a code at the current width, then widens (or, after a clear
    // code, returns to the initial width) as the next free code requires.
    void output(int code) {
        accumulator |= static_cast<unsigned long>(code) << accumulatedBits;
        accumulatedBits += bits;
        while (accumulatedBits >= 8) {
            putByte(static_cast<unsigned char>(accumulator & 0xFF));
            accumulator >>= 8;
            accumulatedBits -= 8;
        }
        if (clearing) {
            bits = initialBits;
            maxCode = (1 << bits) - 1;
            clearing = false;
        } else if (freeCode > maxCode) {
            ++bits;
            // At 12 bits maxCode becomes 4096. The table is cleared when freeCode reaches 4096, so
            // the width never grows past 12.
            maxCode = bits >= 12 ? kMaxLzwCodes : (1 << bits) - 1;
        }
    }

    void finish() {
        // After output() fewer than 8 bits remain, so this loop writes at most one zero-padded
        // byte.
        while (accumulatedBits > 0) {
            putByte(static_cast<unsigned char>(accumulator & 0xFF));
            accumulator >>= 8;
            accumulatedBits = accumulatedBits > 8 ? accumulatedBits - 8 : 0;
        }
        flushBlock();
    }
};

// ---------------------------------------------------------------- reading helpers

// Skips the data sub-blocks up to the block terminator. False when the
// file ends or fails inside them.
bool skipSubBlocks(FILE* file) {
    unsigned char block[256];
    for (;;) {
        int length = ReadGIFBlock(block, file);
        if (length < 0)
            return false;
        if (length == 0)
            return true;
    }
}

bool readSignature(FILE* file) {
    unsigned char signature[6];
    if (ReadGIFBytes(signature, 1, 6, file) != 0)
        return false;
    // Only the first five bytes are compared; the version letter in the sixth is not checked.
    return std::memcmp(signature, "GIF87", 5) == 0 || std::memcmp(signature, "GIF89", 5) == 0;
}

int tableEntries(unsigned char flags) {
    // The low three flag bits n give 2^(n+1) entries: 0 gives 2 and 7 gives 256, so the 256-entry
    // buffers always fit.
    return 1 << ((flags & 7) + 1);
}

bool readColorTable(FILE* file, int entries, ColormapEntry* table) {
    unsigned char rgb[3];
    for (int i = 0; i < entries; ++i) {
        if (ReadGIFBytes(rgb, 1, 3, file) != 0)
            return false;
        table[i].red = rgb[0];
        table[i].green = rgb[1];
        table[i].blue = rgb[2];
        // flags and index are zeroed here because CompressColormap uses them as scratch fields.
        table[i].flags = 0;
        table[i].index = 0;
    }
    return true;
}

// Each sub-block of each comment extension is appended with no separator. The text stays
// NUL-terminated, and a failed realloc leaves the old text in place.
void appendComment(ImageStruct* image, const unsigned char* text, int length, bool& failed) {
    size_t old = image->comments != nullptr ? std::strlen(image->comments) : 0;
    char* grown = static_cast<char*>(std::realloc(image->comments, old + length + 1));
    if (grown == nullptr) {
        failed = true;
        return;
    }
    std::memcpy(grown + old, text, static_cast<size_t>(length));
    grown[old + length] = '\0';
    image->comments = grown;
}

// Rows taken in the order 0, 8, 16, ..., 4, 12, ..., 2, 6, ..., 1, 3, ...
bool deinterlace(ImageStruct* image) {
    // Decoded rows arrive in pass order. With 10 rows, source rows 0 to 9 are placed at rows 0, 8,
    // 4, 2, 6, 1, 3, 5, 7 and 9.
    size_t columns = image->columns;
    size_t rows = image->rows;
    RunPacket* ordered = static_cast<RunPacket*>(
        std::malloc((rows * columns > 0 ? rows * columns : 1) * sizeof(RunPacket)));
    if (ordered == nullptr)
        return false;
    static const size_t kStart[4] = {0, 4, 2, 1};
    static const size_t kStep[4] = {8, 8, 4, 2};
    size_t source = 0;
    for (int pass = 0; pass < 4; ++pass) {
        for (size_t row = kStart[pass]; row < rows; row += kStep[pass]) {
            std::memcpy(ordered + row * columns, image->pixels + source * columns,
                        columns * sizeof(RunPacket));
            ++source;
        }
    }
    std::free(image->pixels);
    image->pixels = ordered;
    return true;
}

// Returns IMAGE_OK or an error code. On error, whatever was already attached to the image stays
// there; LoadGIFFile frees it through FreeImageStruct.
int decodeOpenStream(ImageStruct* image, FILE* file) {
    if (!readSignature(file)) {
        std::fprintf(stderr, "Not a GIF Image: [%s]\n", image->filename);
        return GIF_NOT_GIF;
    }
    // The screen descriptor is width, height, flags, background index and aspect ratio. The
    // dimensions here are ignored in favour of the image descriptor.
    unsigned char screen[7];
    if (ReadGIFBytes(screen, 1, 7, file) != 0)
        return GIF_NO_SCREEN;
    ColormapEntry globalTable[256];
    int globalEntries = 0;
    if (screen[4] & 0x80) {
        globalEntries = tableEntries(screen[4]);
        if (!readColorTable(file, globalEntries, globalTable))
            return GIF_NO_SCREEN;
    }

    int transparent = -1;
    bool commentFailed = false;
    bool haveImage = false;
    // Walks the blocks until the first image separator ','. A ';' or the end of the file means
    // there is no image.
    for (;;) {
        int introducer = std::fgetc(file);
        if (introducer == EOF || introducer == ';')
            break;
        if (introducer == ',') {
            haveImage = true;
            break;
        }
        // Stray bytes that start no block are skipped one at a time.
        if (introducer != '!')
            continue;
        int label = std::fgetc(file);
        if (label == EOF)
            return GIF_NO_EXTENSION_LABEL;
        unsigned char block[256];
        bool ended = false;
        for (;;) {
            int length = ReadGIFBlock(block, file);
            if (length < 0) {
                ended = true;  // a read failing inside the sub-blocks ends the file here
                break;
            }
            if (length == 0)
                break;
            // When several graphic control extensions come before the image, the last one that
            // names a transparent colour wins.
            if (label == 0xF9) {
                // Only a flags byte of exactly 1 names a transparent colour.
                if (length >= 4 && block[0] == 1)
                    transparent = block[3];
            } else if (label == 0xFE) {
                appendComment(image, block, length, commentFailed);
                if (commentFailed)
                    return IMAGE_NO_MEMORY;
            }
        }
        if (ended)
            break;
    }
    if (!haveImage)
        return GIF_NO_IMAGE;

    unsigned char descriptor[9];
    if (ReadGIFBytes(descriptor, 1, 9, file) != 0)
        return GIF_NO_IMAGE_DESCRIPTOR;
    // The image descriptor is left, top, width, height and flags. The position is ignored, and bit
    // 0x40 marks interlaced row order.
    unsigned int width = littleEndian16(descriptor + 4);
    unsigned int height = littleEndian16(descriptor + 6);
    bool interlaced = (descriptor[8] & 0x40) != 0;
    ColormapEntry localTable[256];
    int localEntries = 0;
    if (descriptor[8] & 0x80) {
        localEntries = tableEntries(descriptor[8]);
        if (!readColorTable(file, localEntries, localTable))
            return GIF_NO_IMAGE_DESCRIPTOR;
    }
    // An image without any colour table has no colours to show.
    if (localEntries == 0 && globalEntries == 0) {
        std::fprintf(stderr, "Not a GIF Image: [%s]\n", image->filename);
        return GIF_NOT_GIF;
    }
    size_t count = 0;
    // Sizes that imagePixelCount refuses are reported as no memory, before anything is allocated.
    if (!imagePixelCount(width, height, count))
        return IMAGE_NO_MEMORY;

    // A local table replaces the global one for this image.
    int entries = localEntries > 0 ? localEntries : globalEntries;
    const ColormapEntry* table = localEntries > 0 ? localTable : globalTable;
    image->colormap = static_cast<ColormapEntry*>(std::malloc(entries * sizeof(ColormapEntry)));
    image->pixels =
        static_cast<RunPacket*>(std::malloc((count > 0 ? count : 1) * sizeof(RunPacket)));
    if (image->colormap == nullptr || image->pixels == nullptr)
        return IMAGE_NO_MEMORY;
    std::memcpy(image->colormap, table, entries * sizeof(ColormapEntry));
    image->colors = static_cast<unsigned int>(entries);
    image->columns = width;
    image->rows = height;
    image->packets = count;
    image->storageClass = PSEUDO_CLASS;

    image->file = file;
    // Returns 0 when complete and 1 when truncated. It returns IMAGE_NO_MEMORY and GIF_NOT_GIF
    // unchanged.
    int unpacked = LzwUnpackPixels(image);
    image->file = nullptr;
    if (unpacked == IMAGE_NO_MEMORY || unpacked == GIF_NOT_GIF)
        return unpacked;
    // A truncated image is kept, with index 0 for the missing pixels; only a message marks it, and
    // the result is still IMAGE_OK.
    if (unpacked == 1)
        std::fputs(" Error\n", stderr);
    if (interlaced && !deinterlace(image))
        return IMAGE_NO_MEMORY;

    // The image becomes direct class with matte set, and each index now holds opacity: 0 for the
    // transparent colour, 255 otherwise. The colours copied by SyncPixelsFromColormap stay in the
    // packets.
    if (transparent >= 0) {
        for (size_t i = 0; i < image->packets; ++i) {
            RunPacket& pixel = image->pixels[i];
            pixel.index = pixel.index == transparent ? 0 : 255;
        }
        image->storageClass = DIRECT_CLASS;
        image->matte = 1;
    } else {
        CompressColormap(image);
    }
    return IMAGE_OK;
}

}  // namespace

// ---------------------------------------------------------------- low-level reads

int ReadGIFBytes(void* buffer, size_t size, size_t count, FILE* file) {
    // Asking for nothing counts as success without touching the file.
    if (size == 0 || count == 0)
        return 0;
    return std::fread(buffer, size, count, file) == count ? 0 : 1;
}

int ReadGIFBlock(unsigned char* buffer, FILE* file) {
    int length = std::fgetc(file);
    if (length == EOF)
        return -1;
    if (length == 0)
        return 0;
    // A short read of the block body is reported the same way as the end of the file.
    if (std::fread(buffer, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length))
        return -1;
    return length;
}

// ---------------------------------------------------------------- LZW

int LzwPackPixels(ImageStruct* image, int initialBits) {
    // The three hash arrays are indexed by slot, not by code.
    LzwEncoder encoder;
    encoder.file = image->file;
    encoder.codes = static_cast<uint16_t*>(std::calloc(kHashSlots, sizeof(uint16_t)));
    encoder.prefixes = static_cast<uint16_t*>(std::calloc(kHashSlots, sizeof(uint16_t)));
    encoder.suffixes = static_cast<uint8_t*>(std::calloc(kHashSlots, sizeof(uint8_t)));
    if (encoder.codes == nullptr || encoder.prefixes == nullptr || encoder.suffixes == nullptr) {
        std::free(encoder.codes);
        std::free(encoder.prefixes);
        std::free(encoder.suffixes);
        return 0;
    }
    encoder.initialBits = initialBits;
    encoder.bits = initialBits;
    encoder.maxCode = (1 << initialBits) - 1;
    // initialBits is one more than the GIF minimum code size. For example, 9 gives clear code 256,
    // end code 257 and first free code 258.
    encoder.clearCode = 1 << (initialBits - 1);
    encoder.endCode = encoder.clearCode + 1;
    encoder.freeCode = encoder.clearCode + 2;

    encoder.clearing = true;
    encoder.output(encoder.clearCode);

    size_t pixels = static_cast<size_t>(image->rows) * image->columns;
    PixelWalker walker(image);
    // The first pixel starts the current string; an image with no pixels outputs only the clear
    // code, code 0 and the end code.
    int current = pixels > 0 ? (walker.next().index & 0xFF) : 0;
    for (size_t i = 1; i < pixels; ++i) {
        int pixel = walker.next().index & 0xFF;
        // Primary hash: for example, current 300 and pixel 10 give slot 460. The largest sum, 4095
        // + 4080, is above 5002, so one subtraction brings it back into range.
        int slot = current + (pixel << 4);
        if (slot > kHashSlots - 1)
            slot -= kHashSlots;
        bool found = false;
        if (encoder.codes[slot] != 0) {
            if (encoder.prefixes[slot] == current && encoder.suffixes[slot] == pixel) {
                found = true;
            } else {
                // Secondary probe: the search steps backwards by kHashSlots - slot, wrapping
                // around, until it finds a match or an empty slot. Slot 0 steps by 1.
                int step = slot == 0 ? 1 : kHashSlots - slot;
                for (;;) {
                    slot -= step;
                    if (slot < 0)
                        slot += kHashSlots;
                    if (encoder.codes[slot] == 0)
                        break;
                    if (encoder.prefixes[slot] == current && encoder.suffixes[slot] == pixel) {
                        found = true;
                        break;
                    }
                }
            }
        }
        // The string plus this pixel is already in the table, so the string grows and nothing is
        // output.
        if (found) {
            current = encoder.codes[slot];
            continue;
        }
        // The longest known string is output. Then either the string plus this pixel becomes a new
        // code in the empty slot that was found, or the table is reset.
        encoder.output(current);
        if (encoder.freeCode > kMaxLzwCodes - 1) {
            // Only codes is zeroed; stale prefixes and suffixes are ignored because a slot counts
            // as occupied only when its code is nonzero.
            std::memset(encoder.codes, 0, kHashSlots * sizeof(uint16_t));
            encoder.freeCode = encoder.clearCode + 2;
            encoder.clearing = true;
            encoder.output(encoder.clearCode);
        } else {
            encoder.codes[slot] = static_cast<uint16_t>(encoder.freeCode++);
            encoder.prefixes[slot] = static_cast<uint16_t>(current);
            encoder.suffixes[slot] = static_cast<uint8_t>(pixel);
        }
        // The pixel that did not match starts the next string.
        current = pixel;
    }
    encoder.output(current);
    encoder.output(encoder.endCode);
    encoder.finish();
    std::free(encoder.codes);
    std::free(encoder.prefixes);
    std::free(encoder.suffixes);
    return 1;
}

int LzwUnpackPixels(ImageStruct* image) {
    FILE* file = image->file;
    // A missing minimum code size byte is read as 0.
    int dataSize = std::fgetc(file);
    if (dataSize == EOF)
        dataSize = 0;
    // The tables hold 4096 codes: a wider start could not be decoded.
    if (dataSize > 11) {
        std::fprintf(stderr, "Not a GIF Image: [%s]\n", image->filename);
        return GIF_NOT_GIF;
    }
    uint16_t* prefix = static_cast<uint16_t*>(std::calloc(kMaxLzwCodes, sizeof(uint16_t)));
    uint8_t* suffix = static_cast<uint8_t*>(std::calloc(kMaxLzwCodes, sizeof(uint8_t)));
    // The stack needs one slot more than the table, because a chain of up to 4096 entries may be
    // followed by one more push of first.
    uint8_t* stack = static_cast<uint8_t*>(std::malloc(kMaxLzwCodes + 1));
    if (prefix == nullptr || suffix == nullptr || stack == nullptr) {
        std::free(prefix);
        std::free(suffix);
        std::free(stack);
        return IMAGE_NO_MEMORY;
    }
    // For example, a minimum size of 8 gives clear code 256, end code 257, first free code 258 and
    // a starting width of 9 bits.
    const int clear = 1 << dataSize;
    const int end = clear + 1;
    int available = clear + 2;
    int oldCode = -1;
    int codeSize = dataSize + 1;
    int codeMask = (1 << codeSize) - 1;
    for (int code = 0; code < clear && code < kMaxLzwCodes; ++code)
        suffix[code] = static_cast<uint8_t>(code);

    // datum and bits buffer the bits not yet used. count is the number of bytes left in the
    // current sub-block, top is the stack depth of pixels still to emit, and first is the first
    // pixel of the last decoded string.
    unsigned long datum = 0;
    int bits = 0;
    int count = 0;
    unsigned char block[256];
    const unsigned char* byte = block;
    int top = 0;
    int first = 0;

    size_t pixels = image->packets;
    size_t written = 0;
    // Each pass emits one pixel from the stack; codes are read only when the stack is empty.
    while (written < pixels) {
        if (top == 0) {
            // Bytes are added one at a time until a whole code is buffered. A missing or empty
            // sub-block ends decoding.
            if (bits < codeSize) {
                if (count == 0) {
                    count = ReadGIFBlock(block, file);
                    if (count <= 0) {
                        break;
                    }
                    byte = block;
                }
                datum += static_cast<unsigned long>(*byte++) << bits;
                bits += 8;
                --count;
                continue;
            }
            int code = static_cast<int>(datum & static_cast<unsigned long>(codeMask));
            datum >>= codeSize;
            bits -= codeSize;
            // A code past the next free entry, or the end code, ends decoding.
            if (code > available || code == end) {
                break;
            }
            // A clear code restores the starting width and table size. The following code is then
            // taken as a plain pixel.
            if (code == clear) {
                codeSize = dataSize + 1;
                codeMask = (1 << codeSize) - 1;
                available = clear + 2;
                oldCode = -1;
                continue;
            }
            if (oldCode < 0) {
                stack[top++] = suffix[code < kMaxLzwCodes ? code : 0];
                oldCode = code;
                first = suffix[code < kMaxLzwCodes ? code : 0];
                continue;
            }
            int inCode = code;
            // A code equal to available is the string just decoded plus its own first pixel: first
            // is pushed, and the chain of oldCode is walked.
            if (code >= available) {
                stack[top++] = static_cast<uint8_t>(first);
                code = oldCode;
            }
            // Walks the chain from the last pixel back to a root code of clear or below, so the
            // stack pops in the right order. The bounds stop a loop in the chain past the table
            // size.
            while (code > clear && code < kMaxLzwCodes && top < kMaxLzwCodes) {
                stack[top++] = suffix[code];
                code = prefix[code];
            }
            first = suffix[code < kMaxLzwCodes ? code : 0];
            // Once 4096 entries are in use, decoding ends.
            if (available >= kMaxLzwCodes) {
                break;
            }
            stack[top++] = static_cast<uint8_t>(first);
            prefix[available] = static_cast<uint16_t>(oldCode);
            suffix[available] = static_cast<uint8_t>(first);
            ++available;
            // The width grows when the table reaches a power of two. For example, available 512
            // with mask 511 gives a width of 10 and a mask of 1023. It stays at 12 bits.
            if ((available & codeMask) == 0 && available < kMaxLzwCodes) {
                ++codeSize;
                codeMask += available;
            }
            oldCode = inCode;
        }
        --top;
        RunPacket& pixel = image->pixels[written++];
        pixel.index = stack[top];
        pixel.length = 0;
    }
    // Pixels the data did not reach take index 0.
    for (size_t i = written; i < pixels; ++i) {
        image->pixels[i].index = 0;
        image->pixels[i].length = 0;
    }
    std::free(prefix);
    std::free(suffix);
    std::free(stack);
    SyncPixelsFromColormap(image);
    // Returns 1 only when some pixels were filled with index 0.
    return written < pixels ? 1 : 0;
}

// ---------------------------------------------------------------- reading

int DecodeGIFStream(ImageStruct* image) {
    // The file is always closed here, whatever decodeOpenStream returns.
    FILE* file = std::fopen(image->filename, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "could not open file: %s\n", image->filename);
        return IMAGE_CANNOT_OPEN;
    }
    int result = decodeOpenStream(image, file);
    std::fclose(file);
    return result;
}

// Opens the file to read 12 bytes and checks only the leading 'G'. DecodeGIFStream opens the file
// again and checks the full signature.
ImageStruct* LoadGIFFile(const char* path) {
    FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr) {
        std::fprintf(stderr, "Unable to open file: %s\n", path != nullptr ? path : "");
        return nullptr;
    }
    unsigned char head[12] = {};
    size_t got = std::fread(head, 1, sizeof(head), file);
    std::fclose(file);
    if (got == 0 || head[0] != 'G') {
        std::fputs("Not a GIF image!\n", stderr);
        return nullptr;
    }
    ImageStruct* image = AllocateImageStruct();
    if (image == nullptr) {
        std::fputs("Malloc failed: AllocateImageStruct()!\n", stderr);
        return nullptr;
    }
    std::strcpy(image->magick, "GIF");
    // A path longer than the filename buffer is cut off there; DecodeGIFStream then opens the
    // shortened name.
    std::snprintf(image->filename, sizeof(image->filename), "%s", path);
    int result = DecodeGIFStream(image);
    if (result != IMAGE_OK) {
        FreeImageStruct(&image);
        std::fprintf(stderr, "Failed to read GIF image: %s\n", path);
        return nullptr;
    }
    return image;
}

// Both sizes are zeroed first, so any early return leaves 0 x 0.
int ProbeGIFSize(const char* path, unsigned int* width, unsigned int* height) {
    *width = 0;
    *height = 0;
    FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr)
        return IMAGE_CANNOT_OPEN;
    int result = IMAGE_OK;
    unsigned char screen[7];
    if (!readSignature(file)) {
        result = GIF_NOT_GIF;
    } else if (ReadGIFBytes(screen, 1, 7, file) != 0) {
        result = GIF_NO_SCREEN;
    } else if ((screen[4] & 0x80) &&
               std::fseek(file, 3L * tableEntries(screen[4]), SEEK_CUR) != 0) {
        result = GIF_NO_SCREEN;
    } else {
        for (;;) {
            int introducer = std::fgetc(file);
            if (introducer == EOF || introducer == ';')
                break;
            if (introducer == '!') {
                if (std::fgetc(file) == EOF) {
                    result = GIF_NO_EXTENSION_LABEL;
                    break;
                }
                // A truncated extension ends the scan with the result still 0 and the size 0 x 0.
                if (!skipSubBlocks(file))
                    break;
            } else if (introducer == ',') {
                unsigned char descriptor[9];
                if (ReadGIFBytes(descriptor, 1, 9, file) != 0) {
                    result = GIF_NO_IMAGE_DESCRIPTOR;
                } else {
                    *width = littleEndian16(descriptor + 4);
                    *height = littleEndian16(descriptor + 6);
                }
                break;
            }
        }
    }
    std::fclose(file);
    return result;
}

// ---------------------------------------------------------------- colormap compression

void CompressColormap(ImageStruct* image) {
    if (image == nullptr || image->storageClass != PSEUDO_CLASS || image->colormap == nullptr)
        return;
    for (unsigned int i = 0; i < image->colors; ++i)
        image->colormap[i].flags = 0;
    // Entries are renumbered in order of first use. For example, with 4 colours and pixels 2, 0,
    // 2, entry 2 becomes 0 and entry 0 becomes 1; the pixels become 0, 1, 0 and colors becomes 2.
    unsigned int used = 0;
    for (size_t i = 0; i < image->packets; ++i) {
        RunPacket& pixel = image->pixels[i];
        // An index beyond the colormap is forced to 0 before it is used as a subscript.
        if (pixel.index >= image->colors)
            pixel.index = 0;
        ColormapEntry& entry = image->colormap[pixel.index];
        if (!entry.flags) {
            entry.flags = 1;
            entry.index = static_cast<uint16_t>(used++);
        }
    }
    // When every entry is used, nothing is reordered; the flags and the renumbering are left set.
    if (used == image->colors)
        return;
    ColormapEntry* compressed =
        static_cast<ColormapEntry*>(std::malloc((used > 0 ? used : 1) * sizeof(ColormapEntry)));
    // When allocation fails, the old colormap and the pixel indexes stay as they were.
    if (compressed == nullptr) {
        std::fputs("Unable to compress colormap,Memory allocation error\n", stderr);
        return;
    }
    for (unsigned int i = 0; i < image->colors; ++i) {
        const ColormapEntry& entry = image->colormap[i];
        if (entry.flags)
            compressed[entry.index] = entry;
    }
    for (size_t i = 0; i < image->packets; ++i)
        image->pixels[i].index = image->colormap[image->pixels[i].index].index;
    std::free(image->colormap);
    image->colormap = compressed;
    image->colors = used;
}

// ---------------------------------------------------------------- writing

namespace {

int writeGifTo(ImageStruct* image, FILE* file) {
    unsigned char* opacity = nullptr;
    unsigned int limit = 256;
    // In a matte image each index holds opacity, as the reader sets it: 0 means transparent. It is
    // copied out before quantizing replaces the indexes.
    if (image->matte) {
        if (!ExpandPixelRuns(image))
            return IMAGE_CANNOT_EXPAND;
        opacity = static_cast<unsigned char*>(std::malloc(image->packets > 0 ? image->packets : 1));
        if (opacity == nullptr) {
            std::fputs("WriteGIF: memory allocation failed!\n", stderr);
            return IMAGE_NO_MEMORY;
        }
        for (size_t i = 0; i < image->packets; ++i)
            opacity[i] = static_cast<unsigned char>(image->pixels[i].index & 0xFF);
        limit = 255;  // one entry kept for transparency
    }
    // Direct-class images, and images with more colours than the limit, are reduced to at most the
    // limit before anything is written.
    if (image->storageClass == DIRECT_CLASS || image->colors > limit) {
        if (!QuantizeColors(image, limit, 8, 0, QUANTIZE_RGB, 1)) {
            std::free(opacity);
            return IMAGE_NO_MEMORY;
        }
        SyncPixelsFromColormap(image);
        if (!ExpandPixelRuns(image)) {
            std::fputs(" Failed to uncompress!\n", stderr);
            std::free(opacity);
            return IMAGE_CANNOT_EXPAND;
        }
    }
    // For a matte image the transparent index is the colour count before compression. One more
    // entry is then counted for it.
    unsigned int colors = image->colors;
    CompressColormap(image);
    if (!image->matte)
        colors = image->colors;  // matte: the count before compression
    unsigned int transparentIndex = colors;
    if (opacity != nullptr)
        ++colors;

    // depth is the smallest number of bits, from 1 to 8, that covers colors. For example, 4
    // colours plus transparency make 5, which gives depth 3 (8 entries).
    int depth = 1;
    while (depth < 8 && (1u << depth) < colors)
        ++depth;

    std::fwrite("GIF89a", 1, 6, file);
    putLittleEndian16(file, image->columns);
    putLittleEndian16(file, image->rows);
    // 0xF0 marks a global table with full colour resolution; the low bits give a table of 2^depth
    // entries.
    std::fputc(0xF0 | (depth - 1), file);
    std::fputc(0, file);  // background index
    std::fputc(0, file);  // aspect ratio
    unsigned int entries = 0;
    // At most 2^depth entries are written, even when the colormap holds more.
    for (; entries < image->colors && entries < (1u << depth); ++entries) {
        const ColormapEntry& entry = image->colormap[entries];
        std::fputc(entry.red, file);
        std::fputc(entry.green, file);
        std::fputc(entry.blue, file);
    }
    if (opacity != nullptr && entries < (1u << depth)) {
        // The transparent entry takes the colour of the first transparent
        // pixel; black when no pixel is transparent.
        RunPacket colour = {0, 0, 0, 0, 0};
        for (size_t i = 0; i < image->packets; ++i) {
            if (opacity[i] == 0) {
                colour = image->pixels[i];
                break;
            }
        }
        std::fputc(colour.red, file);
        std::fputc(colour.green, file);
        std::fputc(colour.blue, file);
        ++entries;
    }
    // The table is padded with black to exactly 2^depth entries, as the flag byte declares.
    for (; entries < (1u << depth); ++entries) {
        std::fputc(0, file);
        std::fputc(0, file);
        std::fputc(0, file);
    }
    // The comments are written as one comment extension, in sub-blocks of 255 bytes or fewer, then
    // a terminator.
    if (image->comments != nullptr) {
        std::fputc('!', file);
        std::fputc(0xFE, file);
        const char* text = image->comments;
        size_t left = std::strlen(text);
        while (left > 0) {
            size_t piece = left > 255 ? 255 : left;
            std::fputc(static_cast<int>(piece), file);
            std::fwrite(text, 1, piece, file);
            text += piece;
            left -= piece;
        }
        std::fputc(0, file);
    }
    if (opacity != nullptr) {
        // The graphic control extension: block size 4, transparency flag 1, zero delay, the
        // transparent index and a terminator.
        const unsigned char control[] = {
            '!', 0xF9, 4, 1, 0, 0, static_cast<unsigned char>(transparentIndex), 0};
        std::fwrite(control, 1, sizeof(control), file);
        // Transparent pixels are pointed at the extra entry after the header is written, so this
        // step changes the caller's image.
        for (size_t i = 0; i < image->packets; ++i)
            if (opacity[i] == 0)
                image->pixels[i].index = static_cast<uint16_t>(transparentIndex);
        std::free(opacity);
    }
    // The image descriptor places the image at 0,0 with no local table and no interlacing.
    std::fputc(',', file);
    putLittleEndian16(file, 0);
    putLittleEndian16(file, 0);
    putLittleEndian16(file, image->columns);
    putLittleEndian16(file, image->rows);
    std::fputc(0, file);
    // The minimum code size is at least 2, and the encoder starts one bit wider. Depth 1 therefore
    // writes 2 and packs from 3 bits, matching clear code 4 on both sides.
    std::fputc(depth < 2 ? 2 : depth, file);
    image->file = file;
    int packed = LzwPackPixels(image, depth + 1 < 3 ? 3 : depth + 1);
    image->file = nullptr;
    if (!packed) {
        std::fputs("Unable to write gifimage, Memory allocation failed!\n", stderr);
        return IMAGE_NO_MEMORY;
    }
    // The zero byte ends the image data sub-blocks, and ';' ends the file.
    std::fputc(0, file);
    std::fputc(';', file);
    return IMAGE_OK;
}

}  // namespace

// A null path writes to standard output with buffering turned off. That stream is flushed but
// never closed.
int WriteGIF(ImageStruct* image, const char* path) {
    if (image == nullptr)
        return IMAGE_NO_MEMORY;
    FILE* file = nullptr;
    if (path != nullptr) {
        file = std::fopen(path, "wb");
    } else {
        file = stdout;
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    }
    if (file == nullptr)
        return IMAGE_CANNOT_OPEN;
    int result = writeGifTo(image, file);
    if (path != nullptr) {
        // A failing fclose turns an otherwise successful write into IMAGE_CANNOT_OPEN, because
        // buffered data may not have reached the file.
        if (std::fclose(file) != 0 && result == IMAGE_OK)
            result = IMAGE_CANNOT_OPEN;
    } else {
        std::fflush(stdout);
    }
    return result;
}

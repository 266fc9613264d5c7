/*
 * Finds an image's width and height from its file: the first kProbeBytes bytes are read into a
 * zeroed buffer, detectImageType picks a format from fixed byte patterns, and the file is rewound
 * so that readGifSize or readJpegSize reads the header from byte 0. Only GIF and JPEG are
 * measured; every other type, like an unreadable or empty file, yields 0 with the outputs
 * untouched. libjpeg's fatal errors are turned into a return of 0 through setjmp and longjmp
 * instead of ending the process.
 */
#include "server/builtins/image/image_size.h"

#include <csetjmp>
#include <cstdint>
#include <cstring>

// libjpeg's header wants FILE and size_t declared first.
#include <jpeglib.h>

namespace {

// Covers the deepest test in detectImageType, which reads up to offset 525, so every test reads
// inside the buffer.
constexpr size_t kProbeBytes = 1024;

bool oneOf(unsigned char value, const unsigned char* values, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (values[i] == value)
            return true;
    return false;
}

// Bytes 01 00 00 00 give 1, and 00 00 00 01 give 16777216.
uint32_t littleEndian32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// libjpeg's fatal errors come back here instead of ending the process.
struct ProbeErrorManager {
    // Must stay the first member: libjpeg hands back a pointer to `base` as info->err, and
    // probeErrorExit casts it to the whole manager to reach `back`.
    jpeg_error_mgr base;
    jmp_buf back;
};

void probeErrorExit(j_common_ptr info) {
    ProbeErrorManager* manager = reinterpret_cast<ProbeErrorManager*>(info->err);
    std::longjmp(manager->back, 1);
}

// Drops libjpeg's warning and trace messages so that probing writes nothing to standard error.
void probeSilentMessage(j_common_ptr) {}

}  // namespace

// The first test that matches wins, so the order of the tests is their priority. Tests other than
// PICT read fixed offsets up to 27 whatever `n` is, relying on the zeroed buffer; for example a
// 3-byte file "GIF" fails the GIF test (n < 6), reads zeros past byte 2, and comes out
// IMAGE_TYPE_UNKNOWN.
int detectImageType(const unsigned char* b, size_t n) {
    static const unsigned char kTargaMap[] = {0, 1};
    static const unsigned char kTargaKind[] = {0, 1, 2, 3, 9, 10, 11};
    static const unsigned char kTargaMapBits[] = {0, 8, 15, 16, 24, 32};
    static const unsigned char kTargaBits[] = {8, 15, 16, 24, 32};
    if (oneOf(b[1], kTargaMap, 2) && oneOf(b[2], kTargaKind, 7) && oneOf(b[7], kTargaMapBits, 6) &&
        oneOf(b[16], kTargaBits, 5))
        return IMAGE_TYPE_TARGA;
    if (n >= 6 && std::memcmp(b, "GIF", 3) == 0)
        return IMAGE_TYPE_GIF;
    if (std::memcmp(b, "\x49\x49\x2A\x00", 4) == 0 || std::memcmp(b, "\x4D\x4D\x00\x2A", 4) == 0)
        return IMAGE_TYPE_TIFF;
    // The PICT patterns sit past offset 512, so they are only tried when at least 541 bytes were
    // read.
    if (n >= 541 && (std::memcmp(b + 522, "\x00\x11\x02\xFF", 4) == 0 ||
                     std::memcmp(b + 522, "\x00\x11\x01", 3) == 0 ||
                     std::memcmp(b + 522, "\x11\x01\x01\x00", 4) == 0))
        return IMAGE_TYPE_PICT;
    if (std::memcmp(b, "\xFF\xD8\xFF", 3) == 0)
        return IMAGE_TYPE_JPEG;
    if (std::memcmp(b, "\x89\x50\x4E\x47", 4) == 0)
        return IMAGE_TYPE_PNG;
    if ((std::memcmp(b, "\xC5\xD0\xD3\xC6", 4) == 0 ||
         std::memcmp(b, "\xC6\xD3\xD0\xC5", 4) == 0) &&
        littleEndian32(b + 20) != 0 && littleEndian32(b + 24) != 0)
        return IMAGE_TYPE_EPS;
    return IMAGE_TYPE_UNKNOWN;
}

int readGifSize(FILE* file, int* width, int* height) {
    unsigned char header[10];
    if (std::fread(header, 1, sizeof(header), file) != sizeof(header))
        return 0;
    *width = header[6] | (header[7] << 8);
    *height = header[8] | (header[9] << 8);
    return 1;
}

int readJpegSize(FILE* file, int* width, int* height) {
    jpeg_decompress_struct info;
    ProbeErrorManager errors;
    std::memset(&info, 0, sizeof(info));
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = probeErrorExit;
    errors.base.output_message = probeSilentMessage;
    // Any libjpeg fatal error from here on jumps back to this point; the record is destroyed and
    // the outputs stay unwritten.
    if (setjmp(errors.back) != 0) {
        jpeg_destroy_decompress(&info);
        return 0;
    }
    jpeg_CreateDecompress(&info, 62, sizeof(info));
    jpeg_stdio_src(&info, file);
    // Requiring an image means a stream of tables only is treated as an error and comes back
    // through the jump.
    jpeg_read_header(&info, TRUE);
    *width = static_cast<int>(info.image_width);
    *height = static_cast<int>(info.image_height);
    jpeg_destroy_decompress(&info);
    return 1;
}

int getImageSize(const char* path, int* width, int* height) {
    FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr)
        return 0;
    // Zero-filled, so tests on bytes past those read see 0.
    unsigned char bytes[kProbeBytes] = {};
    size_t count = std::fread(bytes, 1, kProbeBytes, file);
    int result = 0;
    // The probe read moved the position, so the readers need the file rewound; an empty file
    // (count 0) yields 0.
    if (count > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
        switch (detectImageType(bytes, count)) {
            case IMAGE_TYPE_JPEG:
                result = readJpegSize(file, width, height);
                break;
            case IMAGE_TYPE_GIF:
                result = readGifSize(file, width, height);
                break;
            default:
                break;
        }
    }
    std::fclose(file);
    return result;
}

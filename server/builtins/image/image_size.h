// The image size probe: recognises several image formats by their first
// bytes and measures GIF (the logical screen) and JPEG (through libjpeg).
// It keeps no state; its callers serialise it under imageProbeMutex.
#pragma once

#include <cstddef>
#include <cstdio>

enum ImageType : int {
    IMAGE_TYPE_UNKNOWN = 0,
    IMAGE_TYPE_PICT = 2,
    IMAGE_TYPE_TARGA = 3,
    IMAGE_TYPE_TIFF = 4,
    IMAGE_TYPE_JPEG = 5,
    IMAGE_TYPE_PNG = 6,
    IMAGE_TYPE_EPS = 7,
    IMAGE_TYPE_GIF = 8,
};

// 1 with the size when the file is a GIF or JPEG that could be measured,
// else 0.
int getImageSize(const char* path, int* width, int* height);
// The first matching type of the table for the first `count` bytes (the
// buffer holds at least 1024 bytes, zero past those read).
int detectImageType(const unsigned char* bytes, size_t count);
int readGifSize(FILE* file, int* width, int* height);
int readJpegSize(FILE* file, int* width, int* height);

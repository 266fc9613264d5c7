// The toolkit's GIF codec: a writer that always produces GIF89a with one
// image (quantizing first when the image has too many colours), a reader of
// GIF87a and GIF89a files that takes the first image with its comments and
// transparency, a size probe that reads only the headers, and the colormap
// compression both use.
//
// The reader takes files that users may upload: no code, table or stack
// index goes past the decoder's 4096 entries, a pixel index beyond the
// colour table becomes 0, and images above kMaxImagePixels are refused.
#pragma once

#include <cstdio>

#include "server/builtins/image/image_struct.h"

// Writes the image to `path` (created or truncated), or unbuffered to
// standard output when the path is null: 0, 99, 5 or 101. The image may be
// changed on the way (expanded, quantized, its colormap compressed).
int WriteGIF(ImageStruct* image, const char* path);

// The first image of a GIF file, or null with a line on standard error.
ImageStruct* LoadGIFFile(const char* path);

// Reads the file the image names into it: 0, 99, 101 or 315 to 319.
int DecodeGIFStream(ImageStruct* image);

// The size of the file's first image: 0, 99, 315, 316, 317 or 318. 0 with a
// size of 0 x 0 when the file ends before any image.
int ProbeGIFSize(const char* path, unsigned int* width, unsigned int* height);

// Drops the colormap entries no pixel uses (pseudo-colour images only).
void CompressColormap(ImageStruct* image);

// LZW over the image's colormap indexes into image->file: 1, or 0 when its
// tables cannot be allocated.
int LzwPackPixels(ImageStruct* image, int initialBits);
// LZW from image->file into the image's expanded pixel array: 0 complete, 1
// the data ended before the last pixel (the rest are index 0), 101 no
// memory, 315 a minimum code size above 11.
int LzwUnpackPixels(ImageStruct* image);

// 0 when size x count bytes were read (or none were asked for), 1 on a short
// read.
int ReadGIFBytes(void* buffer, size_t size, size_t count, FILE* file);
// The length of the data sub-block read into `buffer` (256 bytes), 0 for the
// block terminator, -1 when the file ends or fails inside the block.
int ReadGIFBlock(unsigned char* buffer, FILE* file);

// Reduces an image to a colormap of at most maxColors colours with an octree
// (the colour cube) over red, green and blue. Each call builds a cube of its
// own and keeps nothing afterwards, so counters draw in parallel.
#pragma once

#include "server/builtins/image/image_struct.h"

enum QuantizeColorspace : int { QUANTIZE_RGB = 1 };

// Returns 1, or 0 when memory ran out ("Unable to quantize image,Memory
// allocation failed"; the image is unchanged then). Afterwards the image is
// pseudo colour, matte 0, each packet's index naming its entry; the packets
// still hold their old colours (SyncPixelsFromColormap copies the entries).
int QuantizeColors(ImageStruct* image, unsigned int maxColors, int depth, int dither,
                   int colorspace, int optimal);

// The toolkit's built-in font: the printable ASCII characters 32 to 127 in
// a 6 x 12 cell, drawn 5 x 7 (capitals and digits in rows 2 to 8,
// descenders down to row 10), so column 5 and rows 0 and 11 keep
// neighbouring characters and lines apart.
#pragma once

#include <cstdint>

struct BitmapFont {
    int glyphs;     // 96
    int firstCode;  // 32
    int width;      // 6
    int height;     // 12
    // One byte (0 or 1) per pixel, glyph after glyph, row by row.
    uint8_t pixels[96 * 12 * 6];
};

const BitmapFont& builtinBitmapFont();

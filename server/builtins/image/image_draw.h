// Drawing operations of the image toolkit: bevelled frames, bitmap text,
// negation, rotation, cropping, recolouring, pasting, and the colormap
// signature by which two pseudo-colour images are known to share a
// colormap. Operations returning a new image leave the source unchanged;
// the caller frees both. Positions outside an image are clipped or refused,
// never written.
#pragma once

#include "server/builtins/image/bitmap_font.h"
#include "server/builtins/image/image_struct.h"

struct FrameSpec {
    int x;  // thickness to the left, bevels included
    int y;  // thickness on top, bevels included
    int innerBevel;
    int outerBevel;
    int width;  // of the framed image
    int height;
    RunPacket frameColor;
    RunPacket highlightColor;
    RunPacket shadowColor;
};

struct CropRect {
    long width;
    long height;
    long x;
    long y;
};

// The paste mode the toolkit offers: the source's pixels replace the
// destination's.
constexpr int kFlattenReplace = 11;

ImageStruct* FrameWithBevel(const ImageStruct* image, const FrameSpec* spec);
// The 2-pixel frame in (100, 139, 216) that error-text images get.
void SetFrameDefaults(unsigned int columns, unsigned int rows, FrameSpec* spec);
// Factor 125 gives a highlight (130 + 125 c / 255), 135 a shadow (135 c / 255).
void ShadeColor(RunPacket* out, int red, int green, int blue, int factor);
void DrawBitmapText(ImageStruct* image, const BitmapFont* font, long x, long y, const char* text,
                    const TextStyle* style);
void DrawBitmapGlyph(ImageStruct* image, const BitmapFont* font, long x, long y, char character,
                     const TextStyle* style);
void NegateColors(ImageStruct* image);
ImageStruct* RotateByQuarters(const ImageStruct* image, int degrees);
// Null when the rectangle is empty or not inside the image.
ImageStruct* CropToRect(const ImageStruct* image, const CropRect* rect);
void ReplaceNearColor(ImageStruct* image, int red, int green, int blue, int newRed, int newGreen,
                      int newBlue);
void MakeColorTransparent(ImageStruct* image, int red, int green, int blue);
void FlattenOnto(ImageStruct* destination, ImageStruct* source, int mode, long x, long y);
void ComputeColormapSignature(ImageStruct* image);

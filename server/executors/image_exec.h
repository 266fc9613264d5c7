// kelcounter and kelimagesize: the hit counter's GIF written into the page,
// and the size of an image file into variables.
#pragma once

#include "common/vxstring.h"

class CScriptContext;
class cgiClass;
struct Instruction;
struct PrintLoopState;

// OP_COUNTER 65: Value, FrameThick, FrameColor, DigitStyle, UseStrip,
// SubDir. 1 also when no image could be written; 0 only when an attribute
// cannot be evaluated.
int execKelCounter(CScriptContext* context, Instruction* instruction, int printLoop,
                   PrintLoopState* loopState);

// The counter drawn into a temporary file of "/temp", copied to the page
// and removed: 11020 without a "/temp" folder, 10260 when the file cannot
// be read back. 1.
int writeCounterGif(CScriptContext* context, int count, cgiClass* output, int frameThickness,
                    const char* frameColor, const char* digitStyle, int useStrip,
                    const char* subDir);

// OP_IMAGE_SIZE 102: File, Password, Width, Height, Ret. A path outside the
// File IO table stops the page with its error (ERROR.FILENAME kept); an
// image that cannot be measured sets Ret to 0 and leaves Width and Height.
int execKelImageSize(CScriptContext* context, Instruction* instruction, int printLoop,
                     PrintLoopState* loopState);

// getImageSize under the image-size lock: one measurement at a time.
int getImageSizeLocked(const char* path, int* width, int* height);

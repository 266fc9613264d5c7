// Fuzz target: the GIF reader (extensions, colour tables, LZW, interlace,
// transparency) on arbitrary bytes; what it reads is written back, so the
// writer and the quantizer see every image the reader can produce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/builtins/image/gif_codec.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::gif_load {

inline int testOneInput(const uint8_t* data, size_t size) {
    std::string path = writeScratchFile("load.gif", data, size);
    ImageStruct* image = LoadGIFFile(path.c_str());
    // Small images only: a large one would spend the run in the writer.
    if (image != nullptr && static_cast<uint64_t>(image->rows) * image->columns <= 65536) {
        std::string out = scratchDir() + "/back.gif";
        WriteGIF(image, out.c_str());
    }
    FreeImageStruct(&image);
    clearScratch();
    return 0;
}

}  // namespace zarvfuzz::gif_load

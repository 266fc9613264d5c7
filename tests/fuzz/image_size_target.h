// Fuzz target: the image size probe on arbitrary file contents (the files
// kelimagesize measures may be uploads): type detection, the GIF screen and
// libjpeg's header reader behind its error manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/builtins/image/image_size.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::image_size {

inline int testOneInput(const uint8_t* data, size_t size) {
    std::string path = writeScratchFile("probe.img", data, size);
    int width = 0, height = 0;
    getImageSize(path.c_str(), &width, &height);
    unsigned char bytes[1024] = {};
    size_t count = size < sizeof(bytes) ? size : sizeof(bytes);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = data[i];
    detectImageType(bytes, count);
    clearScratch();
    return 0;
}

}  // namespace zarvfuzz::image_size

// Fuzz target: the GIF size probe, which walks the blocks of a GIF file up
// to its first image descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/builtins/image/gif_codec.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::gif_probe {

inline int testOneInput(const uint8_t* data, size_t size) {
    std::string path = writeScratchFile("probe.gif", data, size);
    unsigned int width = 0, height = 0;
    ProbeGIFSize(path.c_str(), &width, &height);
    clearScratch();
    return 0;
}

}  // namespace zarvfuzz::gif_probe

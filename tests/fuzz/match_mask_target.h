// Fuzz target: the mask matcher, which takes masks from submitted form
// fields. The input is split at its first NUL (or newline) into a mask and a
// text; both the single mask and the mask list are tried. The matcher must
// stay fast on every input (the fuzz run allows 2 seconds per input).
#pragma once

#include <cstring>
#include <string>

#include "server/core/base/string_helpers.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::match_mask {

inline int testOneInput(const uint8_t* data, size_t size) {
    std::string mask;
    std::string text;
    splitPair(data, size, mask, text);
    mask.resize(std::strlen(mask.c_str()));
    matchMask(mask.c_str(), text.c_str());
    matchMaskList(mask.c_str(), text.c_str());
    return 0;
}

}  // namespace zarvfuzz::match_mask

// Fuzz target: the value text form reader (shared variables and structure
// files are stored in it). The input is the text; a value it accepts must
// write back out and read again.
#pragma once

#include <cstdlib>

#include "common/vxstring.h"
#include "server/core/base/script_value.h"
#include "server/objects/value_text_reader.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::value_text {

inline int testOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text = textOf(data, size);
    char* cursor = text.data();
    CScriptValue value;
    if (!deserializeValue(cursor, value))
        return 0;
    if (cursor < text.data() || cursor > text.data() + size)
        std::abort();
    vxstring written;
    if (!serializeValue(value, written))
        return 0;  // objects that cannot be written are refused there
    const char* bytes = written;
    std::vector<char> again(bytes, bytes + written.length() + 1);
    char* second = again.data();
    CScriptValue copy;
    if (!deserializeValue(second, copy))
        std::abort();  // what the writer writes, the reader reads
    return 0;
}

}  // namespace zarvfuzz::value_text

// Fuzz target: the date text of form values. The input is split at its
// first NUL (or newline) into a text and a "|"-separated mask list; the
// text is put in normal form (kinds 1 to 3) on a bare context, tested as a
// date, and matched against the mask list.
#pragma once

#include <cstring>
#include <string>

#include "common/vxstring.h"
#include "server/runtime/date_masks.h"
#include "server/runtime/date_text.h"
#include "server/runtime/script_context.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::date_text {

inline int testOneInput(const uint8_t* data, size_t size) {
    std::string text;
    std::string masks;
    splitPair(data, size, text, masks);
    text.resize(std::strlen(text.c_str()));
    {
        CScriptContext context;
        vxstring normal;
        normalizeDateTime(&context, text.c_str(), normal);
    }
    {
        CScriptContext context;
        isValidDateString(&context, vxstring(text.c_str()));
    }
    {
        CScriptContext context;
        matchesAnyMask(&context, text.c_str(), static_cast<int>(text.size()), masks.c_str());
    }
    return 0;
}

}  // namespace zarvfuzz::date_text

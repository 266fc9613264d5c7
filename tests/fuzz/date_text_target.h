// Fuzz target: the date text of form values. The input is split at its
// first NUL (or newline) into a text and a "|"-separated mask list; the
// text is put in normal form (kinds 1 to 3) on a bare context and written
// through the mask list as one display mask, tested as a date, and matched
// against the mask list.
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
        const int kind = normalizeDateTime(&context, text.c_str(), normal);
        if (kind != 0) {
            // The mask list, as one display mask, over the normal form.
            vxstring mask(masks.c_str());
            vxstring formatted;
            applyDateTimeMask(&context, normal, kind, mask, formatted);
        }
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

// A check of UTF-8 text for the tests and fuzz targets of what pages send
// as UTF-8, written out apart from the server's own reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarvtest {

// Whether a text is valid UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF.
inline bool isValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // F8 to FF lead no letter (their low bits alone could look like one).
        int length = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        uint32_t code = lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

}  // namespace zarvtest

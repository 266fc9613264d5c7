/*
 * Turns byte text into valid UTF-8 by reading any byte of 128 or more that starts no valid
 * sequence as a Latin-1 letter. utf8SequenceLength checks one sequence, isValidUtf8 walks a whole
 * text with it, and appendAsUtf8 and repairUtf8 call isValidUtf8 first so that valid text is
 * passed on unchanged.
 */
#include "server/core/base/utf8_text.h"

namespace {

bool inRange(unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
}

void appendLatin1Letter(unsigned char c, std::string& out) {
    // Each byte of 128 and above becomes two bytes: 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 =
    // 0xA9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

}  // namespace

std::size_t utf8SequenceLength(const unsigned char* p, std::size_t left) {
    unsigned char lead = p[0];
    // Leads 0x80..0xC1 and 0xF5 up give 0: continuation bytes, overlong two-byte forms and values
    // past U+10FFFF.
    std::size_t length = inRange(lead, 0xC2, 0xDF)   ? 2
                         : inRange(lead, 0xE0, 0xEF) ? 3
                         : inRange(lead, 0xF0, 0xF4) ? 4
                                                     : 0;
    if (length == 0 || length > left)
        return 0;
    // The second byte's range keeps out overlong forms, surrogates and what
    // lies above U+10FFFF.
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (!inRange(p[1], low, high))
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!inRange(p[i], 0x80, 0xBF))
            return 0;
    }
    return length;
}

bool isValidUtf8(const char* bytes, std::size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < length;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = utf8SequenceLength(p + i, length - i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

void appendAsUtf8(const char* bytes, std::size_t length, std::string& out) {
    if (isValidUtf8(bytes, length)) {
        out.append(bytes, length);
        return;
    }
    // Once any sequence is invalid, every high byte is converted, including bytes of sequences
    // that were valid.
    for (std::size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80)
            out += static_cast<char>(c);
        else
            appendLatin1Letter(c, out);
    }
}

void repairUtf8(std::string& text) {
    if (isValidUtf8(text.data(), text.size()))
        return;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size();) {
        if (p[i] < 0x80) {
            out += static_cast<char>(p[i++]);
            continue;
        }
        std::size_t n = utf8SequenceLength(p + i, text.size() - i);
        if (n == 0) {
            // Only this byte is converted; the scan resumes at the next byte, so each stray
            // continuation byte becomes a letter too.
            appendLatin1Letter(p[i++], out);
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    text.swap(out);
}

/*
 * Escapes a text byte by byte for one log line: carriage return, line feed and tab get
 * two-character escapes, every other control byte and 0x7F become \xNN, and a backslash is
 * doubled.
 */
#include "server/core/base/log_safe_text.h"

#include <cstdio>

std::string logSafeText(const char* text) {
    std::string out;
    if (text == nullptr)
        return out;
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    // Room for four characters and the terminator: byte 0x01 is written as \x01.
                    char escaped[5];
                    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

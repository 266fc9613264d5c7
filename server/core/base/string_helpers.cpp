/*
 * Byte-string utilities: bounded and null-tolerant C-string copies, ASCII-case-insensitive search
 * and comparison, malloc-owned string fields, a check of card-number digit strings, printf and
 * trimming into std::string, and mask matching. A mask is first turned by parseMask into class
 * elements, which matchMaskRange walks over a set of reachable text positions; matchMaskList
 * splits alternatives on '|', and matchNextListMask cuts one comma-separated item from a list and
 * hands it to matchMaskList.
 */
#include "server/core/base/string_helpers.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "common/vxstring.h"

// Copies at most size - 1 bytes and always ends the copy inside the buffer: with size 4, "hello"
// becomes "hel". A null source leaves "", and a null destination or size 0 writes nothing.
void copyStringBounded(char* destination, std::size_t size, const char* source) {
    if (destination == nullptr || size == 0)
        return;
    destination[size - 1] = '\0';
    if (source == nullptr) {
        destination[0] = '\0';
        return;
    }
    std::size_t length = std::strlen(source);
    if (length >= size)
        length = size - 1;
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

namespace {

const char* textOrEmpty(const char* s) {
    return s ? s : "";
}

}  // namespace

// ---------------------------------------------------------------------------
// C-string helpers

const char* str_str(const char* haystack, const char* needle) {
    // Folds both sides with the locale's toupper and returns the first match; an empty needle
    // matches at offset 0, since i already equals needleLength there.
    if (!haystack || !needle)
        return nullptr;
    size_t haystackLength = strlen(haystack);
    size_t needleLength = strlen(needle);
    if (needleLength > haystackLength)
        return nullptr;
    for (size_t start = 0; start + needleLength <= haystackLength; ++start) {
        size_t i = 0;
        while (i < needleLength && toupper(static_cast<unsigned char>(haystack[start + i])) ==
                                       toupper(static_cast<unsigned char>(needle[i])))
            ++i;
        if (i == needleLength)
            return haystack + start;
    }
    return nullptr;
}

char* str_str(char* haystack, const char* needle) {
    return const_cast<char*>(str_str(static_cast<const char*>(haystack), needle));
}

int str_icmp(const char* a, const char* b) {
    // Variable and member names are looked up through this on every access:
    // ASCII letters are folded here, and the library call (which folds by
    // the locale) takes over only from the first byte outside ASCII.
    const unsigned char* x = reinterpret_cast<const unsigned char*>(textOrEmpty(a));
    const unsigned char* y = reinterpret_cast<const unsigned char*>(textOrEmpty(b));
    for (;; ++x, ++y) {
        unsigned char cx = *x;
        unsigned char cy = *y;
        if ((cx | cy) >= 0x80)
            return strcasecmp(reinterpret_cast<const char*>(x), reinterpret_cast<const char*>(y));
        if (cx >= 'A' && cx <= 'Z')
            cx = static_cast<unsigned char>(cx + ('a' - 'A'));
        if (cy >= 'A' && cy <= 'Z')
            cy = static_cast<unsigned char>(cy + ('a' - 'A'));
        // Returns at the first difference or at the shared terminator, so 0 only for texts equal
        // up to ASCII case; negative when a's first differing folded byte is smaller.
        if (cx != cy || cx == 0)
            return static_cast<int>(cx) - static_cast<int>(cy);
    }
}

size_t stringLength(const char* s) {
    return strlen(textOrEmpty(s));
}

char* stringCopy(char* dst, const char* src) {
    return strcpy(dst, textOrEmpty(src));
}

char* stringAppend(char* dst, const char* src) {
    return strcat(dst, textOrEmpty(src));
}

// Uses memmove, so the two ranges may overlap.
void* mymemcpy(void* dst, const void* src, size_t n) {
    return memmove(dst, src, n);
}

// Copies first and frees the old text only once the copy exists, so on failure (0) the field keeps
// its old text; a null text leaves the field as it is and still returns 1.
int setMallocString(char** field, const char* text) {
    if (!field)
        return 0;
    if (!text)
        return 1;
    char* copy = strdup(text);
    if (!copy)
        return 0;
    free(*field);
    *field = copy;
    return 1;
}

int appendMallocString(char** field, const char* text) {
    if (!field)
        return 0;
    // An empty field just takes a copy, by the rules of setMallocString.
    if (!*field)
        return setMallocString(field, text);
    if (!text)
        return 1;
    size_t oldLength = strlen(*field);
    size_t addLength = strlen(text);
    char* joined = static_cast<char*>(malloc(oldLength + addLength + 1));
    if (!joined)
        return 0;
    memcpy(joined, *field, oldLength);
    memcpy(joined + oldLength, text, addLength + 1);
    free(*field);
    *field = joined;
    return 1;
}

// ---------------------------------------------------------------------------
// Masks
//
// The rules describe a backtracking search in which a run takes as few
// characters as the rest of the mask allows; since it tries every length in
// the end, its answer is simply whether some split of the text fits the
// mask. That answer is computed here as a set of reachable text positions,
// advanced one mask element at a time: at most (mask length + 1) x (text
// length + 1) steps, whatever the mask.

namespace {

// '0' and '?' are digits, 'A' and 'a' letters or digits, 'C' and 'c' printable bytes, 'Z' and 'z'
// letters; '?' and the lower-case forms are runs, any other character a literal.
enum class MaskClass { Digit, AlphaNumeric, Printable, Letter, Literal };

struct MaskElement {
    MaskClass cls;
    bool run;      // zero or more characters of the class
    char literal;  // for MaskClass::Literal
};

bool isAsciiDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool isAsciiLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool fits(const MaskElement& element, unsigned char c) {
    switch (element.cls) {
        case MaskClass::Digit:
            return isAsciiDigit(c);
        case MaskClass::AlphaNumeric:
            return isAsciiAlnum(c) != 0;
        case MaskClass::Printable:
            // Every byte from 128 counts as printable, so only control bytes and 127 fail.
            return (c >= 32 && c <= 126) || c >= 128;
        case MaskClass::Letter:
            return isAsciiLetter(c);
        case MaskClass::Literal:
            return c == static_cast<unsigned char>(element.literal);
    }
    return false;
}

// A lone backslash at the very end has no character to make literal, and
// matches nothing itself.
std::vector<MaskElement> parseMask(const char* mask, size_t length) {
    std::vector<MaskElement> elements;
    elements.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        char m = mask[i];
        switch (m) {
            case '0':
                elements.push_back({MaskClass::Digit, false, 0});
                break;
            case 'A':
                elements.push_back({MaskClass::AlphaNumeric, false, 0});
                break;
            case 'C':
                elements.push_back({MaskClass::Printable, false, 0});
                break;
            case 'Z':
                elements.push_back({MaskClass::Letter, false, 0});
                break;
            case '?':
                elements.push_back({MaskClass::Digit, true, 0});
                break;
            case 'a':
                elements.push_back({MaskClass::AlphaNumeric, true, 0});
                break;
            case 'c':
                elements.push_back({MaskClass::Printable, true, 0});
                break;
            case 'z':
                elements.push_back({MaskClass::Letter, true, 0});
                break;
            case '\\':
                // A backslash makes the next mask character a literal, even a class letter such as
                // '0'.
                if (i + 1 < length)
                    elements.push_back({MaskClass::Literal, false, mask[++i]});
                break;
            default:
                elements.push_back({MaskClass::Literal, false, m});
                break;
        }
    }
    return elements;
}

int matchMaskRange(const char* mask, size_t maskLength, const char* text) {
    std::vector<MaskElement> elements = parseMask(mask, maskLength);
    size_t textLength = strlen(text);
    // reach[j]: the mask elements taken so far can use up exactly text[0, j).
    std::vector<char> reach(textLength + 1, 0);
    reach[0] = 1;
    for (const MaskElement& element : elements) {
        bool any = false;
        if (element.run) {
            // Ascending j lets a position reached in this pass extend the run within the same
            // pass: a digit run from reach[0] over "123" reaches 1, 2 and 3.
            for (size_t j = 1; j <= textLength; ++j) {
                if (!reach[j] && reach[j - 1] &&
                    fits(element, static_cast<unsigned char>(text[j - 1])))
                    reach[j] = 1;
            }
            any = true;  // a run may be empty: every position reached stays reached
        } else {
            // Descending j reads reach[j - 1] before it is overwritten, so each new position lies
            // one character past a position of the previous element.
            for (size_t j = textLength; j > 0; --j) {
                reach[j] = reach[j - 1] && fits(element, static_cast<unsigned char>(text[j - 1]));
                any = any || reach[j];
            }
            // A single-character element uses up one character, so position 0 can no longer be
            // reached.
            reach[0] = 0;
        }
        if (!any)
            return 0;
    }
    // Mask "0?" on "12a": '0' reaches {1}, the digit run adds 2 but not 3, so reach[3] stays 0 and
    // the result is 0.
    return reach[textLength] ? 1 : 0;
}

}  // namespace

int matchMask(const char* mask, const char* text) {
    mask = textOrEmpty(mask);
    return matchMaskRange(mask, strlen(mask), textOrEmpty(text));
}

int matchMaskList(const char* masks, const char* text) {
    masks = textOrEmpty(masks);
    text = textOrEmpty(text);
    // Tries the '|'-separated alternatives in order; an empty alternative has no elements and so
    // matches only empty text.
    for (;;) {
        const char* bar = strchr(masks, '|');
        size_t length = bar ? static_cast<size_t>(bar - masks) : strlen(masks);
        if (matchMaskRange(masks, length, text))
            return 1;
        if (!bar)
            return 0;
        masks = bar + 1;
    }
}

int matchNextListMask(const char* position, const char* text, const char** next) {
    position = textOrEmpty(position);
    std::string item;
    const char* p = position;
    // ",," inside an item stands for one literal comma and a single comma ends the item: "a,,b,c"
    // gives the item "a,b" and leaves *next at "c".
    while (*p) {
        if (*p == ',') {
            if (p[1] != ',') {
                ++p;  // the separating comma
                break;
            }
            p += 2;
            item += ',';
        } else {
            item += *p++;
        }
    }
    if (next)
        *next = p;
    // An empty item, as at the end of the list, accepts any text.
    if (item.empty())
        return 1;
    return matchMaskList(item.c_str(), text);
}

// ---------------------------------------------------------------------------
// Card numbers

int checkCardNumber(const char* digits) {
    if (!digits)
        return 0;
    size_t n = strlen(digits);
    if (n != 15 && n != 16)
        return 0;
    for (size_t i = 0; i < n; ++i)
        if (!isAsciiDigit(static_cast<unsigned char>(digits[i])))
            return 0;

    // Every digit but the last is weighted so that the one just before the check digit gets 2; a
    // product over 9 becomes its digit sum, e.g. 7 x 2 = 14 counts as 5.
    const char* weights = n == 15 ? "121212121212121" : "2121212121212121";
    int sum = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        int weighted = (digits[i] - '0') * (weights[i] - '0');
        if (weighted > 9)
            weighted = weighted / 10 + weighted % 10;
        sum += weighted;
    }
    // The check digit must bring the sum to a multiple of 10: a sum of 67 needs 3, a sum of 70
    // needs 0.
    if (digits[n - 1] - '0' != (10 - sum % 10) % 10)
        return 0;

    // A number that passes is classed by its leading digits, 1 to 4 for the prefixes tested here
    // and 9 for any other; 0 is returned only for a failed check.
    if (n == 15 && digits[0] == '3')
        return 1;
    if (digits[0] == '4')
        return 2;
    if (digits[0] == '5')
        return 3;
    if (strncmp(digits, "6011", 4) == 0)
        return 4;
    return 9;
}

// ---------------------------------------------------------------------------
// Runtime helpers

void toUpperInPlace(char* text) {
    if (!text)
        return;
    for (; *text; ++text)
        *text = static_cast<char>(toupper(static_cast<unsigned char>(*text)));
}

std::string printfText(const char* format, ...) {
    char small[128];
    va_list args;
    va_start(args, format);
    // The 128-byte first try needs no allocation for short results; vsnprintf returns the full
    // length needed even when it truncates.
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::string text(static_cast<size_t>(n) + 1, '\0');
    // The argument list was used up, so it is started again for a second pass into n + 1 bytes,
    // then cut to n.
    va_start(args, format);
    std::vsnprintf(&text[0], text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(n));
    return text;
}

std::string trimBlanks(const std::string& text) {
    // Strips spaces and tabs only, not other whitespace; an all-blank text gives "".
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

#include "server/core/base/scrambler.h"

#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// THE STORED FORMAT. Once released, scrambled forms live on in users'
// databases, so the alphabet, the substitution and the marker below must
// never change: every change makes old forms undecodable or, worse, decode
// to other texts.
//
// The alphabet holds the digits, the upper-case letters, the blank and "-"
// (what card numbers and codes are written with) and six more symbols that
// need no escaping in URLs, HTML or SQL. The blank is a symbol like any
// other, so a scrambled form may begin or end with one: it must not be
// trimmed. Pair i of the substitution maps kAlphabet[i] to kSubstitute[i].
const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ -._:*@~";
const char kSubstitute[] = "9-:6D3N4VAHL.Z0GJ_7X~*QRPFT1WO8 @SUY25MIBCEK";
const char kMarker = '*';
const int kSymbolCount = 44;
const int kShiftCount = 40;  // shifts drawn from 0..39
const int kHighestShiftAccepted = 40;

static_assert(sizeof(kAlphabet) - 1 == kSymbolCount, "alphabet has 44 symbols");
static_assert(sizeof(kSubstitute) - 1 == kSymbolCount, "substitution has 44 pairs");

int positionOf(char c) {
    if (c == '\0')
        return -1;
    const char* at = static_cast<const char*>(memchr(kAlphabet, c, kSymbolCount));
    return at ? static_cast<int>(at - kAlphabet) : -1;
}

int substitutePositionOf(char c) {
    if (c == '\0')
        return -1;
    const char* at = static_cast<const char*>(memchr(kSubstitute, c, kSymbolCount));
    return at ? static_cast<int>(at - kSubstitute) : -1;
}

// Substitution, then a move of `shift` places along the alphabet.
char encodeSymbol(char c, int shift) {
    char substituted = kSubstitute[positionOf(c)];
    return kAlphabet[(positionOf(substituted) + shift) % kSymbolCount];
}

// The way back; 0 for a symbol outside the alphabet.
char decodeSymbol(char c, int shift) {
    int position = positionOf(c);
    if (position < 0)
        return 0;
    char substituted = kAlphabet[(position - shift + kSymbolCount) % kSymbolCount];
    return kAlphabet[substitutePositionOf(substituted)];
}

void checkSymbols(unsigned sum, char& low, char& high) {
    low = kAlphabet[(sum & 0xFF) % kSymbolCount];
    high = kAlphabet[((sum >> 8) & 0xFF) % kSymbolCount];
}

// A shift per encoding, from a per-thread generator seeded by the time of
// day and the processor clock.
int randomShift() {
    thread_local unsigned seed = [] {
        struct timeval now;
        gettimeofday(&now, nullptr);
        return static_cast<unsigned>(now.tv_sec) ^ static_cast<unsigned>(now.tv_usec << 12) ^
               static_cast<unsigned>(clock());
    }();
    return rand_r(&seed) % kShiftCount;
}

// A character outside the alphabet has no symbol of its own: a small
// letter is taken as its capital (card codes do not tell them apart), any
// other character as "_". The text then comes back in that form, never as
// nothing.
char inAlphabet(char c) {
    if (positionOf(c) >= 0)
        return c;
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    return '_';
}

}  // namespace

int scrambleText(char* buffer) {
    if (!buffer)
        return 0;
    size_t n = strlen(buffer);
    for (size_t i = 0; i < n; ++i)
        buffer[i] = inAlphabet(buffer[i]);

    int shift = randomShift();
    unsigned sum = static_cast<unsigned char>(kMarker);
    for (size_t i = 0; i < n; ++i)
        sum += static_cast<unsigned char>(buffer[i]);

    // Back to front, so the text moves one place right without a copy.
    buffer[n + 4] = '\0';
    buffer[n + 3] = kAlphabet[shift];
    checkSymbols(sum, buffer[n + 1], buffer[n + 2]);
    for (size_t i = n; i > 0; --i)
        buffer[i] = encodeSymbol(buffer[i - 1], shift);
    buffer[0] = encodeSymbol(kMarker, shift);
    return 1;
}

int unscrambleText(char* buffer) {
    if (!buffer)
        return 0;
    size_t length = strlen(buffer);
    if (length < 4)
        return 0;
    int shift = positionOf(buffer[length - 1]);
    if (shift < 0 || shift > kHighestShiftAccepted)
        return 0;

    size_t n = length - 4;  // text symbols between the marker and the checks
    std::string decoded(n + 1, '\0');
    unsigned sum = 0;
    for (size_t i = 0; i <= n; ++i) {
        decoded[i] = decodeSymbol(buffer[i], shift);
        if (decoded[i] == 0)
            return 0;
        sum += static_cast<unsigned char>(decoded[i]);
    }
    if (decoded[0] != kMarker)
        return 0;
    char low, high;
    checkSymbols(sum, low, high);
    if (buffer[n + 1] != low || buffer[n + 2] != high)
        return 0;

    memcpy(buffer, decoded.data() + 1, n);
    buffer[n] = '\0';
    return 1;
}

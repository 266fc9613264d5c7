/*
 * Compares a given secret with the expected one by walking the longer text in full and OR-ing the
 * XOR of each byte pair into one word, so the work depends only on the two lengths; the exported
 * pair differ only in folding ASCII capitals to lower case first.
 */
#include "server/core/base/secret_compare.h"

#include <cstring>

namespace {

unsigned char foldAscii(unsigned char c) {
    // Table-free and branch-free on the data: no locale, no early exit.
    unsigned isUpper = static_cast<unsigned>((c >= 'A') & (c <= 'Z'));
    // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61); every other byte passes unchanged.
    return static_cast<unsigned char>(c | (isUpper << 5));
}

bool compareSecrets(const char* given, const char* expected, bool ignoreCase) {
    if (given == nullptr)
        given = "";
    if (expected == nullptr)
        expected = "";
    size_t givenLength = std::strlen(given);
    size_t expectedLength = std::strlen(expected);
    size_t longest = givenLength > expectedLength ? givenLength : expectedLength;
    // Unequal lengths alone make the result false; bytes past the shorter text's end read as 0.
    unsigned difference = givenLength == expectedLength ? 0u : 1u;
    for (size_t i = 0; i < longest; ++i) {
        unsigned char a = i < givenLength ? static_cast<unsigned char>(given[i]) : 0;
        unsigned char b = i < expectedLength ? static_cast<unsigned char>(expected[i]) : 0;
        if (ignoreCase) {
            a = foldAscii(a);
            b = foldAscii(b);
        }
        difference |= static_cast<unsigned>(a ^ b);
    }
    return difference == 0;
}

}  // namespace

bool sameSecretText(const char* given, const char* expected) {
    return compareSecrets(given, expected, false);
}

bool sameSecretTextIgnoreCase(const char* given, const char* expected) {
    return compareSecrets(given, expected, true);
}

/*
 * Checks two comparisons of secret text against one table: exact equality, and equality with only
 * ASCII letters folded. A null pointer on either side compares like the empty string. The last
 * rows keep characters that differ only in the case bit from matching.
 */
#include "server/core/base/secret_compare.h"

#include <gtest/gtest.h>

namespace secret_compare_test {

namespace {

struct SecretCase {
    const char* given;
    const char* expected;
    bool same;
    bool sameIgnoringCase;
};

TEST(SecretCompare, Table) {
    const SecretCase cases[] = {
        {"Secret", "Secret", true, true},
        {"secret", "Secret", false, true},
        {"Secrets", "Secret", false, false},
        {"Secret", "Secrets", false, false},
        {"", "", true, true},
        {nullptr, "", true, true},
        {"", nullptr, true, true},
        {"x", "", false, false},
        {"", "x", false, false},
        // Only ASCII letters fold: '@' (0x40) and '`' (0x60) differ by the
        // case bit yet are different characters.
        {"@", "`", false, false},
        {"[", "{", false, false},
        {"\xC4", "\xE4", false, false},
    };
    for (const SecretCase& c : cases) {
        // The trace names the pair in any failure, writing (null) for a null pointer because a
        // null char pointer cannot build a std::string.
        SCOPED_TRACE(std::string(c.given ? c.given : "(null)") + " / " +
                     (c.expected ? c.expected : "(null)"));
        EXPECT_EQ(sameSecretText(c.given, c.expected), c.same);
        EXPECT_EQ(sameSecretTextIgnoreCase(c.given, c.expected), c.sameIgnoringCase);
    }
}

}  // namespace

}  // namespace secret_compare_test

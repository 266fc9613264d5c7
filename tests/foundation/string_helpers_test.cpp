/*
 * Tests the case-folding C-string helpers, the malloc-backed string setters, the mask matcher and
 * its list forms, the mod-10 card check and the current-row column lookup. Most checks compare
 * against literal expectations. The mask matcher is also compared with referenceMatch, a plain
 * backtracking search over the same character classes, on twenty thousand random masks and texts
 * from a fixed seed. It is also run on long pathological inputs where such a search would explore
 * a huge number of splits. getCurrentRowColumn is driven through a script context whose currentRow
 * points at a locally built recordset.
 */
#include "server/core/base/string_helpers.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/vxstring.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/script_context.h"
#include "server/runtime/variables.h"

namespace string_helpers_test {

namespace {

// ---------------------------------------------------------------------------
// C-string helpers

TEST(StrStr, FindsTheNeedleIgnoringCase) {
    // str_str returns a pointer into the haystack, so results are checked as offsets: "WORLD" is
    // found at 6 despite the case, and an empty needle matches at the start, even of an empty
    // haystack.
    const char* hello = "Hello World";
    EXPECT_EQ(str_str(hello, "WORLD"), hello + 6);
    EXPECT_EQ(str_str(hello, "o w"), hello + 4);
    EXPECT_EQ(str_str(hello, "worlds"), nullptr);
    EXPECT_EQ(str_str("ab", "abc"), nullptr);
    EXPECT_EQ(str_str(hello, ""), hello);
    const char* empty = "";
    EXPECT_EQ(str_str(empty, ""), empty);
    // A null haystack gives null rather than a crash.
    EXPECT_EQ(str_str(static_cast<const char*>(nullptr), "a"), nullptr);
    // The non-const overload hands back a writable char* into the caller's array, so a write
    // through the result changes the original text.
    char writable[] = "xYz";
    char* found = str_str(writable, "yz");
    ASSERT_EQ(found, writable + 1);
    *found = 'q';
    EXPECT_STREQ(writable, "xqz");
}

TEST(CStringHelpers, CompareLengthCopyAppendMove) {
    EXPECT_EQ(str_icmp("abc", "ABC"), 0);
    EXPECT_LT(str_icmp("abc", "ABD"), 0);
    EXPECT_GT(str_icmp("b", "A"), 0);
    EXPECT_EQ(stringLength("four"), 4u);
    // The order of names in a structure: the same sign as the library's
    // comparison, letters folded to lower case (so '_' sorts before them).
    const char* const pairs[][2] = {
        {"a_b", "A[B"},     {"_x", "X"},      {"ab", "AB_"},
        {"", "a"},          {"Zeta", "zeta"}, {"\xe9t\xe9", "\xe9T\xc9"},
        {"x\xe9", "X\xc9"}, {nullptr, ""},    {"a", nullptr}};
    // sign collapses any magnitude to -1, 0 or 1, so only the order is compared, never the size of
    // the difference. Null on either side is compared as the empty string.
    auto sign = [](int n) { return (n > 0) - (n < 0); };
    for (const auto& pair : pairs)
        EXPECT_EQ(sign(str_icmp(pair[0], pair[1])),
                  sign(strcasecmp(pair[0] ? pair[0] : "", pair[1] ? pair[1] : "")))
            << (pair[0] ? pair[0] : "(null)") << " / " << (pair[1] ? pair[1] : "(null)");
    // stringCopy and stringAppend both return the destination; 16 bytes hold "abcd" and its
    // terminator.
    char buffer[16];
    EXPECT_EQ(stringCopy(buffer, "ab"), buffer);
    EXPECT_EQ(stringAppend(buffer, "cd"), buffer);
    EXPECT_STREQ(buffer, "abcd");
    // The source and destination overlap, shifted by one. The expected "aabcdf" is what memmove
    // gives: the four bytes "abcd" land at positions 1 to 4. A naive forward byte copy would give
    // "aaaaaf" instead.
    char overlap[] = "abcdef";
    EXPECT_EQ(mymemcpy(overlap + 1, overlap, 4), overlap + 1);
    EXPECT_STREQ(overlap, "aabcdf");
}

// Each call shown returns 1. Passing a null source keeps the old text, and appending to a null
// field allocates it. The test releases the fields with free().
TEST(MallocStrings, SetAndAppendManageTheHeapField) {
    char* field = nullptr;
    EXPECT_EQ(setMallocString(&field, "one"), 1);
    EXPECT_STREQ(field, "one");
    EXPECT_EQ(setMallocString(&field, nullptr), 1);  // null leaves it
    EXPECT_STREQ(field, "one");
    EXPECT_EQ(appendMallocString(&field, "+two"), 1);
    EXPECT_STREQ(field, "one+two");
    EXPECT_EQ(setMallocString(&field, "three"), 1);
    EXPECT_STREQ(field, "three");
    free(field);

    char* empty = nullptr;
    EXPECT_EQ(appendMallocString(&empty, "first"), 1);
    EXPECT_STREQ(empty, "first");
    free(empty);
}

// Letters are raised, while '-' and digits stay. A null pointer is accepted without effect.
TEST(ToUpperInPlace, UpperCasesEveryByte) {
    char text[] = "abc-Xyz9";
    toUpperInPlace(text);
    EXPECT_STREQ(text, "ABC-XYZ9");
    toUpperInPlace(nullptr);
}

// ---------------------------------------------------------------------------
// Masks

struct MaskCase {
    const char* mask;
    std::string text;
    int expected;
};

TEST(MatchMask, TableOfMasks) {
    // The table fixes these rules: '0', 'A', 'C' and 'Z' take exactly one character of their
    // class; '?', 'a', 'c' and 'z' take a run of zero or more; a backslash makes the next byte
    // literal; any other byte matches itself with case respected; and the whole text must be used
    // up. For example, "Z?" against "X1a" fails because the digit run cannot take 'a'.
    const std::vector<MaskCase> cases = {
        {"000-0000", "555-1234", 1},
        {"000-0000", "555-123", 0},
        {"000-0000", "555-12345", 0},
        {"000-0000", "555 1234", 0},
        {"Z?", "X", 1},
        {"Z?", "X1", 1},
        {"Z?", "X123", 1},
        {"Z?", "X1a", 0},
        {"Z?", "1", 0},
        {"\\0", "0", 1},
        {"\\0", "5", 0},
        {"\\0", "", 0},
        {"\\\\", "\\", 1},
        {"\\Z", "Z", 1},
        {"\\Z", "Q", 0},
        {"a", "", 1},
        {"a", "abc123", 1},
        {"a", "ab-c", 0},
        {"C", "\xC8", 1},
        {"C", "\x7F", 0},
        {"C", "\x1F", 0},
        {"C", " ", 1},
        {"C", "", 0},
        {"A", "x", 1},
        {"A", "7", 1},
        {"A", "_", 0},
        {"Z", "\xC9", 0},
        {"z", "", 1},
        {"z", "Hello", 1},
        {"z", "Hello1", 0},
        {"c", "any thing \xE9", 1},
        {"c@c.c", "me@example.org", 1},
        {"c@c.c", "me.example.org", 0},
        {"a.a", "a.b.c", 0},
        {"c.a", "a.b.c", 1},
        {"?.?.?.?", "10.0.0.1", 1},
        {"?.?.?.?", "10.0.0", 0},
        {"?.?.?.?", "host.example", 0},
        {"x", "X", 0},
        {"", "", 1},
        {"", "a", 0},
        {"0\\", "5", 1},  // a lone trailing backslash matches nothing itself
        {"??", "123", 1},
        {"?0", "", 0},
        {"?0", "7", 1},
    };
    for (const MaskCase& c : cases)
        EXPECT_EQ(matchMask(c.mask, c.text.c_str()), c.expected) << c.mask << " vs " << c.text;
}

// In a list, '|' separates alternatives and any one match is enough.
TEST(MatchMask, ListsAndListItems) {
    EXPECT_EQ(matchMaskList("ZZ|000", "AB"), 1);
    EXPECT_EQ(matchMaskList("ZZ|000", "123"), 1);
    EXPECT_EQ(matchMaskList("ZZ|000", "A1"), 0);
    EXPECT_EQ(matchMaskList("ZZ|", ""), 1);  // an empty mask matches the empty text
    EXPECT_EQ(matchMaskList("0", "12"), 0);

    // In matchNextListMask items end at ','; a doubled ",," stands for a literal comma inside the
    // item, so the first item here is "0,0". next is set to the start of the following item, or to
    // the terminator after the last.
    const char* list = "0,,0,ZZ";
    const char* next = nullptr;
    EXPECT_EQ(matchNextListMask(list, "1,2", &next), 1);  // item "0,0"
    EXPECT_STREQ(next, "ZZ");
    // Starting again from the list start re-reads item "0,0", and "1" does not fit it.
    EXPECT_EQ(matchNextListMask(list, "1", &next), 0);
    EXPECT_EQ(matchNextListMask(next, "AB", &next), 1);  // item "ZZ"
    EXPECT_EQ(*next, '\0');
    EXPECT_EQ(matchNextListMask(next, "anything", &next), 1);  // empty item
    EXPECT_EQ(*next, '\0');

    // An empty item matches any text, as the empty last item above also shows.
    EXPECT_EQ(matchNextListMask(",000", "x", &next), 1);  // empty first item
    EXPECT_STREQ(next, "000");
    EXPECT_EQ(matchNextListMask("ZZ|000,Z", "123", &next), 1);
    EXPECT_STREQ(next, "Z");
}

// The rules as written: a backtracking search where a run first tries to be
// empty and then takes one more character. Exponential, so only for short
// masks and texts; the matcher under test must agree with it everywhere.
bool fitsClass(char m, unsigned char c) {
    bool digit = c >= '0' && c <= '9';
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    switch (m) {
        case '0':
        case '?':
            return digit;
        case 'A':
        case 'a':
            return digit || letter;
        case 'C':
        case 'c':
            return (c >= 32 && c <= 126) || c >= 128;
        case 'Z':
        case 'z':
            return letter;
    }
    return false;
}

// Returns 1 when mask and text are both used up. Literal bytes and the one-character classes
// consume exactly one text byte.
int referenceMatch(const char* mask, const char* text) {
    if (*mask == '\0')
        return *text == '\0';
    char m = *mask;
    if (m == '?' || m == 'a' || m == 'c' || m == 'z') {
        // The run tries the rest of the mask at each end point, shortest first. For "z" against
        // "Hello1" it grows over "Hello", then fails at '1' because a digit is not a letter.
        for (const char* t = text;; ++t) {
            if (referenceMatch(mask + 1, t))
                return 1;
            if (*t == '\0' || !fitsClass(m, static_cast<unsigned char>(*t)))
                return 0;
        }
    }
    if (m == '\\') {
        // A lone trailing backslash is skipped and matches nothing itself.
        if (mask[1] == '\0')
            return referenceMatch(mask + 1, text);
        return *text != '\0' && mask[1] == *text && referenceMatch(mask + 2, text + 1);
    }
    if (*text == '\0')
        return 0;
    if (m == '0' || m == 'A' || m == 'C' || m == 'Z')
        return fitsClass(m, static_cast<unsigned char>(*text)) &&
               referenceMatch(mask + 1, text + 1);
    return m == *text && referenceMatch(mask + 1, text + 1);
}

// Masks have 0 to 6 symbols and texts 0 to 7, including literals, a backslash and a high byte.
// ASSERT stops at the first disagreement and prints both strings.
TEST(MatchMask, AgreesWithTheBacktrackingRulesOnRandomMasks) {
    const std::string maskSymbols = "0ACZ?acz\\-1x";
    const std::string textSymbols = "01xZ-\xC8 ";
    std::mt19937 random(2026);
    for (int round = 0; round < 20000; ++round) {
        std::string mask, text;
        for (int i = random() % 7; i > 0; --i)
            mask += maskSymbols[random() % maskSymbols.size()];
        for (int i = random() % 8; i > 0; --i)
            text += textSymbols[random() % textSymbols.size()];
        ASSERT_EQ(matchMask(mask.c_str(), text.c_str()), referenceMatch(mask.c_str(), text.c_str()))
            << "mask '" << mask << "' text '" << text << "'";
    }
}

// Thirty runs before a literal 'X' over 10000 bytes would need an enormous number of splits under
// referenceMatch. The matcher must still answer 0, and then 1 once the last byte is 'X'.
TEST(MatchMask, PathologicalMaskAnswersWithoutBacktracking) {
    std::string mask(30, 'c');
    mask += 'X';
    std::string text(10000, 'y');
    EXPECT_EQ(matchMask(mask.c_str(), text.c_str()), 0);
    text.back() = 'X';
    EXPECT_EQ(matchMask(mask.c_str(), text.c_str()), 1);

    // Both alternatives need a letter at the end, and the text is 5000 digits, so the list answers
    // 0.
    std::string runs = std::string(20, 'a') + "Z";
    EXPECT_EQ(matchMaskList((runs + "|" + runs).c_str(), std::string(5000, '7').c_str()), 0);
}

// ---------------------------------------------------------------------------
// Card numbers

// Appends the digit that makes `body` pass the mod-10 check.
std::string withCheckDigit(const std::string& body) {
    // Tries the digits 0 to 9 in order and keeps the first number that passes. If none passes, it
    // appends '?', which keeps the number failing.
    for (char last = '0'; last <= '9'; ++last) {
        std::string number = body + last;
        if (checkCardNumber(number.c_str()) != 0)
            return number;
    }
    return body + "?";
}

// A passing number returns a nonzero group code chosen by its leading digits. In this table '4'
// gives 2, '5' gives 3, '34' and '37' with 15 digits give 1, '6011' gives 4, and the two other
// prefixes give 9. Rows with 14 or 17 digits, a failed check digit, letters or a blank, and empty
// text all return 0.
TEST(CheckCardNumber, GroupsAndFailures) {
    struct Case {
        std::string number;
        int expected;
    };
    const std::vector<Case> cases = {
        {"4111111111111111", 2},
        {"4111111111111112", 0},
        {"5500000000000004", 3},
        {"340000000000009", 1},
        {"378282246310005", 1},
        {"6011000000000004", 4},
        {withCheckDigit("701100000000000"), 9},
        {withCheckDigit("300000000000000"), 9},  // "3" gives group 1 only to 15 digits
        {"411111111111111", 0},                  // 15 digits, fails
        {"41111111111111", 0},                   // 14 digits
        {"41111111111111113", 0},                // 17 digits
        {"", 0},
        {"411111111111111A", 0},
        {"4111111111111a11", 0},
        {"4111 11111111111", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkCardNumber(c.number.c_str()), c.expected) << c.number;
    EXPECT_EQ(checkCardNumber(nullptr), 0);
}

// ---------------------------------------------------------------------------
// Current row column

TEST(GetCurrentRowColumn, ReadsTheNamedColumnOfTheCurrentRow) {
    // With no recordset in the context, the call returns 0 and leaves the name untouched.
    CScriptContext context;
    vxstring name("Price");
    EXPECT_EQ(getCurrentRowColumn(&context, name), 0);  // no query loop
    EXPECT_STREQ(name, "Price");

    CZarvRecordset query(OBJ_BUILT_RECORDSET, "q", 0, false);
    query.columns()[vxstring("ID")] = 0;
    query.columns()[vxstring("price")] = 1;
    // Once a recordset is attached but has no current row, the call returns 1 and empties the
    // name.
    context.currentRow = &query;
    EXPECT_EQ(getCurrentRowColumn(&context, name), 1);  // no current row
    EXPECT_STREQ(name, "");

    // One row with two cells is appended and made current. The cells are filled by column index,
    // matching the values stored in columns().
    ASSERT_EQ(query.rows().appendEmptyRow(2), 1);
    ASSERT_TRUE(query.rows().moveFirst());
    query.rows().setCell(0, "7");
    query.rows().setCell(1, "9.50");
    // "PRICE" finds the column stored as "price", so the lookup ignores case. The cell text
    // replaces the name.
    name = "PRICE";
    EXPECT_EQ(getCurrentRowColumn(&context, name), 1);
    EXPECT_STREQ(name, "9.50");
    name = "missing";
    EXPECT_EQ(getCurrentRowColumn(&context, name), 0);
    EXPECT_STREQ(name, "missing");
    // The recordset is destroyed before the context, since it was declared later. Clearing the
    // pointer keeps the context from holding a dangling address.
    context.currentRow = nullptr;
}

}  // namespace

}  // namespace string_helpers_test

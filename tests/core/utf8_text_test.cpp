// Texts made UTF-8 for peers that read nothing else: valid UTF-8 is kept as
// it is, anything else is read as Latin-1.
#include <gtest/gtest.h>

#include <string>

#include "server/core/base/utf8_text.h"

namespace utf8_text_test {

namespace {

TEST(Utf8Text, ValidTextStaysAndTheRestIsReadAsLatin1) {
    const struct {
        std::string text;
        bool valid;
        std::string whole;     // appendAsUtf8: the text as one charset or the other
        std::string repaired;  // repairUtf8: byte by byte
    } cases[] = {
        {"plain ascii", true, "plain ascii", "plain ascii"},
        {"", true, "", ""},
        {"Gr\xc3\xbc\xc3\x9f", true, "Gr\xc3\xbc\xc3\x9f", "Gr\xc3\xbc\xc3\x9f"},
        {"\xe2\x82\xac \xf0\x9f\x98\x80", true, "\xe2\x82\xac \xf0\x9f\x98\x80",
         "\xe2\x82\xac \xf0\x9f\x98\x80"},
        {"Gr\xfc\xdf" "e", false, "Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e"},
        // A Latin-1 text with a pair that happens to be UTF-8: whole, it is
        // Latin-1 throughout; byte by byte the pair stays.
        {"\xc3\xa9 \xe9", false, "\xc3\x83\xc2\xa9 \xc3\xa9", "\xc3\xa9 \xc3\xa9"},
        // Cut short at the end, a surrogate, an overlong form, above U+10FFFF.
        {"a\xe6\x9d", false, "a\xc3\xa6\xc2\x9d", "a\xc3\xa6\xc2\x9d"},
        {"\xed\xa0\x80", false, "\xc3\xad\xc2\xa0\xc2\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
        {"\xc0\xaf", false, "\xc3\x80\xc2\xaf", "\xc3\x80\xc2\xaf"},
        {"\xf4\x90\x80\x80", false, "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80",
         "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
        {std::string("a\0\xff", 3), false, std::string("a\0\xc3\xbf", 4),
         std::string("a\0\xc3\xbf", 4)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.text.data(), c.text.size()), c.valid) << c.text;
        std::string whole;
        appendAsUtf8(c.text.data(), c.text.size(), whole);
        EXPECT_EQ(whole, c.whole) << c.text;
        std::string repaired = c.text;
        repairUtf8(repaired);
        EXPECT_EQ(repaired, c.repaired) << c.text;
        EXPECT_TRUE(isValidUtf8(repaired.data(), repaired.size())) << c.text;
    }
}

}  // namespace

}  // namespace utf8_text_test

// HTML escaping of texts for pages and listings.

#include "server/core/base/html_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace html_escape_test {

namespace {

TEST(HtmlEscape, Bytes) {
    struct Case {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
        {"x>y`z", "x&gt;y&#96;z"},
        {"\xE9", "&#233;"},
        {"\xB4\xDC\xE0\xFF", "&#180;&#220;&#224;&#255;"},
        {"\xA0\xA1\xA3\xA5\xA9", "&#160;&#161;&#163;&#165;&#169;"},
        {"\xA2\xDE\xDD\xDF\x80\xB3", "\xA2\xDE\xDD\xDF\x80\xB3"},
        {"a\r\nb", "a\nb"},
        {"", ""},
    };
    for (const Case& c : cases) {
        vxstring out("previous text");
        EXPECT_EQ(htmlEscapeText(out, c.text.c_str(), 0), 1);
        EXPECT_EQ(std::string(out, out.length()), c.escaped) << c.text;
    }
}

TEST(HtmlEscape, WrapFlagAddsPre) {
    vxstring out;
    htmlEscapeText(out, "x", 1);
    EXPECT_STREQ(out, "<PRE>x</PRE>");
    htmlEscapeText(out, nullptr, 0);
    EXPECT_STREQ(out, "");
}

TEST(HtmlEscape, LongTextsAreEscapedWhole) {
    std::string text;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        text += (i % 100 == 0) ? "<" : "ab";
        expected += (i % 100 == 0) ? "&lt;" : "ab";
    }
    vxstring out;
    htmlEscapeText(out, text.c_str(), 0);
    EXPECT_EQ(std::string(out, out.length()), expected);
}

}  // namespace

}  // namespace html_escape_test

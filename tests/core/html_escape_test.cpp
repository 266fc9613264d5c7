// HTML escaping of texts for pages and listings.

#include "server/core/base/html_escape.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace html_escape_test {

namespace {

struct Case {
    std::string text;
    std::string escaped;
};

void expectEscapes(const Case* cases, size_t count, HtmlCharset charset) {
    for (size_t i = 0; i < count; ++i) {
        vxstring out("previous text");
        EXPECT_EQ(htmlEscapeText(out, cases[i].text.c_str(), 0, charset), 1);
        EXPECT_EQ(std::string(out, out.length()), cases[i].escaped) << cases[i].text;
    }
}

// Pages without a charset (or with another than UTF-8): each byte of 128 and
// above is a Latin-1 letter of its own, also where two look like UTF-8.
TEST(HtmlEscape, Latin1Bytes) {
    const Case cases[] = {
        {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
        {"x>y`z", "x&gt;y&#96;z"},
        {"it's", "it&#39;s"},
        {"\xE9", "&#233;"},
        {"\xB4\xDC\xE0\xFF", "&#180;&#220;&#224;&#255;"},
        {"\xA0\xA1\xA3\xA5\xA9", "&#160;&#161;&#163;&#165;&#169;"},
        {"\xA2\xDE\xDD\xDF\x80\xB3", "\xA2\xDE\xDD\xDF\x80\xB3"},
        {"\xC3\xA9\xC3\xA8", "&#195;&#169;&#195;\xA8"},
        {"a\r\nb", "a\nb"},
        {"", ""},
    };
    expectEscapes(cases, std::size(cases), HtmlCharset::Latin1);
}

// Pages sent as UTF-8: a valid sequence goes out whole; every other byte of
// 128 and above follows the Latin-1 table.
TEST(HtmlEscape, Utf8Sequences) {
    const Case cases[] = {
        {"\xC3\xA9t\xC3\xA8 l'<a>", "\xC3\xA9t\xC3\xA8 l&#39;&lt;a&gt;"},
        {"\xC2\xA0\xDF\xBF", "\xC2\xA0\xDF\xBF"},                  // two bytes
        {"\xE2\x82\xAC\xEF\xBF\xBD", "\xE2\x82\xAC\xEF\xBF\xBD"},  // three
        {"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        {"\xE9", "&#233;"},                          // a lone Latin-1 letter
        {"\xC3", "&#195;"},                          // cut at the end
        {"\xC3<", "&#195;&lt;"},                     // cut by ASCII
        {"\xC0\xAF", "&#192;\xAF"},                  // overlong
        {"\xE0\x80\xAF", "&#224;\x80\xAF"},          // overlong
        {"\xED\xA0\x80", "&#237;&#160;\x80"},        // a surrogate
        {"\xF4\x90\x80\x80", "&#244;\x90\x80\x80"},  // above U+10FFFF
        {"\xF5\x80", "&#245;\x80"},                  // no such lead byte
        {"\xA9", "&#169;"},                          // a continuation byte alone
        {"\xE2\x82", "&#226;\x82"},                  // three cut to two
    };
    expectEscapes(cases, std::size(cases), HtmlCharset::Utf8);
}

TEST(HtmlEscape, CharsetOfTheContentType) {
    const struct {
        const char* type;
        HtmlCharset charset;
    } cases[] = {
        {"text/html; charset=utf-8", HtmlCharset::Utf8},
        {"text/html;CHARSET=UTF-8", HtmlCharset::Utf8},
        {"text/html; level=1; charset=\"utf-8\" ", HtmlCharset::Utf8},
        {"text/html; charset=utf8", HtmlCharset::Utf8},
        {"text/html", HtmlCharset::Latin1},
        {"text/html; charset=iso-8859-1", HtmlCharset::Latin1},
        {"text/html; charset=utf-16", HtmlCharset::Latin1},
        {"text/html; x-charset=utf-8", HtmlCharset::Latin1},
        {"text/utf-8", HtmlCharset::Latin1},
        {"", HtmlCharset::Latin1},
        {nullptr, HtmlCharset::Latin1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(htmlCharsetOfContentType(c.type), c.charset) << (c.type ? c.type : "(null)");
}

TEST(HtmlEscape, WrapFlagAddsPre) {
    vxstring out;
    htmlEscapeText(out, "x", 1, HtmlCharset::Latin1);
    EXPECT_STREQ(out, "<PRE>x</PRE>");
    htmlEscapeText(out, nullptr, 0, HtmlCharset::Utf8);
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
    htmlEscapeText(out, text.c_str(), 0, HtmlCharset::Utf8);
    EXPECT_EQ(std::string(out, out.length()), expected);
}

}  // namespace

}  // namespace html_escape_test

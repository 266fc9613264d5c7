// HTML escaping of texts for pages and listings.

#include "server/core/base/html_escape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/utf8_text.h"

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
// 128 and above becomes a numeric reference to the Latin-1 letter of that
// byte, so the page stays valid UTF-8.
TEST(HtmlEscape, Utf8Sequences) {
    const Case cases[] = {
        {"\xC3\xA9t\xC3\xA8 l'<a>", "\xC3\xA9t\xC3\xA8 l&#39;&lt;a&gt;"},
        {"\xC2\xA0\xDF\xBF", "\xC2\xA0\xDF\xBF"},                  // two bytes
        {"\xE2\x82\xAC\xEF\xBF\xBD", "\xE2\x82\xAC\xEF\xBF\xBD"},  // three
        {"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        {"\xE9", "&#233;"},                                    // a lone Latin-1 letter
        {"\xC3", "&#195;"},                                    // cut at the end
        {"\xC3<", "&#195;&lt;"},                               // cut by ASCII
        {"\xC0\xAF", "&#192;&#175;"},                          // overlong
        {"\xE0\x80\xAF", "&#224;&#128;&#175;"},                // overlong
        {"\xED\xA0\x80", "&#237;&#160;&#128;"},                // a surrogate
        {"\xF4\x90\x80\x80", "&#244;&#144;&#128;&#128;"},      // above U+10FFFF
        {"\xF5\x80", "&#245;&#128;"},                          // no such lead byte
        {"\xA9", "&#169;"},                                    // a continuation byte alone
        {"\xE2\x82", "&#226;&#130;"},                          // three cut to two
        {"\xE6\x9D", "&#230;&#157;"},                          // a CJK letter cut
        {"\xE6\x9D\xB1\xE6\x9D", "\xE6\x9D\xB1&#230;&#157;"},  // one whole, one cut
        {"\x80\x9F\xA2\xA4\xA6\xA8\xAA\xB3\xDD\xDE\xDF",
         "&#128;&#159;&#162;&#164;&#166;&#168;&#170;&#179;&#221;&#222;&#223;"},
        {"\xDD!\xC2\xA2", "&#221;!\xC2\xA2"},  // a lead byte with no letter after it
    };
    expectEscapes(cases, std::size(cases), HtmlCharset::Utf8);
}

std::string escaped(const std::string& text, HtmlCharset charset) {
    vxstring out;
    htmlEscapeText(out, text.c_str(), 0, charset);
    return std::string(out, out.length());
}

// The escape as it was before bytes that form no UTF-8 letter were escaped
// on UTF-8 pages: the new one must give the same wherever this one was
// right, every text on a Latin-1 page and every text on a UTF-8 page where
// it let no such byte through raw. `right` says whether it was.
std::string previousEscape(const std::string& text, HtmlCharset charset, bool* right = nullptr) {
    if (right != nullptr)
        *right = true;
    auto inRange = [](unsigned char c, unsigned char low, unsigned char high) {
        return c >= low && c <= high;
    };
    auto sequenceLength = [&](const unsigned char* p) {
        unsigned char lead = p[0];
        if (inRange(lead, 0xC2, 0xDF))
            return inRange(p[1], 0x80, 0xBF) ? 2 : 0;
        if (inRange(lead, 0xE0, 0xEF)) {
            unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
            unsigned char high = lead == 0xED ? 0x9F : 0xBF;
            return inRange(p[1], low, high) && inRange(p[2], 0x80, 0xBF) ? 3 : 0;
        }
        if (inRange(lead, 0xF0, 0xF4)) {
            unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
            unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
            return inRange(p[1], low, high) && inRange(p[2], 0x80, 0xBF) &&
                           inRange(p[3], 0x80, 0xBF)
                       ? 4
                       : 0;
        }
        return 0;
    };
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text.c_str()); *p; ++p) {
        switch (*p) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '`':
                out += "&#96;";
                break;
            case '\r':
                break;
            default:
                if (*p >= 0x80 && charset == HtmlCharset::Utf8) {
                    int length = sequenceLength(p);
                    if (length > 0) {
                        out.append(reinterpret_cast<const char*>(p), length);
                        p += length - 1;
                        break;
                    }
                }
                if ((*p >= 180 && *p <= 220) || *p >= 224 || *p == 160 || *p == 161 || *p == 163 ||
                    *p == 165 || *p == 169) {
                    out += "&#" + std::to_string(*p) + ";";
                } else {
                    out += static_cast<char>(*p);
                    // A raw byte of a UTF-8 page that is no part of a letter.
                    if (*p >= 0x80 && charset == HtmlCharset::Utf8 && right != nullptr)
                        *right = false;
                }
        }
    }
    return out;
}

// Every text of one and two bytes, and texts of a byte or two between
// letters of each length, then random texts weighted toward bytes of 128
// and above: on a UTF-8 page the escape is always valid UTF-8, and it
// equals the previous escape wherever that one was right.
TEST(HtmlEscape, Utf8PagesStayValidAndTheRightEscapesStayAsTheyWere) {
    std::vector<std::string> texts;
    for (int a = 1; a < 256; ++a) {
        texts.push_back(std::string(1, static_cast<char>(a)));
        for (int b = 1; b < 256; ++b)
            texts.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
    for (const char* letter : {"a", "\xC3\xA9", "\xE6\x9D\xB1", "\xF0\x9F\x98\x80"}) {
        for (int a = 0x80; a < 256; ++a) {
            std::string one(1, static_cast<char>(a));
            texts.push_back(letter + one + letter);
            texts.push_back(one + letter);
            texts.push_back(letter + one + "\x80" + letter);
        }
    }
    std::mt19937 draw(20261217);
    for (int i = 0; i < 20000; ++i) {
        std::string text(1 + draw() % 12, ' ');
        for (char& c : text)
            c = static_cast<char>(draw() % 4 == 0 ? 1 + draw() % 127 : 0x80 + draw() % 128);
        texts.push_back(text);
    }
    // Valid UTF-8 texts of whole letters among the characters HTML escapes.
    const char* letters[] = {"a",
                             "<",
                             "'",
                             "&",
                             "\r",
                             "\xC3\xA9",
                             "\xC2\xA0",
                             "\xDF\xBF",
                             "\xE2\x82\xAC",
                             "\xE6\x9D\xB1",
                             "\xEF\xBF\xBD",
                             "\xF0\x9F\x98\x80",
                             "\xF4\x8F\xBF\xBF"};
    for (int i = 0; i < 5000; ++i) {
        std::string text;
        for (int n = 1 + draw() % 10; n > 0; --n)
            text += letters[draw() % std::size(letters)];
        texts.push_back(text);
    }
    size_t keptUtf8 = 0;
    for (const std::string& text : texts) {
        std::string now = escaped(text, HtmlCharset::Utf8);
        ASSERT_TRUE(zarvtest::isValidUtf8(now)) << testing::PrintToString(text);
        bool right = false;
        std::string before = previousEscape(text, HtmlCharset::Utf8, &right);
        if (right) {
            ++keptUtf8;
            ASSERT_EQ(now, before) << testing::PrintToString(text);
        }
        ASSERT_EQ(escaped(text, HtmlCharset::Latin1), previousEscape(text, HtmlCharset::Latin1))
            << testing::PrintToString(text);
    }
    EXPECT_GT(keptUtf8, texts.size() / 10);  // the comparison saw many texts
}

// The check the test above and the form_check fuzz target judge pages by,
// itself: it must refuse every form that is not UTF-8, the lead bytes F8 to
// FF among them (whose low bits alone would make a letter under U+10FFFF),
// or it would pass an escape that let such bytes through.
TEST(HtmlEscape, TheTestsUtf8CheckRefusesWhatIsNoUtf8) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"a\xC2\x80\xDF\xBF", true},
        {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80", true},
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true},
        {"\x80", false},
        {"\xC2", false},              // cut
        {"\xE2\x82", false},          // cut
        {"\xC2!", false},             // no continuation
        {"\xC0\x80", false},          // overlong
        {"\xE0\x9F\xBF", false},      // overlong
        {"\xF0\x8F\xBF\xBF", false},  // overlong
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},  // no such lead byte
        {"\xF8\x90\x80\x80", false},  // no such lead byte
        {"\xFC\x84\x80\x80", false},  // no such lead byte
        {"\xFF\x80\x80\x80", false},  // no such lead byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(zarvtest::isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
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

// The HTML escapes of a request follow the charset its page was given: on a
// page sent as UTF-8 a letter of several bytes goes out as it stands and a
// byte that is no part of one becomes a reference to its Latin-1 letter; on
// any other page the bytes of 128 and above follow the Latin-1 table; on
// both the single quote is escaped, so a value cannot close a single-quoted
// attribute.

#include <gtest/gtest.h>

#include <string>

#include "server/core/settings/log_settings.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/test_waits.h"

namespace html_charset_test {

namespace {

using runtime_kit::SiteRuntimeTest;
using zarvtest::contains;

class HtmlCharsetTest : public SiteRuntimeTest {};

TEST_F(HtmlCharsetTest, EditFormatFollowsTheContentTypeThePageSet) {
    const char* const kUtf8 = "<kelcontent type=\"text/html; charset=utf-8\">";
    const struct {
        const char* name;
        std::string head;  // the tags that set the page's type
        std::string value;
        std::string shown;
    } cases[] = {
        {"Latin-1 letters", "", "\xE8 l'\xE9t\xE9", "&#232; l&#39;&#233;t&#233;"},
        {"Latin-1 page keeps its byte table", "", "\xA0\xA2\xDE\xE9\xC3\xA9",
         "&#160;\xA2\xDE&#233;&#195;&#169;"},
        {"UTF-8 page", kUtf8, "\xC3\xA8 l'\xC3\xA9t\xC3\xA9 <b>",
         "\xC3\xA8 l&#39;\xC3\xA9t\xC3\xA9 &lt;b&gt;"},
        {"UTF-8 in any case", "<kelcontent type=\"text/html;Charset=UTF-8\">",
         "\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"bytes that are no UTF-8 on a UTF-8 page", kUtf8, "\xE9t\xC3 \xED\xA0\x80\xC0\xAF",
         "&#233;t&#195; &#237;&#160;&#128;&#192;&#175;"},
        {"lone bytes and a cut letter on a UTF-8 page", kUtf8, "\x80\x9F\xA2\xB3\xDD \xE6\x9D",
         "&#128;&#159;&#162;&#179;&#221; &#230;&#157;"},
        {"the type set last counts",
         std::string(kUtf8) + "<kelcontent type=\"text/html; charset=iso-8859-1\">", "\xC3\xA9",
         "&#195;&#169;"},
        {"a Content-Type header",
         "<kelheader name=\"Content-Type\" value=\"text/html; charset=utf-8\">", "\xC3\xA9'",
         "\xC3\xA9&#39;"},
    };
    for (const auto& c : cases) {
        writeSiteFile("page.kls", c.head + "<kelset v=\"" + c.value +
                                      "\"><kelprint><input VALUE='#HTMLEditFormat(v)#'> "
                                      "#HTMLCodeFormat(v)#</kelprint>");
        std::string page = request("/page.kls");
        EXPECT_TRUE(contains(page, "<input VALUE='" + c.shown + "'> <PRE>" + c.shown + "</PRE>"))
            << c.name << ": " << page;
    }
}

// The error page's fields and the listing of a script that does not compile
// are escaped as the page that shows them.
TEST_F(HtmlCharsetTest, ErrorPagesAndListingsFollowThePage) {
    useWritableFolder("/temp");  // where listings go
    logSettings.EchoCheckScript = 1;
    writeSiteFile("bad.kls", "\xC3\xA9'\n<kelset x = #Len(#>\n");
    const struct {
        const char* name;
        std::string head;
        std::string letter;  // "é" (UTF-8 bytes) as the page shows it
    } pages[] = {
        {"Latin-1 page", "", "&#195;&#169;"},
        {"UTF-8 page", "<kelcontent type=\"text/html; charset=utf-8\">", "\xC3\xA9"},
    };
    for (const auto& p : pages) {
        writeSiteFile("page.kls", p.head + "<kelinclude template=\"n\xC3\xA9.kls\">");
        std::string page = request("/page.kls");
        EXPECT_EQ(errorField(*context_, "ERRORCODE"), "10220") << p.name;
        EXPECT_TRUE(contains(page, "in Script File " + site_ + "/n" + p.letter + ".kls"))
            << p.name << ": " << page;

        writeSiteFile("page.kls", p.head + "<kelinclude template=\"bad.kls\">");
        page = request("/page.kls");
        EXPECT_TRUE(contains(page, "<PRE>" + p.letter + "&#39;\n&lt;kelset x = #Len(#&gt;\n</PRE>"))
            << p.name << ": " << page;
    }
}

}  // namespace

}  // namespace html_charset_test

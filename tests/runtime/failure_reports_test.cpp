// Which failures of a page are shown and logged, run as whole requests in
// process with the shipped message file: every error page names the
// statement that raised its error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/core/base/log.h"
#include "server/core/settings/script_settings.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/test_waits.h"

namespace failure_reports_test {

namespace {

using runtime_kit::SiteRuntimeTest;
using zarvtest::contains;

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class FailureReports : public SiteRuntimeTest {
protected:
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        setLogLevel(3);
    }
    std::string page(const std::string& text) {
        writeSiteFile("page.kls", text);
        return request("/page.kls");
    }
};

// Each error page, and the ERROR structure an error template would read,
// names the line and tag of its own error, not those of an earlier error
// of the request (caught or shown).
TEST_F(FailureReports, EachErrorNamesTheStatementThatRaisedIt) {
    const struct {
        const char* name;
        int throwErrors;  // [Admin] ThrowExceptionForZarvError
        const char* script;
        std::vector<const char*> occurred;  // on the page once each, in this order
        const char* line;                   // ERROR.LINENO afterwards
        const char* tag;                    // ERROR.TAGNAME afterwards
    } cases[] = {
        {"two error pages", 0, "<kelprint>[A #nosuch#]</kelprint>\n\n\n<kelset b = #1/0#>",
         {"Occurred in  around line(1)", "Occurred in KelSet around line(4)"}, "4", "KelSet"},
        {"a caught error, then an uncaught one", 1,
         "<kelTry><kelset a = #nosuch#><kelCatch Type=\"System\">caught</kelCatch></kelTry>\n"
         "between\n<kelset b = #1/0#>",
         {"Occurred in KelSet around line(3)"}, "3", "KelSet"},
        {"an error in a loop after one before it", 0,
         "<kelprint>#nosuch#</kelprint>\n<kelfor i = 1 TO 2>\n<kelif #i / 0#>x</kelif></kelfor>",
         {"Occurred in  around line(1)", "Occurred in KelIf around line(3)"}, "3", "KelIf"},
    };
    for (const auto& c : cases) {
        scriptSettings.ThrowExceptionForZarvError = c.throwErrors;
        std::string out = page(c.script);
        EXPECT_EQ(countOf(out, "Occurred in "), c.occurred.size()) << c.name << "\n" << out;
        size_t last = 0;
        for (const char* occurred : c.occurred) {
            EXPECT_EQ(countOf(out, occurred), 1u) << c.name << ": " << occurred << "\n" << out;
            EXPECT_LE(last, out.find(occurred)) << c.name << ": " << occurred << " out of order";
            last = out.find(occurred);
        }
        EXPECT_EQ(errorField(*context_, "LINENO"), c.line) << c.name;
        EXPECT_EQ(errorField(*context_, "TAGNAME"), c.tag) << c.name;
    }
}

}  // namespace

}  // namespace failure_reports_test

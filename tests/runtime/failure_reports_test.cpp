// Which failures of a page are shown and logged, run as whole requests in
// process with the shipped message file: every error page names the
// statement that raised its error, a variable a loop misses in every round
// is reported once, and a lookup that kelvarexistcheck Off makes quiet ends
// the statement around it without a report of that statement's own.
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
using zarvtest::countOf;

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

// Under kelvarexistcheck Off a lookup that fails stops the request quietly,
// whatever statement it is part of: the statement adds no report of its own.
// A quiet lookup that only probes (ParameterExists) stops nothing, and the
// statement around it still reports its own failure.
TEST_F(FailureReports, AQuietLookupEndsItsStatementWithoutAReport) {
    const struct {
        const char* name;
        const char* script;
        const char* error;  // the one error page, or "" for none
    } cases[] = {
        {"kelset target", "<kelset #s.a[nosuchIdx].b# = 1>", ""},
        {"kelfor counter", "<kelfor #s.a[nosuchIdx].b# = 1 TO 2>in the loop</kelfor>", ""},
        {"array built-in's path", "<kelset n = #ArraySum(s[nosuchIdx].list)#>", ""},
        {"array built-in's array", "<kelset n = #ArraySum(nosuch)#>", ""},
        {"a probe inside a failing kelset", "<kelset #url.x# = #ParameterExists(nosuch)#>",
         "10811"},
    };
    for (const auto& c : cases) {
        std::string out = page(std::string("<kelvarexistcheck Off>") + c.script + "\nafter");
        if (*c.error == '\0') {
            EXPECT_FALSE(contains(out, "Error Code = ")) << c.name << "\n" << out;
        } else {
            EXPECT_EQ(countOf(out, "Error Code = "), 1u) << c.name << "\n" << out;
            EXPECT_TRUE(contains(out, std::string("Error Code = ") + c.error + ": "))
                << c.name << "\n" << out;
        }
        EXPECT_FALSE(contains(out, "after")) << c.name << "\n" << out;
        EXPECT_FALSE(contains(out, "in the loop")) << c.name << "\n" << out;
    }
    EXPECT_FALSE(contains(logText(), "undefined variable")) << logText();
}

// With runtime errors thrown, a variable missing in every round is still
// thrown in every round (each round's kelCatch runs) and logged once.
TEST_F(FailureReports, AThrownRepeatStillReachesItsCatch) {
    scriptSettings.ThrowExceptionForZarvError = 1;
    std::string out = page(
        "<kelfor i = 1 TO 3><kelTry><kelprint>#nosuch#</kelprint><kelCatch Type=\"System\">"
        "<kelprint>[#i#]</kelprint></kelCatch>"
        "</kelTry></kelfor>after");
    EXPECT_TRUE(contains(out, "[1][2][3]after")) << out;
    EXPECT_EQ(countOf(logText(), "undefined variable nosuch\n"), 1u) << logText();
}

}  // namespace

}  // namespace failure_reports_test

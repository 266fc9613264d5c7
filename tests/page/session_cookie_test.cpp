// The session parameters of a request and the cookie expiry reader, in
// process: what the redirect, form and cookie tags build on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "server/runtime/session_params.h"
#include "server/executors/cookie_exec.h"
#include "tests/runtime/runtime_kit.h"

namespace session_cookie_test {

namespace {

using runtime_kit::RuntimeTest;

// Runs on a bare RuntimeTest; each test builds its own root context with newRoot.
class SessionParams : public RuntimeTest {};

TEST_F(SessionParams, OneEntryPerNameTheLastPassByWins) {
    auto context = newRoot();
    // Each call that adds or updates an entry returns 1.
    ASSERT_EQ(addSessionParam(context.get(), context->sessionParams, "x", "url"), 1);
    ASSERT_EQ(addSessionParam(context.get(), context->sessionParams, "Y", "url"), 1);
    ASSERT_EQ(addSessionParam(context.get(), context->sessionParams, "X", "form"), 1);
    // "x" and "X" count as the same name. The first spelling is kept, and the later passBy,
    // "form", replaces "url".
    ASSERT_EQ(context->sessionParams->size(), 2u);
    EXPECT_STREQ(static_cast<const char*>(context->sessionParams->front().name), "x");
    EXPECT_STREQ(static_cast<const char*>(context->sessionParams->front().passBy), "form");
}

TEST_F(SessionParams, RenderingEncodesFiltersAndSkipsUndefinedNames) {
    auto context = newRoot();
    CScriptValue value;
    value.setString("a b&c");
    ASSERT_TRUE(assignVariableByName(context.get(), "x", value));
    value.setString("2");
    ASSERT_TRUE(assignVariableByName(context.get(), "y", value));
    // The passBy values are spelled in mixed case ("Form", "Url", "URL"), and the results below
    // treat "Url" and "URL" alike.
    addSessionParam(context.get(), context->sessionParams, "x", "Form");
    addSessionParam(context.get(), context->sessionParams, "nosuch", "Url");
    addSessionParam(context.get(), context->sessionParams, "y", "URL");

    vxstring text;
    // With 0 every defined name is written, encoded: "a b&c" becomes "a%20b%26c". With 1, x, which
    // is passed by Form, is left out. nosuch has no variable and is skipped in both cases.
    ASSERT_EQ(buildSessionUrlString(context.get(), 0, text), 1);
    EXPECT_STREQ(static_cast<const char*>(text), "x=a%20b%26c&y=2");
    ASSERT_EQ(buildSessionUrlString(context.get(), 1, text), 1);
    EXPECT_STREQ(static_cast<const char*>(text), "y=2");
    // The skipped name leaves no error, no stop mark and the page's own
    // quiet-lookup setting behind.
    EXPECT_EQ(context->stopRequested, 0);
    EXPECT_EQ(context->quietLookups, 0);
    EXPECT_EQ(errorField(*context, "ERRORCODE"), "<absent>");
    // The flag is set to 1 before the call, to check that rendering puts a value of 1 back as well
    // as a value of 0.
    context->quietLookups = 1;
    buildSessionUrlString(context.get(), 0, text);
    EXPECT_EQ(context->quietLookups, 1);

    vxstring url = "page.kls";
    // The parameters are joined with "?" when the URL has no query yet, and with "&" after an
    // existing query.
    appendSessionParamsToUrl(context.get(), 1, url);
    EXPECT_STREQ(static_cast<const char*>(url), "page.kls?y=2");
    url = "page.kls?a=1";
    appendSessionParamsToUrl(context.get(), 1, url);
    EXPECT_STREQ(static_cast<const char*>(url), "page.kls?a=1&y=2");
}

TEST_F(SessionParams, SessionIdJoinsFromTheRequestOrTheLocalVariable) {
    auto context = newRoot();
    // When the request brings no session id and there is no local one, the list stays null.
    addSessionIdParam(context.get(), 0);
    EXPECT_EQ(context->sessionParams, nullptr) << "no session id, nothing added";

    CScriptValue id;
    id.setString("local-id");
    ASSERT_TRUE(assignVariableByName(context.get(), "ZVSESSIONID", id));
    // The id comes from the local ZVSESSIONID variable; with flag 1 it is added as a Form
    // parameter.
    addSessionIdParam(context.get(), 1);
    ASSERT_NE(context->sessionParams, nullptr);
    EXPECT_STREQ(static_cast<const char*>(context->sessionParams->front().passBy), "Form");

    auto fromRequest = newRoot();
    // The session id is placed in output->cookies, the map addSessionIdParam reads it from.
    fromRequest->output->cookies[vxstring("ZVSESSIONID")] = "s9";
    addSessionIdParam(fromRequest.get(), 0);
    vxstring text;
    // The id added with flag 0 is still written when the string is built with flag 1, so it was
    // not added as a Form parameter.
    buildSessionUrlString(fromRequest.get(), 1, text);
    EXPECT_STREQ(static_cast<const char*>(text), "ZVSESSIONID=s9");
}

class CookieExpires : public RuntimeTest {
protected:
    // The base SetUp runs first and the base TearDown last, so the runtime lives for the whole
    // time TZ is set to UTC.
    void SetUp() override {
        RuntimeTest::SetUp();
        const char* old = getenv("TZ");
        if (old != nullptr)
            oldTz_ = old;
        hadTz_ = old != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        RuntimeTest::TearDown();
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
};

// A state of 1 is a future expiry, -1 a past one, and 0 a refusal that leaves the text unchanged.
// An accepted value is rewritten in place as a cookie date.
TEST_F(CookieExpires, StatesAndDates) {
    auto context = newRoot();
    struct Case {
        const char* text;
        int state;
        const char* date;  // the cookie date, or a part of it; null: text unchanged
    } cases[] = {
        // A date alone; the time of day is the current one.
        {"12/31/2030", 1, "Tuesday, 31 Dec 2030 "},
        // A date with a time is no date for an expiry.
        {"12/31/2030 10:00:00", 0, nullptr},
        {"2000-01-01", -1, "Saturday, 01 Jan 2000 "},
        {"Never", 1, " 2035 "},
        {"nEvEr", 1, " 2035 "},
        {"now", -1, " GMT"},
        {"30", 1, " GMT"},
        {"1.5", 1, " GMT"},
        {"soon", 0, nullptr},
        {"13/45/2000", 0, nullptr},
    };
    // Refused cases must leave the text exactly as it was. Accepted cases only need to contain the
    // expected part, since the time of day changes from run to run.
    for (const Case& c : cases) {
        vxstring text = c.text;
        EXPECT_EQ(parseCookieExpires(context.get(), text), c.state) << c.text;
        if (c.date == nullptr) {
            EXPECT_STREQ(static_cast<const char*>(text), c.text);
        } else {
            EXPECT_NE(std::string(text).find(c.date), std::string::npos) << c.text << ": " << text;
        }
    }
}

TEST_F(CookieExpires, DaysCountFromTodayAndNowIsAYearBack) {
    auto context = newRoot();
    time_t now = time(nullptr);
    struct tm utc = {};
    char expected[32];

    vxstring text = "30";
    ASSERT_EQ(parseCookieExpires(context.get(), text), 1);
    // now is read before the call, and the expected day is that moment plus 30 * 86400 seconds,
    // formatted like cookieDay in the other file.
    time_t later = now + 30 * 86400;
    gmtime_r(&later, &utc);
    strftime(expected, sizeof expected, ", %d %b %Y ", &utc);
    EXPECT_NE(std::string(text).find(expected), std::string::npos) << text;

    text = "Now";
    ASSERT_EQ(parseCookieExpires(context.get(), text), -1);
    gmtime_r(&now, &utc);
    strftime(expected, sizeof expected, " %b ", &utc);
    EXPECT_NE(std::string(text).find(expected), std::string::npos) << text;
    // tm_year counts from 1900, so this is the current UTC year minus one, as "Now" should
    // produce.
    EXPECT_NE(std::string(text).find(std::to_string(utc.tm_year + 1900 - 1)), std::string::npos)
        << text;
}

}  // namespace

}  // namespace session_cookie_test

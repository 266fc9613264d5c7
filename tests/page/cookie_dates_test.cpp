// The cookie date and the time-span reader that kelcookie, kelClient and
// kelSchedule share.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "server/executors/cookie_exec.h"

namespace cookie_dates_test {

namespace {

// The fixture sets the process time zone to UTC for each test, so the calendar work behind
// formatCookieDate is read in UTC. TearDown then puts back the earlier TZ, or removes it if there
// was none.
class CookieDates : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = getenv("TZ");
        // Records whether TZ existed, so that TearDown removes the variable instead of setting it.
        hadTz_ = old != nullptr;
        if (hadTz_)
            oldTz_ = old;
        setenv("TZ", "UTC", 1);
        // tzset makes the C library read TZ again; without it the library could keep using the
        // zone it had already loaded.
        tzset();
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(CookieDates, WritesLongWeekdayBlanksAndGmt) {
    struct Case {
        int y, mo, d, h, mi, s;
        const char* text;
    } cases[] = {
        {2010, 12, 31, 22, 59, 59, "Friday, 31 Dec 2010 22:59:59 GMT"},
        {2004, 1, 5, 0, 0, 0, "Monday, 05 Jan 2004 00:00:00 GMT"},
        // Fields out of range are normalised like the calendar does.
        {2010, 12, 32, 0, 0, 0, "Saturday, 01 Jan 2011 00:00:00 GMT"},
        // Years past 2035 are written as 2035.
        {2099, 6, 1, 12, 0, 0, "Friday, 01 Jun 2035 12:00:00 GMT"},
    };
    for (const Case& c : cases) {
        vxstring out;
        // formatCookieDate returns 1 when it writes the date, and is called here with no context.
        ASSERT_EQ(formatCookieDate(nullptr, c.y, c.mo, c.d, c.h, c.mi, c.s, out), 1) << c.text;
        EXPECT_STREQ(static_cast<const char*>(out), c.text);
    }
}

TEST_F(CookieDates, RefusesYearsBefore1900) {
    vxstring out = "kept";
    // A refused year returns 0 and leaves the output string as it was, so "kept" survives.
    EXPECT_EQ(formatCookieDate(nullptr, 1899, 12, 31, 0, 0, 0, out), 0);
    EXPECT_STREQ(static_cast<const char*>(out), "kept");
}

// Parts are read from the right as seconds, minutes, hours and days: "1,30" is 1*60+30 = 90. In
// "2x,5" the trailing x is ignored, giving 2*60+5 = 125. Text with no digits gives 0 and still
// succeeds.
TEST(TimeSpan, CountsFromTheRightmostPartAsSeconds) {
    struct Case {
        const char* text;
        long seconds;
    } cases[] = {
        {"90", 90},
        {"1,30", 90},
        {"1,0,0", 3600},
        {"1,0,0,0", 86400},
        {"0,30,0", 1800},
        {"", 0},
        {"abc", 0},
        {"2x,5", 125},
        {"-1", -1},
        // Absurd sizes saturate rather than wrap around.
        {"99999999999999999999,0,0,0", LONG_MAX},
    };
    for (const Case& c : cases) {
        // The value -7 shows that every case overwrites the result, including the ones that yield
        // 0.
        long seconds = -7;
        ASSERT_EQ(parseTimeSpan(nullptr, c.text, seconds), 1) << c.text;
        EXPECT_EQ(seconds, c.seconds) << c.text;
    }
}

TEST(TimeSpan, RefusesFourCommasAndLeavesTheResult) {
    long seconds = 42;
    EXPECT_EQ(parseTimeSpan(nullptr, "1,2,3,4,5", seconds), 0);
    // A fifth part is refused whatever the parts hold, even when they are all empty; after both
    // refusals seconds still holds 42.
    EXPECT_EQ(parseTimeSpan(nullptr, ",,,,", seconds), 0);
    EXPECT_EQ(seconds, 42);
}

}  // namespace

}  // namespace cookie_dates_test

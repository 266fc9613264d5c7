// The date and time normal form, its checks and fields, and display masks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/runtime/date_text.h"
#include "tests/builtins/date_test_helpers.h"

namespace date_text_test {

namespace {

using datetest::caseLabel;
using datetest::errorField;

// Rows that give no year expect the current local year as decimal text, read once when the tables
// are built, e.g. "1/5" is expected as "01/05/" followed by this year.
std::string thisYear() {
    return std::to_string(datetest::localYear());
}

// ------------------------------------------------------------ normal form

struct NormalRow {
    // The input handed to normalizeDateTime; a plain C string so rows can be written as literals.
    const char* text;
    // A std::string rather than a pointer so that rows can append thisYear() at run time.
    std::string normal;
    // The kind normalizeDateTime must return: as the three tables use it, 1 for a time, 2 for a
    // date, 3 for a date followed by a time.
    int kind;
};

class NormalForm : public ::testing::TestWithParam<NormalRow> {};

// On success the call returns the kind and fills out, and it must leave both ERROR.DATE and
// ERROR.ERRORCODE unset; only the failing rows below set them.
TEST_P(NormalForm, GivesTheNormalFormAndKind) {
    const NormalRow& row = GetParam();
    CScriptContext context;
    vxstring out;
    EXPECT_EQ(normalizeDateTime(&context, row.text, out), row.kind);
    EXPECT_EQ(std::string(out), row.normal);
    EXPECT_EQ(errorField(context, "DATE"), "<absent>");
    EXPECT_EQ(errorField(context, "ERRORCODE"), "<absent>");
}

// Dates come out as mm/dd/yyyy. A first field over 12 is taken as the day ("13/1/2004" gives
// 01/13/2004). Two-digit years 00 to 49 widen to 20xx and 50 to 99 to 19xx. A three-digit year is
// kept and padded ("100" gives 0100). A missing day becomes 01, a missing year becomes this year,
// and text after a complete date is dropped.
INSTANTIATE_TEST_SUITE_P(
    Dates, NormalForm,
    ::testing::Values(
        NormalRow{"January 5, 2004", "01/05/2004", 2}, NormalRow{"Jan. 5 2004", "01/05/2004", 2},
        NormalRow{"5/1/2004", "05/01/2004", 2}, NormalRow{"5/1/04", "05/01/2004", 2},
        NormalRow{"13/1/2004", "01/13/2004", 2}, NormalRow{"2004-01-05", "01/05/2004", 2},
        NormalRow{"Monday, January 5, 2004", "01/05/2004", 2},
        NormalRow{"5 January, 2004", "01/05/2004", 2}, NormalRow{"2004 Jan 5", "01/05/2004", 2},
        NormalRow{"1/2/03", "01/02/2003", 2}, NormalRow{"1/2/49", "01/02/2049", 2},
        NormalRow{"1/2/50", "01/02/1950", 2}, NormalRow{"1/2/100", "01/02/0100", 2},
        NormalRow{"2/29/2004", "02/29/2004", 2}, NormalRow{"2/29/00", "02/29/2000", 2},
        NormalRow{"January 2004", "01/01/2004", 2}, NormalRow{"2004/12", "12/01/2004", 2},
        NormalRow{"5 January", "01/05/" + thisYear(), 2},
        NormalRow{"1/5", "01/05/" + thisYear(), 2},
        NormalRow{"1/5/2004 and more", "01/05/2004", 2}),
    [](const ::testing::TestParamInfo<NormalRow>& info) { return caseLabel(info.param.text); });

// Times come out as hh:mm:ss with the marker appended as written, the hour turned to 24-hour form:
// "1:05 PM" gives 13, "12:30 AM" gives 00. A fourth field is padded to two digits after a dot:
// "10:30:15.5" becomes 10:30:15.05, while 123 stays 123.
INSTANTIATE_TEST_SUITE_P(
    Times, NormalForm,
    ::testing::Values(
        NormalRow{"10:30", "10:30:00", 1}, NormalRow{"10:30 PM", "22:30:00PM", 1},
        NormalRow{"10:30pm", "22:30:00pm", 1}, NormalRow{"10.30", "10:30:00", 1},
        NormalRow{"10.30.15", "10:30:15", 1}, NormalRow{"10:30:15.5", "10:30:15.05", 1},
        NormalRow{"10:30:15:123", "10:30:15.123", 1}, NormalRow{"23:59:59", "23:59:59", 1},
        NormalRow{"0:00", "00:00:00", 1},
        // Noon and midnight as people write them.
        NormalRow{"12:30 PM", "12:30:00PM", 1}, NormalRow{"12:30 AM", "00:30:00AM", 1},
        NormalRow{"12:00 p.m.", "12:00:00pm", 1}, NormalRow{"11:59 AM", "11:59:00AM", 1},
        NormalRow{"1:05 PM", "13:05:00PM", 1}, NormalRow{"12:15", "12:15:00", 1},
        // After the seconds a marker is read but not written.
        NormalRow{"10:30:15 PM", "22:30:15", 1},
        // A seconds value that is no integer is passed over.
        NormalRow{"10:30:xx", "10:30", 1},
        // Zone designators are checked, not written.
        NormalRow{"10:30:15Z", "10:30:15", 1}, NormalRow{"10:30:15+05:00", "10:30:15", 1},
        NormalRow{"10:30:15 -0500", "10:30:15", 1}, NormalRow{"10:30:15+5", "10:30:15", 1}),
    [](const ::testing::TestParamInfo<NormalRow>& info) { return caseLabel(info.param.text); });

// Date and time are joined by one space in the normal form, even when the input separates them
// with a tab.
INSTANTIATE_TEST_SUITE_P(
    DatesWithTimes, NormalForm,
    ::testing::Values(NormalRow{"2004-01-05 10:30 PM", "01/05/2004 22:30:00PM", 3},
                      NormalRow{"12/31/2004 23:00", "12/31/2004 23:00:00", 3},
                      NormalRow{"Monday, January 5, 2004\t10:30:15", "01/05/2004 10:30:15", 3}),
    [](const ::testing::TestParamInfo<NormalRow>& info) { return caseLabel(info.param.text); });

// Texts that are no date or time: 10310 with ERROR.DATE holding the text.
class NotADate : public ::testing::TestWithParam<const char*> {};

// A refused text returns 0, leaves out exactly as it was, and records the input itself in
// ERROR.DATE with ERRORCODE 10310.
TEST_P(NotADate, RaisesWithTheTextInErrorDate) {
    CScriptContext context;
    vxstring out("unchanged");
    EXPECT_EQ(normalizeDateTime(&context, GetParam(), out), 0);
    EXPECT_EQ(std::string(out), "unchanged");
    EXPECT_EQ(errorField(context, "DATE"), GetParam());
    EXPECT_EQ(errorField(context, "ERRORCODE"), "10310");
}

// The rows cover impossible calendar days, hours and minutes out of range, an hour with only a
// marker, dotted dates, misplaced or repeated names, unknown zones, over-long offsets, an
// over-long digit run, and empty input.
INSTANTIATE_TEST_SUITE_P(
    Rows, NotADate,
    ::testing::Values("2/30/2004", "2/29/1900", "25:00", "10 PM", "10 p.m.", "1.2.2004",
                      "Monday 5 January 2004", "Monday, Tuesday, 5 January 2004",
                      "January February 5", "13/13/2004", "1/2/-5", "10:60", "10:30:60", "10",
                      "13:00 PM", "1.5.2004 10.30", "10:30:15 EST", "10:30:15+12345", "10:30 x",
                      "hello", "", "5", "1/", "99999999999999999999/1/2004", "1/5/2004 25:00",
                      "1/5/2004 10 PM:"),
    [](const ::testing::TestParamInfo<const char*>& info) { return caseLabel(info.param); });

// These texts fail in dot replacement, before any parsing, and unlike the NotADate rows they must
// leave ERROR.DATE and ERRORCODE unset.
TEST(NormalFormDots, ADotThatCannotBePlacedFailsWithoutRaising) {
    for (const char* text : {"x.5", "5 x. 2004", "10:30 h."}) {
        CScriptContext context;
        vxstring out;
        EXPECT_EQ(normalizeDateTime(&context, text, out), 0) << text;
        EXPECT_EQ(errorField(context, "DATE"), "<absent>") << text;
        EXPECT_EQ(errorField(context, "ERRORCODE"), "<absent>") << text;
    }
}

// As the rows show, a dot between or before digits becomes a colon, and a dot after letters is
// dropped. A dot after a letter and before a digit, or after a space, makes the whole replacement
// fail.
TEST(NormalFormDots, ReplacementRules) {
    const struct {
        const char* text;
        const char* replaced;  // null: the replacement fails
    } rows[] = {{"10.30", "10:30"},
                {"Jan. 5", "Jan 5"},
                {"Sept. 5", "Sept 5"},
                {"10 p.m.", "10 pm"},
                {".5", ":5"},
                {"x.5", nullptr},
                {"5 .", nullptr},
                {"a.m.", "am"},
                {"1.2.2004", "1:2:2004"},
                {"", ""}};
    // The vxstring is rewritten in place; its content is compared only when replacement succeeds,
    // because the rows promise nothing about the text after a failure.
    for (const auto& row : rows) {
        vxstring text(row.text);
        const int ok = replaceDateDots(text);
        EXPECT_EQ(ok, row.replaced ? 1 : 0) << row.text;
        if (row.replaced) {
            EXPECT_EQ(std::string(text), row.replaced) << row.text;
        }
    }
}

// Dots in the input are replaced on a copy: the caller's buffer must still read "10.30", while the
// result shows the colon form. A null context is accepted here.
TEST(NormalForm, CallerTextIsNotChanged) {
    char text[] = "10.30";
    vxstring out;
    EXPECT_EQ(normalizeDateTime(nullptr, text, out), 1);
    EXPECT_STREQ(text, "10.30");
    EXPECT_EQ(std::string(out), "10:30:00");
}

// Without a context there is no ERROR to fill, so a refused date and a null text both just return
// 0.
TEST(NormalForm, NullContextRaisesNothingAndFails) {
    vxstring out;
    EXPECT_EQ(normalizeDateTime(nullptr, "2/30/2004", out), 0);
    EXPECT_EQ(normalizeDateTime(nullptr, nullptr, out), 0);
}

// Texts of three digit runs joined by "/" or "-" are read in place; the
// same text after a space goes through the lexer. Both must give the same
// kind and normal form for every such text, date or not.
TEST(NormalForm, DigitDatesReadInPlaceAsThroughTheLexer) {
    // The runs sit on the edges the parser decides on: 12 and 13 for the day-month swap, 29 to 32
    // for month lengths, 49 and 50 for the year pivot, three and four digits, 10000 above the year
    // limit, and leading zeros.
    const char* const runs[] = {"0",    "1",    "2",    "01",   "12",    "13",        "29",
                                "30",   "31",   "32",   "49",   "50",    "99",        "100",
                                "0100", "1951", "2004", "9999", "10000", "000000012", "1234567890"};
    const char* const separators[] = {"/", "-"};
    int dates = 0;
    // 21 runs in each of three positions with two separators in each of two places give 21 × 21 ×
    // 21 × 4 = 37044 texts.
    for (const char* first : runs) {
        for (const char* second : runs) {
            for (const char* third : runs) {
                for (const char* a : separators) {
                    for (const char* b : separators) {
                        const std::string text = std::string(first) + a + second + b + third;
                        vxstring inPlace, lexed;
                        const int kind = normalizeDateTime(nullptr, text.c_str(), inPlace);
                        // ASSERT rather than EXPECT ends the sweep at the first text where the two
                        // paths disagree, instead of reporting every later case.
                        ASSERT_EQ(kind, normalizeDateTime(nullptr, (" " + text).c_str(), lexed))
                            << text;
                        ASSERT_EQ(std::string(inPlace), std::string(lexed)) << text;
                        // Only results of DATE_KIND_DATE are counted, so the check below shows
                        // that the sweep produced real dates as well as refusals.
                        dates += kind == DATE_KIND_DATE;
                    }
                }
            }
        }
    }
    EXPECT_GT(dates, 1000);  // the sweep met the road, not only refusals
}

// ----------------------------------------------------------------- checks

TEST(DateChecks, IsValidDate) {
    const struct {
        const char* text;
        int valid;
    } rows[] = {{"1/5/2004", 1},
                {"January 5, 2004", 1},
                {"2/29/2004", 1},
                {"2/30/2004", 0},
                {"2/29/1900", 0},
                {"13/1/2004", 1},
                {"2004-01-05", 1},
                {"1/5", 1},
                // No weekday name in front.
                {"Monday, January 5, 2004", 0},
                // After a third value that follows a separator only white space.
                {"1/5/2004 \t\r\n", 1},
                {"1/5/2004 x", 0},
                {"1/5/2004 10:30", 0},
                // A third value without separator: what follows is not read.
                {"Jan 5 2004 x", 1},
                {"", 0},
                {"x", 0}};
    for (const auto& row : rows) {
        // The C-string check and the vxstring check must agree on every row.
        EXPECT_EQ(isValidDate(nullptr, row.text), row.valid) << row.text;
        EXPECT_EQ(isValidDateString(nullptr, vxstring(row.text)), row.valid) << row.text;
    }
    // A null text is refused without a context to raise into.
    EXPECT_EQ(isValidDate(nullptr, nullptr), 0);
}

// Unlike normalizeDateTime, which accepts "10:30:15Z" and "+05:00", this check refuses zone
// designators. A seconds field that is not a number, such as "xx", still passes.
TEST(DateChecks, IsValidTimeText) {
    const struct {
        const char* text;
        int valid;
    } rows[] = {{"10:30 PM", 1},
                {"10:30", 1},
                {"10:30:15", 1},
                {"10:30:15:5", 1},
                {"10:30:15 AM", 1},
                {"10:30:xx", 1},
                {"12:30 PM", 1},
                {"12:30 AM", 1},
                {"10", 0},
                {"10 PM", 0},
                {"25:00", 0},
                {"13:00 PM", 0},
                {"10:60", 0},
                {"10:30:60", 0},
                {"10:30 x", 0},
                // Zone designators are refused by the check.
                {"10:30:15Z", 0},
                {"10:30:15+05:00", 0},
                {"10:30:15 x", 0},
                {"", 0}};
    for (const auto& row : rows)
        EXPECT_EQ(isValidTimeText(nullptr, row.text), row.valid) << row.text;
}

// Months are valid from 1 to 12 and years from 0 to 9999, both bounds inclusive.
TEST(DateChecks, NumberRules) {
    EXPECT_EQ(isValidMonthNumber(0), 0);
    EXPECT_EQ(isValidMonthNumber(1), 1);
    EXPECT_EQ(isValidMonthNumber(12), 1);
    EXPECT_EQ(isValidMonthNumber(13), 0);
    EXPECT_EQ(isValidYearNumber(-1), 0);
    EXPECT_EQ(isValidYearNumber(0), 1);
    EXPECT_EQ(isValidYearNumber(9999), 1);
    EXPECT_EQ(isValidYearNumber(10000), 0);
    // Days of February follow the widened year: 00 is 2000, a leap year.
    EXPECT_EQ(isValidDayOfMonth(0, 2, 29), 1);
    EXPECT_EQ(isValidDayOfMonth(1900, 2, 29), 0);
    // 99 widens to 1999, which is no leap year, so February 29 is refused.
    EXPECT_EQ(isValidDayOfMonth(99, 2, 29), 0);
    EXPECT_EQ(isValidDayOfMonth(2004, 4, 31), 0);
    EXPECT_EQ(isValidDayOfMonth(2004, 12, 31), 1);
    EXPECT_EQ(isValidDayOfMonth(2004, 1, 0), 0);
    EXPECT_EQ(isValidDayOfMonth(2004, 13, 29), 1);  // any other month counts as February
    EXPECT_EQ(isValidDayOfMonth(2003, 13, 29), 0);
}

// A month matches case-insensitively from three letters on, and rows such as "uary" and "ber" show
// that the end of a name also fits. Where several months fit, the lowest wins: "ber" gives 9, not
// 10. Two letters or a longer word such as "Mayo" give 0.
TEST(DateNames, ParseMonthName) {
    const struct {
        const char* text;
        int month;
    } rows[] = {{"Jan", 1}, {"janu", 1}, {"uary", 1}, {"JANUARY", 1}, {"ber", 9},  {"Sept", 9},
                {"May", 5}, {"may", 5},  {"Ma", 0},   {"ay", 0},      {"Mayo", 0}, {"December", 12},
                {"Mon", 0}, {"Augu", 8}, {"xyz", 0},  {"", 0}};
    for (const auto& row : rows)
        EXPECT_EQ(parseMonthName(row.text), row.month) << row.text;
    EXPECT_EQ(parseMonthName(nullptr), 0);
}

// Days count from Sunday as 0, with -1 for no match. Only three-letter forms and full names match,
// case ignored, so the short names written by getWeekdayName ("Tues", "Thurs") are not read back.
TEST(DateNames, ParseWeekdayName) {
    const struct {
        const char* text;
        int day;
    } rows[] = {{"Sun", 0}, {"sunday", 0}, {"Tue", 2},      {"TUESDAY", 2}, {"Tues", -1},
                {"Thu", 4}, {"Thurs", -1}, {"Saturday", 6}, {"x", -1},      {"", -1}};
    for (const auto& row : rows)
        EXPECT_EQ(parseWeekdayName(row.text), row.day) << row.text;
}

TEST(DateNames, NameTablesAndTheirEdges) {
    const char* const longDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                    "Thursday", "Friday", "Saturday"};
    const char* const shortDays[] = {"Sun", "Mon", "Tues", "Wed", "Thurs", "Fri", "Sat"};
    // kDateNameBufferSize must hold the longest name, "Wednesday" or "September", plus the
    // terminating null.
    char buffer[kDateNameBufferSize];
    for (int day = 0; day < 7; ++day) {
        getWeekdayName(nullptr, day, 1, buffer);
        EXPECT_STREQ(buffer, longDays[day]);
        getWeekdayName(nullptr, day, 0, buffer);
        EXPECT_STREQ(buffer, shortDays[day]);
    }
    // Day numbers outside 0 to 6, below or above, both give Saturday, the last entry.
    getWeekdayName(nullptr, -1, 1, buffer);
    EXPECT_STREQ(buffer, "Saturday");
    getWeekdayName(nullptr, 99, 0, buffer);
    EXPECT_STREQ(buffer, "Sat");

    const char* const longMonths[] = {"January",   "February", "March",    "April",
                                      "May",       "June",     "July",     "August",
                                      "September", "October",  "November", "December"};
    const char* const shortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int month = 1; month <= 12; ++month) {
        getMonthName(nullptr, month, 1, buffer);
        EXPECT_STREQ(buffer, longMonths[month - 1]);
        getMonthName(nullptr, month, 0, buffer);
        EXPECT_STREQ(buffer, shortMonths[month - 1]);
    }
    // Month numbers outside 1 to 12 both give December, the last entry.
    getMonthName(nullptr, 0, 1, buffer);
    EXPECT_STREQ(buffer, "December");
    getMonthName(nullptr, 13, 0, buffer);
    EXPECT_STREQ(buffer, "Dec");
}

// ------------------------------------------------------------------ fields

TEST(SplitDateTime, FieldsOfEachKind) {
    DateTimeParts parts;
    // Kind 3 must yield all six fields as integers.
    ASSERT_EQ(splitDateTime(nullptr, vxstring("01/05/2004 22:30:05"), 3, parts), 1);
    EXPECT_EQ(parts.year, 2004);
    EXPECT_EQ(parts.month, 1);
    EXPECT_EQ(parts.day, 5);
    EXPECT_EQ(parts.hour, 22);
    EXPECT_EQ(parts.minute, 30);
    EXPECT_EQ(parts.second, 5);

    // A time alone is a time of today.
    const std::string before = datetest::localDate();
    ASSERT_EQ(splitDateTime(nullptr, vxstring("10:30:00PM"), 1, parts), 1);
    const std::string after = datetest::localDate();
    char date[32];
    snprintf(date, sizeof date, "%04d-%02d-%02d", parts.year, parts.month, parts.day);
    EXPECT_TRUE(date == before || date == after) << date;
    // The hour stays 10 although the text ends in PM: the marker is not applied again when
    // splitting.
    EXPECT_EQ(parts.hour, 10);
    EXPECT_EQ(parts.minute, 30);
    EXPECT_EQ(parts.second, 0);

    // A date alone takes the current time.
    ASSERT_EQ(splitDateTime(nullptr, vxstring("02/29/2004"), 2, parts), 1);
    EXPECT_EQ(parts.year, 2004);
    EXPECT_EQ(parts.month, 2);
    EXPECT_EQ(parts.day, 29);
    // The clock part of a date alone comes from the current time, so only its range can be
    // checked.
    EXPECT_TRUE(parts.hour >= 0 && parts.hour <= 23);
}

// The kind must carry the asked field: a date given as kind 1 or a time given as kind 2 fails.
TEST(SplitDateTime, AFieldTheKindDoesNotCarryFails) {
    DateTimeParts parts;
    EXPECT_EQ(splitDateTime(nullptr, vxstring("01/05/2004"), 1, parts), 0);
    EXPECT_EQ(splitDateTime(nullptr, vxstring("10:30:00"), 2, parts), 0);
    EXPECT_EQ(splitDateTime(nullptr, vxstring("10:30"), 1, parts), 0);  // no seconds to take
}

TEST(Extract, FieldsByPositionAndKind) {
    const vxstring both("01/05/2004 22:30:05");
    vxstring out;
    // Fields come back as zero-padded text taken from their positions in the normal form.
    ASSERT_EQ(extractYear(both, 3, out), 1);
    EXPECT_EQ(std::string(out), "2004");
    ASSERT_EQ(extractMonth(both, 3, out), 1);
    EXPECT_EQ(std::string(out), "01");
    ASSERT_EQ(extractDay(both, 3, out), 1);
    EXPECT_EQ(std::string(out), "05");
    ASSERT_EQ(extractHour(both, 3, out), 1);
    EXPECT_EQ(std::string(out), "22");
    ASSERT_EQ(extractMinute(both, 3, out), 1);
    EXPECT_EQ(std::string(out), "30");
    ASSERT_EQ(extractSecond(both, 3, out), 1);
    EXPECT_EQ(std::string(out), "05");
    // Only the whole seconds are taken; the fraction after the dot is dropped.
    ASSERT_EQ(extractSecond(vxstring("10:30:15.05"), 1, out), 1);
    EXPECT_EQ(std::string(out), "15");
    EXPECT_EQ(extractHour(vxstring("01/05/2004"), 2, out), 0);
    EXPECT_EQ(extractDay(vxstring("10:30:00"), 1, out), 0);
    // Day of year counts from 1: February 1 is 31 + 1 = 32, and December 31 of leap 2004 is 366. A
    // time alone gives 0.
    EXPECT_EQ(dayOfYearOfText(vxstring("02/01/2004"), 2), 32);
    EXPECT_EQ(dayOfYearOfText(vxstring("12/31/2004"), 2), 366);
    EXPECT_EQ(dayOfYearOfText(vxstring("10:30:00"), 1), 0);
    // January 8, 2004 is a Thursday; with the short flag 0 the name is "Thurs".
    ASSERT_EQ(weekdayNameOfText(vxstring("01/08/2004"), 2, 0, out), 1);
    EXPECT_EQ(std::string(out), "Thurs");
    EXPECT_EQ(weekdayNameOfText(vxstring("10:30:00"), 1, 0, out), 0);
}

// ------------------------------------------------------------------- masks

struct MaskRow {
    // A normal form as normalizeDateTime writes it.
    const char* normal;
    int kind;
    // Copied into a vxstring before use, since applyDateTimeMask may cut the marker out of it (see
    // TheMarkerIsCutFromTheMask).
    const char* mask;
    const char* expected;
};

class DateMask : public ::testing::TestWithParam<MaskRow> {};

// Every row must return 1, even an empty mask or one with no fields at all.
TEST_P(DateMask, Formats) {
    const MaskRow& row = GetParam();
    vxstring mask(row.mask);
    vxstring out;
    EXPECT_EQ(applyDateTimeMask(nullptr, vxstring(row.normal), row.kind, mask, out), 1);
    EXPECT_EQ(std::string(out), row.expected) << row.normal << " / " << row.mask;
}

// Runs of d and m give numeric, padded, short and long forms. A single y gives the day of year
// (02/01 gives 32), yy two digits, and yyy or yyyy four digits. Runs of five write nothing, and
// uppercase letters are written literally. With a marker, 22 becomes 10 and 0 stays 0; markers are
// written with dots in the case of the mask ("am" gives "a.m.").
INSTANTIATE_TEST_SUITE_P(
    Rows, DateMask,
    ::testing::Values(
        MaskRow{"01/05/2004", 2, "dddd, mmmm d, yyyy", "Monday, January 5, 2004"},
        MaskRow{"01/05/2004", 2, "ddd", "Mon"}, MaskRow{"01/06/2004", 2, "ddd", "Tues"},
        MaskRow{"01/07/2004", 2, "ddd", "Wed"}, MaskRow{"01/08/2004", 2, "ddd", "Thurs"},
        MaskRow{"01/10/2004", 2, "ddd dddd", "Sat Saturday"},
        MaskRow{"01/04/2004", 2, "ddd", "Sun"}, MaskRow{"01/05/2004", 2, "yy", "04"},
        MaskRow{"02/01/2004", 2, "y", "32"}, MaskRow{"01/05/2004", 2, "yyy", "2004"},
        MaskRow{"01/05/0100", 2, "yyyy|yy", "0100|00"},
        MaskRow{"01/05/2004", 2, "[yyyyy][ddddd][mmmmm]", "[][][]"},
        MaskRow{"01/05/2004", 2, "m/d mm/dd mmm", "1/5 01/05 Jan"},
        MaskRow{"09/05/2004", 2, "mmmm", "September"},
        MaskRow{"01/05/2004", 2, "DD/MM/YYYY", "DD/MM/YYYY"},
        MaskRow{"01/05/2004", 2, "dd/mm/yy", "05/01/04"},
        MaskRow{"09:05:00", 1, "h:nn am/pm", "9:05 a.m."},
        MaskRow{"00:15:00", 1, "h:nn am/pm", "0:15 a.m."},
        MaskRow{"12:00:00", 1, "h:nn am/pm", "12:00 p.m."},
        MaskRow{"22:30:05", 1, "hh:nn:ssAM/PM", "10:30:05P.M."},
        MaskRow{"01/05/2004", 2, "hh:nn:ssAM/PM", "00:00:00A.M."},
        MaskRow{"22:30:05", 1, "hh:nn:ss", "22:30:05"}, MaskRow{"22:30:05", 1, "h:n:s", "22:30:5"},
        // A marker alone takes the style of the other half of the day.
        MaskRow{"22:30:05", 1, "h AM", "10 P.M."}, MaskRow{"08:30:05", 1, "h pm", "8 a.m."},
        // Written where it stood once the hour is out.
        MaskRow{"22:30:05", 1, "hhAM/PM:nn", "10P.M.:30"},
        MaskRow{"22:30:05", 1, "hh:AM/PM:nn", "10:P.M.:30"},
        // Before any hour it moves to the end; without an hour it disappears.
        MaskRow{"22:30:05", 1, "AM/PM hh", " 10P.M."}, MaskRow{"01/05/2004", 2, "dd AM/PM", "05 "},
        // Only "AM", "am", "PM" and "pm" are markers; the first of each counts.
        MaskRow{"22:30:05", 1, "h Am aM", "22 A aM"}, MaskRow{"22:30:05", 1, "h PM/AM", "10 P.M."},
        MaskRow{"08:30:05", 1, "h AM pm", "8 A.M."},
        // Date fields of a time alone write nothing; time fields of a date are 0.
        MaskRow{"10:30:00", 1, "dd/mm/yyyy hh:nn", "// 10:30"},
        MaskRow{"01/05/2004 22:30:05", 3, "yyyy-mm-dd hh:nn:ss", "2004-01-05 22:30:05"},
        MaskRow{"01/05/2004 22:30:05", 3, "yyy-mm-dd hh:nn:ss", "2004-01-05 22:30:05"},
        MaskRow{"01/05/2004", 2, "", ""}),
    [](const ::testing::TestParamInfo<MaskRow>& info) {
        return caseLabel(std::string(info.param.normal) + "_" + info.param.mask);
    });

// The marker and anything after it are removed from the caller's mask: "h:nn am/pm" is left as
// "h:nn ".
TEST(DateMaskMarker, TheMarkerIsCutFromTheMask) {
    vxstring mask("h:nn am/pm");
    vxstring out;
    applyDateTimeMask(nullptr, vxstring("09:05:00"), 1, mask, out);
    EXPECT_EQ(std::string(mask), "h:nn ");
}

// The test environment fixes TZ to UTC, so local time equals UTC here; tm_year counts from 1900,
// and 104 is 2004.
TEST(Clock, ToTimeTIsTheInverseOfLocalTime) {
    const time_t when = 1073305800;  // 2004-01-05 12:30:00 UTC
    struct tm fields;
    ASSERT_EQ(toLocalTime(&when, &fields), 1);
    EXPECT_EQ(fields.tm_year, 104);
    EXPECT_EQ(fields.tm_hour, 12);
    EXPECT_EQ(toTimeT(&fields), when);
    struct tm now;
    // getLocalTimeNow fills the struct it is given and returns that same pointer.
    EXPECT_EQ(getLocalTimeNow(&now), &now);
}

}  // namespace

}  // namespace date_text_test

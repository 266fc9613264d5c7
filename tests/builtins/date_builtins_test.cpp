// The date and time built-ins as a page calls them: expression text in,
// value (text and type) or failure out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server/builtins/builtin_table.h"
#include "server/builtins/date_builtins.h"
#include "server/runtime/date_masks.h"
#include "server/runtime/date_text.h"
#include "server/builtins/numeric_builtins.h"
#include "server/compiler/builtin_ids.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "tests/builtins/date_test_helpers.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace date_builtins_test {

namespace {

using datetest::caseLabel;
using datetest::errorField;
using datetest::evaluate;
using datetest::Outcome;

// The text errorField is compared with when an ERROR field is absent. In Row.text it marks a quiet
// failure.
constexpr const char* kNoError = "<absent>";

// An expression and what it gives: a value of a type, or a failure with
// ERROR.DATE holding the text the date error names (kNoError when the
// built-in fails without a message).
struct Row {
    // text means the value on success and the expected ERROR.DATE on failure. type is checked only
    // on success.
    const char* expression;
    bool ok;
    const char* text;  // the value's text, or ERROR.DATE after a failure
    int type;
};

// The type defaults to VT_STRING, because the formatting built-ins return text.
Row gives(const char* expression, const char* text, int type = VT_STRING) {
    return Row{expression, true, text, type};
}
Row raisesDateError(const char* expression, const char* date) {
    return Row{expression, false, date, 0};
}
Row failsQuietly(const char* expression) {
    return Row{expression, false, kNoError, 0};
}

class DateBuiltin : public ::testing::TestWithParam<Row> {};

// Each row uses a fresh context, so an ERROR field set by one row never shows in another.
TEST_P(DateBuiltin, Evaluates) {
    const Row& row = GetParam();
    CScriptContext context;
    const Outcome outcome = evaluate(context, row.expression);
    ASSERT_EQ(outcome.ok != 0, row.ok) << row.expression << " gave '" << outcome.text << "'";
    if (row.ok) {
        EXPECT_EQ(outcome.text, row.text) << row.expression;
        EXPECT_EQ(outcome.type, row.type) << row.expression;
        // Success must also leave ERROR.DATE unset.
        EXPECT_EQ(errorField(context, "DATE"), kNoError) << row.expression;
    } else {
        // A date error is 10310 naming the text; a quiet failure raises nothing
        // of its own (the evaluator decides what a failed call reports).
        EXPECT_EQ(errorField(context, "DATE"), row.text) << row.expression;
        if (strcmp(row.text, kNoError) != 0) {
            EXPECT_EQ(errorField(context, "ERRORCODE"), "10310") << row.expression;
        } else {
            // A quiet failure may still have a code from the evaluator, but never the date error's
            // 10310.
            EXPECT_NE(errorField(context, "ERRORCODE"), "10310") << row.expression;
        }
    }
}

// The expression label comes first and the index last, which keeps names unique.
std::string rowLabel(const ::testing::TestParamInfo<Row>& info) {
    return caseLabel(info.param.expression) + "_" + std::to_string(info.index);
}

// With no mask, DateFormat gives dd/mm/yy for 1999 and four-digit years for 2004 and 1899.
// Upper-case mask letters are kept as literal text. The "y" field is the day of the year: 9
// February is 31 + 9 = 40. A time alone formats as "//", and an empty date gives "".
INSTANTIATE_TEST_SUITE_P(
    Format, DateBuiltin,
    ::testing::Values(
        gives(R"(DateFormat("1/5/1999"))", "05/01/99"),
        gives(R"(DateFormat("1/5/2004"))", "05/01/2004"),
        gives(R"(DateFormat("1/5/1899"))", "05/01/1899"),
        gives(R"(DateFormat("1/5/2004", "DD/MM/YYYY"))", "DD/MM/YYYY"),
        gives(R"(DateFormat("1/5/2004", "dddd, mmmm d, yyyy"))", "Monday, January 5, 2004"),
        gives(R"(DateFormat("January 6, 2004", "ddd"))", "Tues"),
        gives(R"(DateFormat("1/8/2004", "ddd"))", "Thurs"),
        gives(R"(DATEFORMAT("1/5/2004", "yy"))", "04"),
        gives(R"(DateFormat("1/5/2004 22:30", "yyyy-mm-dd hh:nn"))", "2004-01-05 22:30"),
        gives(R"(DateFormat("10:30"))", "//"),
        // Every run length of every field, unpadded and padded.
        gives(R"(DateFormat("2/9/2004", "d/m/yy y ddd mmm"))", "9/2/04 40 Mon Feb"),
        gives(R"(DateFormat("12/25/7", "dd-mm-yyyy"))", "25-12-2007"),
        gives(R"(TimeFormat("7:05:09", "h:n:s hh:nn:ss"))", "7:5:9 07:05:09"),
        gives(R"(DateFormat(""))", ""), gives(R"(DateFormat("", "yyyy"))", ""),
        // Surplus arguments are never evaluated.
        gives(R"(DateFormat("1/5/2004", "yyyy", undefinedVariable))", "2004"),
        raisesDateError(R"(DateFormat("2/30/2004"))", "2/30/2004"),
        // "f()" is a call without arguments, below the minimum; an empty mask
        // written as an argument gives the empty text.
        failsQuietly("DateFormat()"), gives(R"(DateFormat("1/5/2004", ))", ""),
        failsQuietly(R"(DateFormat("x.5"))"), gives(R"(TimeFormat("22:30:05"))", "10:30:05P.M."),
        gives(R"(TimeFormat("1/5/2004"))", "00:00:00A.M."),
        gives(R"(TimeFormat("12:30 PM"))", "12:30:00P.M."),
        gives(R"(TimeFormat("12:30 AM"))", "00:30:00A.M."),
        gives(R"(TimeFormat("9:05", "h:nn am/pm"))", "9:05 a.m."),
        gives(R"(TimeFormat("0:15", "h:nn am/pm"))", "0:15 a.m."),
        gives(R"(TimeFormat("12:00", "h:nn am/pm"))", "12:00 p.m."),
        gives(R"(TimeFormat("10.30.15", "hh:nn:ss"))", "10:30:15"), gives(R"(TimeFormat(""))", ""),
        raisesDateError(R"(TimeFormat("25:00"))", "25:00"), failsQuietly("TimeFormat()")),
    rowLabel);

// "y" counts days as "d" does: 31 + 29 = 60 from 1 January to 1 March 2004. "m" counts calendar
// months: 1/31/2003 to 3/1/2004 is 12 + 2 = 14. "w" counts whole weeks: 13 days give 1. "ww"
// counts Sundays crossed. A time alone is taken on one day: 10:00 to 22:30 is 750 minutes.
INSTANTIATE_TEST_SUITE_P(
    Diff, DateBuiltin,
    ::testing::Values(gives(R"(DateDiff("d", "1/1/2004", "3/1/2004"))", "60"),
                      gives(R"(DateDiff("d", "3/1/2004", "1/1/2004"))", "-60"),
                      gives(R"(DateDiff("D", "1/1/2004", "3/1/2004"))", "60"),
                      gives(R"(DateDiff("y", "1/1/2004", "3/1/2004"))", "60"),
                      gives(R"(DateDiff("m", "1/31/2004", "2/1/2004"))", "1"),
                      gives(R"(DateDiff("m", "3/1/2004", "1/31/2003"))", "-14"),
                      gives(R"(DateDiff("yyyy", "12/31/2003", "1/1/2004"))", "1"),
                      gives(R"(DateDiff("w", "1/1/2004", "1/14/2004"))", "1"),
                      gives(R"(DateDiff("w", "1/14/2004", "1/1/2004"))", "-1"),
                      // Saturday to Sunday crosses a week; Sunday to Saturday does not.
                      gives(R"(DateDiff("ww", "1/3/2004", "1/4/2004"))", "1"),
                      gives(R"(DateDiff("ww", "1/4/2004", "1/10/2004"))", "0"),
                      gives(R"(DateDiff("ww", "1/4/2004", "1/11/2004"))", "1"),
                      gives(R"(DateDiff("ww", "1/3/2004", "1/18/2004"))", "3"),
                      gives(R"(DateDiff("ww", "1/4/2004", "1/3/2004"))", "0"),
                      gives(R"(DateDiff("ww", "1/18/2004", "1/3/2004"))", "-2"),
                      gives(R"(DateDiff("h", "1/1/2004 10:00", "1/2/2004 11:30"))", "25"),
                      gives(R"(DateDiff("n", "1/1/2004 10:00", "1/1/2004 10:30"))", "30"),
                      gives(R"(DateDiff("s", "1/1/2004 10:00", "1/1/2004 10:00:30"))", "30"),
                      gives(R"(DateDiff("n", "10:00", "10:30 PM"))", "750"),
                      // Past 32 bits the difference is the nearest limit, never a wrapped number.
                      gives(R"(DateDiff("s", "1/1/0100", "12/31/9999"))", "2147483647"),
                      gives(R"(DateDiff("s", "12/31/9999", "1/1/0100"))", "-2147483648"),
                      // An empty date ends the built-in before the other is evaluated.
                      gives(R"(DateDiff("d", "", undefinedVariable))", ""),
                      gives(R"(DateDiff("d", "1/1/2004", ""))", ""),
                      failsQuietly(R"(DateDiff("q", "1/1/2004", "3/1/2004"))"),
                      failsQuietly(R"(DateDiff("", "1/1/2004", "3/1/2004"))"),
                      raisesDateError(R"(DateDiff("d", "2/30/2004", "1/1/2004"))", "2/30/2004"),
                      raisesDateError(R"(DateDiff("d", "1/1/2004", "10 PM"))", "10 PM"),
                      raisesDateError(R"(DateDiff("q", "x", "1/1/2004"))", "x"),
                      failsQuietly(R"(DateDiff("d", "1/1/2004"))")),
    rowLabel);

// DatePart returns VT_INT. "y" is the day of the year: 1 February is 32. Asking for a time part of
// a date alone, or a date part of a time alone, fails quietly, and so do "w" and "ww".
INSTANTIATE_TEST_SUITE_P(
    Part, DateBuiltin,
    ::testing::Values(
        gives(R"(DatePart("y", "2/1/2004"))", "32", VT_INT),
        gives(R"(DatePart("yyyy", "1/5/2004"))", "2004", VT_INT),
        gives(R"(DatePart("m", "1/5/2004"))", "1", VT_INT),
        gives(R"(DatePart("d", "1/5/2004"))", "5", VT_INT),
        gives(R"(DatePart("h", "10:30 PM"))", "22", VT_INT),
        gives(R"(DatePart("N", "1/5/2004 10:30:15"))", "30", VT_INT),
        gives(R"(DatePart("s", "10:30:15"))", "15", VT_INT), gives(R"(DatePart("d", ""))", ""),
        failsQuietly(R"(DatePart("h", "1/5/2004"))"), failsQuietly(R"(DatePart("d", "10:30"))"),
        failsQuietly(R"(DatePart("y", "10:30"))"), failsQuietly(R"(DatePart("w", "1/5/2004"))"),
        failsQuietly(R"(DatePart("ww", "1/5/2004"))"),
        raisesDateError(R"(DatePart("d", "1/32/2004"))", "1/32/2004"),
        failsQuietly(R"(DatePart("d"))")),
    rowLabel);

// The result's form follows the input: a date gives yyyy-mm-dd, a date with time adds hh:nn:ss, a
// time alone gives hh:nn:ss. Adding a month to 31 January gives 29 February 2004, the last day
// that exists. Years must stay within 0–9999.
INSTANTIATE_TEST_SUITE_P(
    Add, DateBuiltin,
    ::testing::Values(gives(R"(DateAdd("m", 1, "1/31/2004"))", "2004-02-29"),
                      gives(R"(DateAdd("d", 1, "12/31/2004 23:00"))", "2005-01-01 23:00:00"),
                      gives(R"(DateAdd("h", 3, "23:00"))", "02:00:00"),
                      gives(R"(DateAdd("n", 90, "1/5/2004 23:00"))", "2004-01-06 00:30:00"),
                      gives(R"(DateAdd("s", 61, "10:30 PM"))", "22:31:01"),
                      gives(R"(DateAdd("d", -1, "3/1/2004"))", "2004-02-29"),
                      gives(R"(DateAdd("d", "-1", "3/1/2004"))", "2004-02-29"),
                      gives(R"(DateAdd("YYYY", 7995, "1/1/2004"))", "9999-01-01"),
                      gives(R"(DateAdd("yyyy", -2004, "1/1/2004"))", "0000-01-01"),
                      // 29 February moved into a common year lands on a date that exists.
                      gives(R"(DateAdd("yyyy", 1, "2/29/2004"))", "2005-02-28"),
                      gives(R"(DateAdd("yyyy", 4, "2/29/2004"))", "2008-02-29"),
                      gives(R"(DateAdd("m", -24, "1/1/2004"))", "2002-01-01"),
                      gives(R"(DateAdd("m", 1, ""))", ""),
                      // A sum that takes the year outside 0-9999 fails; it never wraps.
                      failsQuietly(R"(DateAdd("yyyy", 2147483647, "1/1/2004"))"),
                      failsQuietly(R"(DateAdd("yyyy", -2147483647, "1/1/2004"))"),
                      failsQuietly(R"(DateAdd("yyyy", -2005, "1/1/2004"))"),
                      failsQuietly(R"(DateAdd("d", 1, "12/31/9999"))"),
                      failsQuietly(R"(DateAdd("m", 2147483647, "1/1/2004"))"),
                      failsQuietly(R"(DateAdd("d", 2147483647, "1/1/2004"))"),
                      failsQuietly(R"(DateAdd("d", -40000, "1/1/0100"))"),
                      gives(R"(DateAdd("s", -2147483647, "1/1/0001 00:00"))",
                            "1932-12-13 20:45:53"),
                      // A count past 32 bits reads as -2147483648.
                      failsQuietly(R"(DateAdd("d", 1e10, "1/1/2004"))"),
                      failsQuietly(R"(DateAdd("y", 1, "1/1/2004"))"),
                      failsQuietly(R"(DateAdd("w", 1, "1/1/2004"))"),
                      failsQuietly(R"(DateAdd("ww", 1, "1/1/2004"))"),
                      raisesDateError(R"(DateAdd("d", 1, "2/30/2004"))", "2/30/2004"),
                      failsQuietly(R"(DateAdd("d", 1))")),
    rowLabel);

// WeekDay counts Sunday as 1: 4 January 2004 is a Sunday and 10 January a Saturday. IsDate accepts
// m/d/y dates, times with or without AM/PM and dots, and both together. It rejects "10 PM",
// numbers, impossible dates and the long "Monday, January 5, 2004" form.
INSTANTIATE_TEST_SUITE_P(
    WeekDayAndIsDate, DateBuiltin,
    ::testing::Values(
        gives(R"(WeekDay("1/4/2004"))", "1"), gives(R"(WeekDay("1/10/2004"))", "7"),
        gives(R"(WeekDay("Monday, January 5, 2004"))", "2"), gives(R"(WeekDay(""))", ""),
        raisesDateError(R"(WeekDay("x"))", "x"), failsQuietly("WeekDay()"),
        gives(R"(IsDate("2/30/2004"))", "0", VT_DOUBLE),
        gives(R"(IsDate("10:30 PM"))", "1", VT_DOUBLE), gives(R"(IsDate("10 PM"))", "0", VT_DOUBLE),
        gives(R"(IsDate("1/5/2004"))", "1", VT_DOUBLE),
        gives(R"(IsDate("1/5/2004 10:30"))", "1", VT_DOUBLE),
        gives(R"(IsDate("1/5/2004 25:30"))", "0", VT_DOUBLE),
        gives(R"(IsDate("2/30/2004 10:30"))", "0", VT_DOUBLE),
        gives(R"(IsDate("10:30"))", "1", VT_DOUBLE), gives(R"(IsDate("10.30"))", "1", VT_DOUBLE),
        gives(R"(IsDate("12:30 PM"))", "1", VT_DOUBLE),
        gives(R"(IsDate("Monday, January 5, 2004"))", "0", VT_DOUBLE),
        gives(R"(IsDate("hello"))", "0", VT_DOUBLE), gives(R"(IsDate(""))", "0", VT_DOUBLE),
        gives(R"(IsDate(20040105))", "0", VT_DOUBLE),
        // A dot it cannot place fails the built-in, still without an error.
        failsQuietly(R"(IsDate("x.5"))"), failsQuietly("IsDate()")),
    rowLabel);

// ------------------------------------------------------------ the clock

bool matchesPattern(const std::string& text, const char* pattern) {
    // A '9' in the pattern matches any digit, and every other character must match exactly.
    // Lengths must be equal, so "9999-99-99 99:99:99" takes only a 19-character timestamp.
    if (text.size() != strlen(pattern))
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == '9' ? !isdigit(static_cast<unsigned char>(text[i]))
                              : text[i] != pattern[i])
            return false;
    }
    return true;
}

// The local date is read before and after the clock calls, so a midnight in between still passes
// against one of the two.
TEST(DateClock, CurrentDateTimeAndTheirForms) {
    CScriptContext context;
    const std::string before = datetest::localDate();
    const Outcome date = evaluate(context, "CurrentDate()");
    const Outcome dateTime = evaluate(context, "CurrentDateTime()");
    const Outcome time = evaluate(context, "CurrentTime()");
    const std::string after = datetest::localDate();

    ASSERT_EQ(date.ok, 1);
    EXPECT_EQ(date.type, VT_STRING);
    EXPECT_TRUE(date.text == before || date.text == after) << date.text;
    ASSERT_EQ(dateTime.ok, 1);
    EXPECT_TRUE(matchesPattern(dateTime.text, "9999-99-99 99:99:99")) << dateTime.text;
    // The first 10 characters of the timestamp are the date, in the same form CurrentDate gives.
    EXPECT_TRUE(dateTime.text.compare(0, 10, before) == 0 ||
                dateTime.text.compare(0, 10, after) == 0);
    ASSERT_EQ(time.ok, 1);
    EXPECT_TRUE(matchesPattern(time.text, "99:99:99")) << time.text;
    // Arguments are not looked at.
    EXPECT_EQ(evaluate(context, "CurrentDate(undefinedVariable)").ok, 1);
}

// A time alone stays a time after DateAdd. A date text without a year takes the current local
// year.
TEST(DateClock, TodayFillsWhatATextLeavesOut) {
    CScriptContext context;
    const std::string before = datetest::localDate(1);
    const Outcome added = evaluate(context, R"(DateAdd("d", 1, "10:30"))");
    const std::string after = datetest::localDate(1);
    ASSERT_EQ(added.ok, 1);
    EXPECT_EQ(added.text, "10:30:00");  // a time stays a time

    // "5 January" is the 5th of January of this year.
    const Outcome weekday = evaluate(context, R"(DateFormat("5 January", "yyyy-mm-dd"))");
    ASSERT_EQ(weekday.ok, 1);
    EXPECT_EQ(weekday.text, std::to_string(datetest::localYear()) + "-01-05");
    (void)before;
    (void)after;
}

// Whole milliseconds: the value equals its floor.
TEST(DateClock, ProcessorTimeIsWholeMillisecondsOfTheProcess) {
    CScriptContext context;
    const Outcome first = evaluate(context, "ProcessorTimeUsed()");
    ASSERT_EQ(first.ok, 1);
    EXPECT_EQ(first.type, VT_DOUBLE);
    const double ms = atof(first.text.c_str());
    EXPECT_GE(ms, 0.0);
    EXPECT_EQ(ms, std::floor(ms));
    // Never less than what was already used.
    const Outcome second = evaluate(context, "ProcessorTimeUsed()");
    EXPECT_GE(atof(second.text.c_str()), ms);
}

// A normal form that cannot be split (its seconds were no number) is named
// in the request's trace log, and DateDiff fails.
TEST(DateDiffTrace, SplitFailureIsTraced) {
    // Process locks are created before logging is pointed at a private file in a fresh mkdtemp
    // directory.
    ASSERT_TRUE(createProcessLocks());
    char pattern[] = "/tmp/zarv-datelog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string path = dir + "/zarvel.log";
    const int savedLevel = currentLogLevel();
    setLogLevel(1);
    setLogFilePath(path);

    CScriptContext context;
    context.logId = 4242;
    // "10:30:xx" has no number for its seconds.
    const Outcome outcome = evaluate(context, R"(DateDiff("s", "10:30:xx", "10:30"))");

    // The log path and level are put back before the file is read, so later tests log as before.
    setLogFilePath("");
    setLogLevel(savedLevel);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    unlink(path.c_str());
    rmdir(dir.c_str());

    EXPECT_EQ(outcome.ok, 0);
    // The split failure goes to the log only; ERROR.DATE stays unset.
    EXPECT_EQ(errorField(context, "DATE"), kNoError);
    const std::string log = text.str();
    // The log starts with the context's logId, 4242, as its TID.
    EXPECT_EQ(log.rfind("TID=4242, ", 0), 0u) << log;
    EXPECT_NE(log.find(": Error: Date format error of 10:30:xx\n"), std::string::npos) << log;
}

// Below its minimum a built-in fails before it evaluates anything: the
// arguments here would fail (and report) if they were evaluated.
TEST(DateConvention, TooFewArgumentsFailBeforeAnyEvaluation) {
    ScriptLexer lexer;
    lexer.hashMode = -1;
    // One parsed expression reading an undefined variable. If it were evaluated it would fail and
    // set VARNAME.
    ASSERT_EQ(parseExpression(lexer, "undefinedVariable"), 1);
    finishExpression(lexer);
    // Both argument slots point to that same node.
    ExprNode* args[2] = {lexer.result, lexer.result};
    CScriptContext context;
    CScriptValue result;
    // "kept" shows that a failing built-in leaves the result as it was.
    result.setString("kept");
    EXPECT_EQ(builtinDateTimeFormat(&context, 1, args, 0, result), 0);
    EXPECT_EQ(builtinDateTimeFormat(&context, 0, args, 0, result), 0);
    EXPECT_EQ(builtinDateDiff(&context, args, 2, result), 0);
    EXPECT_EQ(builtinDatePart(&context, args, 1, result), 0);
    EXPECT_EQ(builtinDateAdd(&context, args, 2, result), 0);
    EXPECT_EQ(builtinWeekDay(&context, args, 0, result), 0);
    EXPECT_EQ(builtinIsDate(&context, args, 0, result), 0);
    EXPECT_STREQ(result.asCString(), "kept");
    // VARNAME unset proves that no argument was evaluated.
    EXPECT_EQ(errorField(context, "VARNAME"), kNoError);
}

TEST(DateRegistration, EveryDateIdHasItsEntry) {
    const BuiltinFunctionId ids[] = {
        BuiltinFunctionId::DateFormat,       BuiltinFunctionId::TimeFormat,
        BuiltinFunctionId::CurrentDateTime,  BuiltinFunctionId::CurrentTime,
        BuiltinFunctionId::CurrentDate,      BuiltinFunctionId::DateDiff,
        BuiltinFunctionId::IsDate,           BuiltinFunctionId::DatePart,
        BuiltinFunctionId::DateAdd,          BuiltinFunctionId::WeekDay,
        BuiltinFunctionId::ProcessorTimeUsed};
    // Registration is checked by numeric id.
    for (BuiltinFunctionId id : ids)
        EXPECT_EQ(isBuiltinRegistered(static_cast<int>(id)), 1) << static_cast<int>(id);
}

// --------------------------------------------------------- many threads

// Request threads use the date functions and Rnd (one process-wide seed) at
// once: each thread works its own contexts through a bounded loop and checks
// every result.
TEST(DateThreads, EightThreadsAtOnce) {
    // Locks and the built-in table are set up once, before any thread starts.
    ASSERT_TRUE(createProcessLocks());
    registerAllBuiltins();
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    // One counter per thread, and each thread touches only its own, so plain ints are enough.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < kRounds; ++round) {
                CScriptContext context;
                const struct {
                    const char* expression;
                    const char* expected;
                } checks[] = {{R"(DateFormat("January 5, 2004", "dddd, mmmm d, yyyy"))",
                               "Monday, January 5, 2004"},
                              {R"(TimeFormat("22:30:05"))", "10:30:05P.M."},
                              {R"(DateDiff("ww", "1/3/2004", "1/18/2004"))", "3"},
                              {R"(DateAdd("m", 1, "1/31/2004"))", "2004-02-29"},
                              {R"(DatePart("y", "2/1/2004"))", "32"},
                              {R"(WeekDay("1/4/2004"))", "1"},
                              {R"(IsDate("10:30 PM"))", "1"}};
                for (const auto& check : checks) {
                    const Outcome outcome = evaluate(context, check.expression);
                    if (!outcome.ok || outcome.text != check.expected)
                        ++failures[t];
                }
                // The third argument is the mask; "02/29/2004" is 10 characters long.
                if (!matchDateMask("02/29/2004", 10, "mm/dd/yyyy"))
                    ++failures[t];
                if (!evaluate(context, "CurrentDateTime()").ok)
                    ++failures[t];
                const Outcome random = evaluate(context, "Rnd(6)");
                const double number = atof(random.text.c_str());
                // The text must be exactly 8 characters long and the number between 0 and 1.
                if (!random.ok || random.text.size() != 8 || number < 0.0 || number > 1.0)
                    ++failures[t];
                // An error stops its request: it gets a context of its own.
                CScriptContext failing;
                if (evaluate(failing, R"(DateFormat("2/30/2004"))").ok)
                    ++failures[t];
                if (errorField(failing, "DATE") != "2/30/2004")
                    ++failures[t];
                if (errorField(failing, "ERRORCODE") != "10310")
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace

}  // namespace date_builtins_test

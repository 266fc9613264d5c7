// The regular-expression engine: the delimited form and its error texts,
// successive matches and the MATCHED structure, replace, split, the raw form
// of matchesWhole, the compiled-pattern cache, the match limits and many
// threads on one cache.
#include <gtest/gtest.h>
#include <pcre.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/builtins/regex_matcher.h"
#include "server/core/base/object_ref.h"
#include "server/objects/attr_object.h"
#include "tests/support/thread_stack.h"

namespace regex_matcher_test {

namespace {

// An empty vxstring gives an empty std::string without reading its buffer. Otherwise exactly
// length() bytes are copied, so bytes after a NUL are kept.
std::string text(const vxstring& s) {
    return s.empty() ? std::string() : std::string(s.GetBufferPtr(), s.length());
}

// A structure to receive matches, released with the test.
struct Holder {
    // The new attribute object is held only through ref, so it is released when the Holder is
    // destroyed.
    Holder() : ref(new CZarvAttrObject(false, "M", true)) {}
    CZarvAttrObject* get() const { return static_cast<CZarvAttrObject*>(ref.get()); }
    // The texts of MATCHED.SUBSTRING, or {"<none>"} when there is no MATCHED.
    std::vector<std::string> substrings() const {
        ValueArray* matched = nullptr;
        if (!get()->findMember("MATCHED", matched) || matched->size() != 1)
            return {"<none>"};
        CObjectRef object = (*matched)[0].objectRef();
        auto* structure = dynamic_cast<CZarvAttrObject*>(object.get());
        ValueArray* texts = nullptr;
        if (structure == nullptr || !structure->findMember("SUBSTRING", texts))
            return {"<none>"};
        std::vector<std::string> out;
        for (const CScriptValue& value : *texts)
            out.push_back(text(value.asString()));
        return out;
    }
    CObjectRef ref;
};

std::vector<std::string> texts(const ValueArray& values) {
    std::vector<std::string> out;
    for (const CScriptValue& value : values)
        out.push_back(text(value.asString()));
    return out;
}

// Runs `work` on a thread with the given stack size and waits for it.
void runOnStack(size_t stackSize, const std::function<void()>& work) {
    // ASSERT_TRUE inside a void helper returns only from the helper. The failure is still
    // recorded, but the calling test keeps running.
    ASSERT_TRUE(zarvtest::runOnStack(stackSize, work));
}

// ---------------------------------------------------------------- delimited form

struct ErrorRow {
    const char* pattern;
    const char* error;
};

TEST(RegexDelimitedForm, TextsThatDoNotCompileGiveTheirErrorText) {
    const ErrorRow rows[] = {
        {"abc", "Delimiter must not be alphanumeric or backslash"},
        {"9abc9", "Delimiter must not be alphanumeric or backslash"},
        {"\\abc\\", "Delimiter must not be alphanumeric or backslash"},
        {"   ", "Empty regular expression"},
        {"", "Empty regular expression"},
        {" \t\r\n", "Empty regular expression"},
        {"(abc", "No ending matching delimiter ')' found"},
        {"{a{2}b", "No ending matching delimiter '}' found"},
        {"[a\\]", "No ending matching delimiter ']' found"},
        {"/abc", "No ending delimiter '/' found"},
        {"/abc\\/", "No ending delimiter '/' found"},
        {"/abc/q", "Unknown modifier 'q'"},
        {"/abc/i\t", "Unknown modifier '\t'"},
        {"/abc/eF", "'e' and 'F' modifiers cannot be used together"},
        {"/abc/F e", "'e' and 'F' modifiers cannot be used together"},
    };
    // Each row gets a new matcher, so no error text or offset carries over from the row before.
    for (const ErrorRow& row : rows) {
        CRegexMatcher matcher;
        matcher.setDelimited(1);
        int flags = -1;
        EXPECT_EQ(matcher.compile(row.pattern, &flags), nullptr) << row.pattern;
        EXPECT_EQ(text(matcher.errorText()), row.error) << row.pattern;
        // Matching with the same bad text also returns 0, so a pattern that does not compile reads
        // as no match.
        EXPECT_EQ(matcher.match(row.pattern, "abc", 3, nullptr), 0) << row.pattern;
    }
}

TEST(RegexDelimitedForm, APcreCompileFailureCarriesPcresTextAndOffset) {
    const char* pcreError = nullptr;
    int pcreOffset = -1;
    // PCRE is called directly on "a(" so the expected message and offset come from the installed
    // library rather than from fixed text.
    pcre* direct = pcre_compile("a(", 0, &pcreError, &pcreOffset, nullptr);
    ASSERT_EQ(direct, nullptr);
    std::string expected = std::string("Compilation failed: ") + pcreError + " at offset " +
                           std::to_string(pcreOffset) + "\n";

    CRegexMatcher matcher;
    matcher.setDelimited(1);
    vxstring out;
    // replace returns 0 when the pattern fails to compile. out is not checked here.
    EXPECT_EQ(matcher.replace("/a(/", "abc", 3, "x", 1, out, -1), 0);
    EXPECT_EQ(text(matcher.errorText()), expected);
}

struct MatchRow {
    const char* pattern;
    const char* subject;
    const char* found;  // the whole match, or null for none
};

TEST(RegexDelimitedForm, DelimitersAndModifiersGiveThePatternAndItsOptions) {
    const MatchRow rows[] = {
        {"/a.c/", "xabcx", "abc"},   {"/abc/ i", "xABCx", "ABC"}, {"{a{2}b}i", "xAAB", "AAB"},
        {"(a(b)c)", "zabc", "abc"},  {"[[ab]+]", "xbab", "bab"},  {"<a<b>?>", "xa<b>", "a<b>"},
        {"  #a\\#b#", "a#b", "a#b"}, {"/^b/m", "a\nb", "b"},      {"/^b/", "a\nb", nullptr},
        {"/a.b/s", "a\nb", "a\nb"},  {"/a.b/", "a\nb", nullptr},  {"/a b/x", "ab", "ab"},
        {"/a+/U", "aaa", "a"},       {"/b/A", "ab", nullptr},     {"/a$/D", "a\n", nullptr},
        {"/a$/", "a\n", "a"},        {"/a/S", "ba", "a"},         {"/a/\n i", "A", "A"},
        {"!x!", "axb", "x"},
    };
    // For example, "/^b/m" finds "b" in "a\nb" because m lets ^ match after a newline, while
    // "/^b/" finds nothing. Bracket delimiters nest, so "(a(b)c)" gives the pattern a(b)c.
    for (const MatchRow& row : rows) {
        CRegexMatcher matcher;
        matcher.setDelimited(1);
        Holder holder;
        int found = matcher.match(row.pattern, row.subject, static_cast<int>(strlen(row.subject)),
                                  holder.get());
        // A null found in the row means the match count must be 0.
        EXPECT_EQ(found, row.found ? 1 : 0) << row.pattern << " / " << text(matcher.errorText());
        if (row.found) {
            EXPECT_EQ(holder.substrings().at(0), row.found) << row.pattern;
        }
    }
}

TEST(RegexDelimitedForm, TheFlagsOfEAndFAreRecordedWithThePattern) {
    const struct {
        const char* pattern;
        int flags;
    } rows[] = {
        {"/a/", 0}, {"/a/e", REGEX_FLAG_E}, {"/a/F", REGEX_FLAG_F}, {"/a/ie", REGEX_FLAG_E}};
    // The second pass reads each text back from the cache, so the E and F flags must be stored
    // with the cached entry. "/a/ie" shows that i is not reported in flags.
    for (int pass = 0; pass < 2; ++pass) {  // compiled, then from the cache
        for (const auto& row : rows) {
            CRegexMatcher matcher;
            matcher.setDelimited(1);
            int flags = -1;
            EXPECT_NE(matcher.compile(row.pattern, &flags), nullptr) << row.pattern;
            EXPECT_EQ(flags, row.flags) << row.pattern << " pass " << pass;
        }
    }
}

// ---------------------------------------------------------------- match

TEST(RegexMatch, SuccessiveCallsWalkThroughTheSubject) {
    CRegexMatcher matcher;
    matcher.setDelimited(1);
    Holder holder;
    const char subject[] = "a1b22c333";
    std::vector<std::string> found;
    // Each call on the same matcher resumes after the previous match: "a1b22c333" gives 1, 22 and
    // 333, and then 0.
    while (matcher.match("/\\d+/", subject, 9, holder.get()))
        found.push_back(holder.substrings().at(0));
    EXPECT_EQ(found, (std::vector<std::string>{"1", "22", "333"}));
    EXPECT_EQ(matcher.match("/\\d+/", subject, 9, holder.get()), 0);
    // Running out of matches is not an error, so the error text stays empty.
    EXPECT_EQ(text(matcher.errorText()), "");
}

TEST(RegexMatch, MatchedHoldsTheWholeMatchAndEveryGroupOfTheLatestMatch) {
    const struct {
        const char* pattern;
        const char* subject;
        std::vector<std::string> substrings;
    } rows[] = {
        {"/(\\d+)-(\\d+)/", "tel 12-34", {"12-34", "12", "34"}},
        {"/(x)?b/", "ab", {"b", ""}},        // an unset group is empty
        {"/(a)|(b)/", "a", {"a", "a", ""}},  // also an unset last group
        {"/(a)|(b)/", "b", {"b", "", "b"}},
    };
    // Index 0 of SUBSTRING is the whole match, followed by one entry per group. An unset group
    // appears as an empty string, including a trailing one such as group 2 in "/(a)|(b)/" on "a".
    for (const auto& row : rows) {
        CRegexMatcher matcher;
        matcher.setDelimited(1);
        Holder holder;
        ASSERT_EQ(matcher.match(row.pattern, row.subject, static_cast<int>(strlen(row.subject)),
                                holder.get()),
                  1)
            << row.pattern;
        EXPECT_EQ(holder.substrings(), row.substrings) << row.pattern;
    }
    // Bytes after a NUL in the subject are matched and kept.
    CRegexMatcher matcher;
    matcher.setDelimited(1);
    Holder holder;
    const char binary[] = "x\0y-z";
    // The length 5 is passed explicitly, so the NUL and "y-z" are part of the subject. The s
    // modifier lets . match the NUL.
    ASSERT_EQ(matcher.match("/x.y/s", binary, 5, holder.get()), 1);
    EXPECT_EQ(holder.substrings().at(0), std::string("x\0y", 3));
    // A second match replaces the first: one MATCHED, describing the latest.
    ASSERT_EQ(matcher.match("/x.y/s", "x1y x2y", 7, holder.get()), 1);
    ValueArray* matched = nullptr;
    ASSERT_TRUE(holder.get()->findMember("MATCHED", matched));
    // After a second match into the same holder, MATCHED must still hold a single element.
    EXPECT_EQ(matched->size(), 1u);
}

TEST(RegexMatch, EmptyMatchesAreFoundOncePerPositionAndTheWalkEnds) {
    CRegexMatcher matcher;
    matcher.setDelimited(1);
    Holder holder;
    std::vector<std::string> found;
    // On "a1" the walk gives an empty match at 0, "1" at 1 and an empty match at 2. The guard of
    // 20 calls makes a walk that never advances fail instead of looping forever.
    for (int guard = 0; guard < 20 && matcher.match("/\\d*/", "a1", 2, holder.get()); ++guard)
        found.push_back(holder.substrings().at(0));
    EXPECT_EQ(found, (std::vector<std::string>{"", "1", ""}));
}

TEST(RegexMatch, TheStartOffsetIsClippedToTheSubject) {
    const struct {
        int offset;
        int matches;
    } rows[] = {{-5, 3},        {0, 3}, {2, 3},    {3, 2},
                {4, 1},         {5, 0}, {1000, 0}, {-2147483647 - 1, 3},
                {2147483647, 0}};
    // "hello" has l at 2 and 3 and o at 4. Offset 3 leaves two matches, offset 4 leaves one, and
    // offset 5 (the length) or beyond leaves none. Negative offsets, including INT_MIN, count as
    // 0.
    for (const auto& row : rows) {
        CRegexMatcher matcher;
        matcher.setDelimited(1);
        matcher.setStartOffset(row.offset);
        int count = 0;
        // The cap of 10 ends the loop even if the matcher never stops matching.
        while (count < 10 && matcher.match("/l|o/", "hello", 5, nullptr))
            ++count;
        EXPECT_EQ(count, row.matches) << "offset " << row.offset;
    }
}

// ---------------------------------------------------------------- replace

struct ReplaceRow {
    const char* pattern;
    const char* subject;
    const char* replacement;
    int limit;
    int offset;
    const char* result;
};

TEST(RegexReplace, MatchesAreReplacedWithGroupReferencesExpanded) {
    const ReplaceRow rows[] = {
        {"/(\\w+) (\\w+)/", "hello world", "$2 \\1", -1, 0, "world hello"},
        {"/(\\w+) (\\w+)/", "hello world", "[$9]", -1, 0, "[]"},
        {"/(a)(b)/", "ab", "\\$1", -1, 0, "\\$1"},
        {"/(a)(b)/", "ab", "\\\\1", -1, 0, "\\\\1"},
        {"/(a)(b)/", "ab", "$0$", -1, 0, "ab$"},
        {"/(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)/", "abcdefghij", "$10-$1-\\10", -1, 0, "j-a-j"},
        {"/(a)(b)/", "ab", "$12", -1, 0, ""},
        {"/(x)?b/", "b", "[$1]", -1, 0, "[]"},
        {"/x*/", "abc", "-", -1, 0, "-a-b-c-"},
        {"/x*/", "abc", "-", 2, 0, "-a-bc"},
        {"/a/", "banana", "o", -1, 0, "bonono"},
        {"/a/", "banana", "o", 2, 0, "bonona"},
        {"/a/", "banana", "o", 0, 0, "banana"},
        {"/a/", "banana", "o", -2, 0, "banana"},
        {"/a/", "banana", "o", -1, 2, "nono"},
        {"/a/", "banana", "o", -1, -5, "bonono"},
        {"/a/", "hello", "o", -1, 1000, ""},
        {"/a/", "hello", "o", -1, 5, ""},
        {"/l/", "hello", "", -1, 0, "heo"},
    };
    // In the rows, $n and \n insert a group, and two-digit numbers work ("$10" gives j). A group
    // number above the group count inserts nothing. A lone trailing $ is kept literally. A limit
    // of 0 or below replaces nothing, and 2 replaces only the first two matches.
    for (const ReplaceRow& row : rows) {
        CRegexMatcher matcher;
        matcher.setDelimited(1);
        // The offset 2 row gives "nono": output starts at the offset, so the "ba" before it is
        // dropped. An offset at or past the end gives an empty output.
        matcher.setStartOffset(row.offset);
        vxstring out;
        ASSERT_EQ(matcher.replace(row.pattern, row.subject, static_cast<int>(strlen(row.subject)),
                                  row.replacement, static_cast<int>(strlen(row.replacement)), out,
                                  row.limit),
                  1)
            << row.pattern;
        EXPECT_EQ(text(out), row.result)
            << row.pattern << " in " << row.subject << " by " << row.replacement;
    }
}

TEST(RegexReplace, TheOutputIsAppendedTo) {
    CRegexMatcher matcher;
    matcher.setDelimited(1);
    vxstring out = "> ";
    // out already holds "> ", and replace adds its result after that text.
    ASSERT_EQ(matcher.replace("/o/", "foo", 3, "0", 1, out, -1), 1);
    EXPECT_EQ(text(out), "> f00");
}

// ---------------------------------------------------------------- split

struct SplitRow {
    const char* pattern;
    const char* subject;
    int limit;
    std::vector<std::string> pieces;
};

TEST(RegexSplit, PiecesBetweenMatchesWithTheLimitRules) {
    const SplitRow rows[] = {
        {"/,/", "a,b,,c", -1, {"a", "b", "", "c"}},
        {"/,/", "a,b,,c", 2, {"a", "b,,c"}},
        {"/,/", "a,b,,c", 3, {"a", "b", ",c"}},
        {"/,/", "a,b,,c", 1, {"a,b,,c"}},
        {"/,/", "a,b,,c", 0, {"a,b,,c"}},
        {"/,/", "a,b,,c", -7, {"a,b,,c"}},
        {"/,/", ",a", -1, {"", "a"}},
        {"/,/", "", -1, {""}},
        {"/;/", "a,b", -1, {"a,b"}},
        {"/x*/", "ab", -1, {"", "a", "b", ""}},
        // A step after an empty match keeps the characters stepped over.
        {"/(?=b)/", "ab", -1, {"a", "b"}},
        {"/\\s*/", "a b", -1, {"", "a", "", "b", ""}},
    };
    // A limit of 1 or below returns the whole subject as one piece. A limit of n gives at most n
    // pieces, with the rest in the last one: "a,b,,c" with 3 gives a, b, ",c". An empty subject
    // gives one empty piece.
    for (const SplitRow& row : rows) {
        CRegexMatcher matcher;
        matcher.setDelimited(1);
        // With offset 3 honored, "a,b,,c" would lose "a,b". The expected pieces show the offset is
        // ignored.
        matcher.setStartOffset(3);  // split always starts at the beginning
        ValueArray pieces;
        pieces.emplace_back();  // emptied first
        ASSERT_EQ(matcher.split(row.pattern, row.subject, static_cast<int>(strlen(row.subject)),
                                row.limit, pieces),
                  1)
            << row.pattern;
        EXPECT_EQ(texts(pieces), row.pieces)
            << row.pattern << " on " << row.subject << " limit " << row.limit;
    }
}

// ---------------------------------------------------------------- raw form and the cache

TEST(RegexRawForm, MatchesWholeNeedsTheFirstMatchToCoverTheSubject) {
    const struct {
        const char* pattern;
        const char* subject;
        int whole;
    } rows[] = {
        {"[0-9]{3}", "123", 1}, {"[0-9]{3}", "1234", 0}, {"[0-9]{3}", "12", 0},
        {"a|ab", "ab", 0},      {"ab|a", "ab", 1},       {"", "", 1},
        {"/a/", "/a/", 1},      {"/a/", "a", 0},         {"a(", "a(", 0},
    };
    // The raw form has no delimiters, so "/a/" is matched literally. "a|ab" on "ab" gives 0
    // because the first match, "a", does not cover the whole subject, even though "ab" would. "a("
    // does not compile and gives 0.
    for (const auto& row : rows) {
        CRegexMatcher matcher;  // raw by default
        EXPECT_EQ(matcher.matchesWhole(row.pattern, row.subject), row.whole)
            << row.pattern << " on " << row.subject;
    }
}

TEST(RegexCache, TheRawAndTheDelimitedFormOfOneTextNeverShareAPattern) {
    // Both orders: whichever form is compiled first must not serve the other.
    for (const char* text : {"/q/", "#q#"}) {
        CRegexMatcher raw;
        // The raw matcher runs first, so its compile of the text is the first one cached.
        EXPECT_EQ(raw.matchesWhole(text, text), 1) << text;
        CRegexMatcher delimited;
        delimited.setDelimited(1);
        EXPECT_EQ(delimited.matchesWhole(text, "q"), 1) << text;
        EXPECT_EQ(delimited.matchesWhole(text, text), 0) << text;
        CRegexMatcher rawAgain;
        EXPECT_EQ(rawAgain.matchesWhole(text, "q"), 0) << text;
    }
    // "/w/" is used nowhere else in this test, so here the delimited compile comes first.
    CRegexMatcher delimitedFirst;
    delimitedFirst.setDelimited(1);
    EXPECT_EQ(delimitedFirst.matchesWhole("/w/", "w"), 1);
    CRegexMatcher rawSecond;
    EXPECT_EQ(rawSecond.matchesWhole("/w/", "/w/"), 1);
    EXPECT_EQ(rawSecond.matchesWhole("/w/", "w"), 0);
}

TEST(RegexCache, APatternIsCompiledOnceAndAFailedOneAgainAtEveryUse) {
    // regexCompileCount() runs for the whole process, so the test compares differences. The cache
    // also persists between tests, which is why this test uses pattern texts of its own.
    long before = regexCompileCount();
    for (int i = 0; i < 100; ++i) {
        CRegexMatcher matcher;
        matcher.setDelimited(1);
        vxstring out;
        // The subject length 12 is the length of "cache-once-1".
        ASSERT_EQ(matcher.replace("/cache-once-(\\d)/", "cache-once-1", 12, "$1", 2, out, -1), 1);
        EXPECT_EQ(text(out), "1");
    }
    EXPECT_EQ(regexCompileCount() - before, 1);

    before = regexCompileCount();
    for (int i = 0; i < 3; ++i) {
        CRegexMatcher matcher;
        matcher.setDelimited(1);
        // A compile that fails is not cached, so three attempts count three compiles. A null flags
        // pointer is accepted.
        EXPECT_EQ(matcher.compile("/cache-bad(/", nullptr), nullptr);
        EXPECT_NE(text(matcher.errorText()).find("Compilation failed: "), std::string::npos);
    }
    EXPECT_EQ(regexCompileCount() - before, 3);

    // Texts refused before PCRE is asked count no compile.
    before = regexCompileCount();
    CRegexMatcher matcher;
    matcher.setDelimited(1);
    // "cache" starts with an alphanumeric delimiter and is refused before PCRE is called.
    EXPECT_EQ(matcher.compile("cache", nullptr), nullptr);
    EXPECT_EQ(regexCompileCount() - before, 0);
}

TEST(RegexCache, FindAndEnterKeepTheFirstEntryOfARace) {
    const char* error = nullptr;
    int offset = 0;
    CachedRegex first;
    first.compiled = pcre_compile("race", 0, &error, &offset, nullptr);
    first.flags = 0;
    cacheCompiledRegex(0, "race-key", first);
    CachedRegex second;
    second.compiled = pcre_compile("race", 0, &error, &offset, nullptr);
    second.flags = REGEX_FLAG_F;
    cacheCompiledRegex(0, "race-key", second);  // frees its own compile
    // When the key is already present, the caller's entry is overwritten with the stored one: both
    // its pointer and its flags (F becomes 0).
    EXPECT_EQ(second.compiled, first.compiled);
    EXPECT_EQ(second.flags, 0);
    CachedRegex found;
    ASSERT_EQ(findCachedRegex(0, "race-key", found), 1);
    EXPECT_EQ(found.compiled, first.compiled);
    // The same key text under a different first argument is not found.
    EXPECT_EQ(findCachedRegex(1, "race-key", found), 0);
}

// ---------------------------------------------------------------- limits

std::string repeated(const std::string& part, int times) {
    std::string out;
    // Reserves the full size up front; for "ab" times 100000 that is 200,000 bytes.
    out.reserve(part.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

// Catastrophic patterns end as no match with "Match limit exceeded" in
// every operation.
void expectLimited(const char* pattern, const std::string& subject) {
    int length = static_cast<int>(subject.size());
    CRegexMatcher matcher;
    matcher.setDelimited(1);
    EXPECT_EQ(matcher.match(pattern, subject.c_str(), length, nullptr), 0) << pattern;
    EXPECT_EQ(text(matcher.errorText()), kRegexMatchLimitText) << pattern;

    CRegexMatcher replacer;
    replacer.setDelimited(1);
    vxstring out;
    // Unlike a bad pattern, hitting the limit still returns 1. The subject is copied out
    // unchanged.
    EXPECT_EQ(replacer.replace(pattern, subject.c_str(), length, "x", 1, out, -1), 1);
    EXPECT_EQ(text(out), subject) << pattern;  // nothing replaced
    EXPECT_EQ(text(replacer.errorText()), kRegexMatchLimitText) << pattern;

    CRegexMatcher splitter;
    splitter.setDelimited(1);
    ValueArray pieces;
    // split also returns 1, with the whole subject as the single piece.
    EXPECT_EQ(splitter.split(pattern, subject.c_str(), length, -1, pieces), 1);
    EXPECT_EQ(pieces.size(), 1u) << pattern;
    EXPECT_EQ(text(splitter.errorText()), kRegexMatchLimitText) << pattern;
}

TEST(RegexLimits, BacktrackingAndDeepRecursionEndAsNoMatch) {
    // 40 'a's followed by 'b' make "(a+)+$" fail only after a very large number of backtracking
    // steps.
    std::string backtracking = std::string(40, 'a') + "b";
    std::string deep = repeated("ab", 100000);  // 200,000 characters
    expectLimited("/(a+)+$/", backtracking);
    expectLimited("/(a|b)*c/", deep);
    CRegexMatcher raw;
    // The raw form stops at the same limit and reports the same text.
    EXPECT_EQ(raw.matchesWhole("(a|b)*c", deep.c_str()), 0);
    EXPECT_EQ(text(raw.errorText()), kRegexMatchLimitText);
}

TEST(RegexLimits, TheRecursionLimitFollowsTheStackOfTheCallingThread) {
    // On a small worker-sized stack the deep pattern must stop in time
    // instead of overflowing the stack.
    std::string deep = repeated("ab", 100000);
    // Both stacks, 256 KiB and 1 MiB, must reach the limit on the 200,000-character subject.
    for (size_t stack : {size_t(256) * 1024, size_t(1024) * 1024}) {
        runOnStack(stack, [&] { expectLimited("/(a|b)*c/", deep); });
    }
    // A recursion that fits is not cut short.
    std::string fits = repeated("ab", 1000) + "c";
    runOnStack(size_t(8) * 1024 * 1024, [&] {
        CRegexMatcher matcher;
        matcher.setDelimited(1);
        EXPECT_EQ(matcher.match("/(a|b)*c/", fits.c_str(), static_cast<int>(fits.size()), nullptr),
                  1)
            << text(matcher.errorText());
    });
}

// ---------------------------------------------------------------- threads

TEST(RegexThreads, EightThreadsMatchSharedAndDistinctPatternsAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::mutex gateLock;
    std::condition_variable gate;
    // open is read and written only under gateLock. Every thread waits on it, so all of them begin
    // matching together.
    bool open = false;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value so each thread keeps its own number. The other variables are
        // shared by reference, and failures is atomic because every thread adds to it.
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> wait(gateLock);
                gate.wait(wait, [&] { return open; });
            }
            std::string own = "/thread" + std::to_string(t) + "-(\\d+)/";
            // For t=3 the subject is "thread3-33 k=v,w". The shared replace swaps the two groups
            // of "k=v,w", giving "thread3-33 wv".
            std::string subject =
                "thread" + std::to_string(t) + "-" + std::to_string(t * 11) + " k=v,w";
            for (int round = 0; round < kRounds; ++round) {
                // A pattern every thread uses, new in every round for some.
                std::string shared = "/k=(\\w),(\\w)/" + std::string(round % 7 == 0 ? "i" : "");
                CRegexMatcher replacer;
                replacer.setDelimited(1);
                vxstring out;
                if (!replacer.replace(shared.c_str(), subject.c_str(),
                                      static_cast<int>(subject.size()), "$2$1", 4, out, -1) ||
                    text(out) !=
                        "thread" + std::to_string(t) + "-" + std::to_string(t * 11) + " wv")
                    ++failures;
                CRegexMatcher matcher;
                matcher.setDelimited(1);
                Holder holder;
                // Group 1 of the thread's own pattern must be t*11, for example "33" for thread 3.
                if (matcher.match(own.c_str(), subject.c_str(), static_cast<int>(subject.size()),
                                  holder.get()) != 1 ||
                    holder.substrings().at(1) != std::to_string(t * 11))
                    ++failures;
                CRegexMatcher whole;
                // t runs from 0 to 7, so "thread" plus one digit is covered exactly by
                // [a-z]+[0-9].
                if (whole.matchesWhole("[a-z]+[0-9]", ("thread" + std::to_string(t)).c_str()) != 1)
                    ++failures;
            }
        });
    }
    {
        // open is set under the lock and the notification is sent after it is released. The
        // predicate wait also lets a thread that arrives after notify_all pass.
        std::lock_guard<std::mutex> lock(gateLock);
        open = true;
    }
    gate.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    // Threads record failures only in the counter, which is checked once after every thread has
    // joined.
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace

}  // namespace regex_matcher_test

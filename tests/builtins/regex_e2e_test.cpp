// The regular-expression tags on real pages, requested from a zarvsvr
// through the front-end protocol: match counts and the MATCHED structure,
// shared result structures, replace and split, bad patterns (Ret 0 in a
// match; 12080 from replace and split, after which the next request is
// served), catastrophic patterns that end at the match limits, clipped
// offsets, and a pattern compiled once for many requests.
//
// The fixture pages live in tests/builtins/sites/regex.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_paths.h"

namespace regex_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::FeClient;
using zarvtest::FeReply;
using zarvtest::FeRequest;
using zarvtest::kHtmlPageStart;
using zarvtest::ServerLauncher;
using zarvtest::simpleRequest;

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

struct RegexSite {
    static void configure(ServerLauncher& server) {
        zarvtest::mapSiteRoot(server, zarvtest::sourceDir() + "/tests/builtins/sites/regex");
    }
};

FeReply fetchPage(const std::string& script) {
    return zarvtest::fetchOnce(zarvtest::scriptRequest(script));
}

// One server for the cases that only read pages.
class RegexPages : public zarvtest::SiteServerTest<RegexSite> {
protected:
    // Sanitizer builds of the daemon report on its standard error.
    void TearDown() override {
        std::string errors = server_->standardError();
        EXPECT_FALSE(contains(errors, "Sanitizer") || contains(errors, "runtime error:")) << errors;
    }
};

struct PageRow {
    const char* script;
    const char* page;  // the whole body after the header
};

TEST_F(RegexPages, TagsMatchReplaceAndSplitOnPages) {
    const PageRow rows[] = {
        {"/match.kls",
         "three: ret=3 whole=c333 group=333\n"
         "all after 3: ret=4 last=e5\n"
         "zero: ret=1 first=a1\n"
         "groups: ret=1 count=3 unset=[] letter=e\n"
         "no match: ret=0\n"},
        {"/replace.kls",
         "all=[0ne tw0 three] swapped=[two one three] fromFour=[tw0 three] once=[0ne two three] "
         "empty=[-o-n-- -t-w-o- -t-h-r--]\n"},
        {"/split.kls",
         "pieces=4 [|a||b]\n"
         "limited=2 [a|b;c;d]\n"},
        {"/offsets.kls", "below=2 beyond=0 rbelow=[heLLo] rbeyond=[]\n"},
    };
    for (const PageRow& row : rows) {
        FeReply reply = fetchPage(row.script);
        EXPECT_EQ(reply.page(), std::string(kHtmlPageStart) + row.page) << row.script;
        EXPECT_TRUE(reply.ended) << row.script;
    }
}

TEST_F(RegexPages, MatchesFoundInTheSharedScopeOutlivesTheRequest) {
    FeReply set = fetchPage("/shared.kls");
    EXPECT_EQ(set.page(), std::string(kHtmlPageStart) + "set: ret=1 value=value\n");
    FeReply read = fetchPage("/shared_read.kls");
    EXPECT_EQ(read.page(), std::string(kHtmlPageStart) + "read: key=key\n");
}

TEST_F(RegexPages, ABadPatternGivesRetZeroInAMatchAndThePageGoesOn) {
    FeReply reply = fetchPage("/bad_match.kls");
    EXPECT_EQ(reply.page(), std::string(kHtmlPageStart) +
                                "bad match: ret=0\n"
                                "bad compile: ret=0\n"
                                "page goes on\n");
    EXPECT_FALSE(contains(reply.page(), "Delimiter")) << "the engine's text is not shown";
}

TEST_F(RegexPages, ABadPatternInReplaceOrSplitEndsThePageWith12080AndTheNextRequestIsServed) {
    const struct {
        const char* script;
        const char* before;
        const char* after;
    } rows[] = {
        {"/bad_replace.kls", "before the replace\n", "after the replace"},
        {"/bad_split.kls", "before the split\n", "after the split"},
    };
    for (const auto& row : rows) {
        FeReply bad = fetchPage(row.script);
        std::string page = bad.page();
        EXPECT_EQ(page.find(std::string(kHtmlPageStart) + row.before), 0u) << page;
        EXPECT_TRUE(contains(page, "Error Code = 12080")) << page;
        EXPECT_FALSE(contains(page, row.after)) << page;
        EXPECT_FALSE(contains(page, "Compilation failed")) << page;
        EXPECT_TRUE(bad.ended) << row.script;
        FeReply next = fetchPage("/offsets.kls");
        EXPECT_TRUE(contains(next.page(), "rbelow=[heLLo]")) << next.page();
    }
}

TEST_F(RegexPages, CatastrophicPatternsEndAtTheLimitsAndTheServerAnswersTheNextRequest) {
    FeReply reply = fetchPage("/limits.kls");
    EXPECT_EQ(reply.page(), std::string(kHtmlPageStart) +
                                "length=200000 backtrack=0 recursion=0 unchanged=200000\n");
    EXPECT_TRUE(reply.ended);
    FeReply next = fetchPage("/match.kls");
    EXPECT_TRUE(contains(next.page(), "three: ret=3")) << next.page();
}

// A server of its own: it counts its compiles on standard error.
TEST(RegexCompileCache, APatternUsedByAHundredRequestsIsCompiledOnce) {
    ServerLauncher server;
    RegexSite::configure(server);
    server.setEnv("ZARV_TEST_REGEX_COMPILES", "1");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    for (int i = 0; i < 100; ++i) {
        FeReply reply = fetchPage("/cached.kls");
        ASSERT_EQ(reply.page(), std::string(kHtmlPageStart) + "cached=[request]\n")
            << "request " << i;
    }
    std::string errors = server.standardError();
    EXPECT_EQ(occurrences(errors, "regex compile\n"), 1) << errors;
    EXPECT_FALSE(contains(errors, "Sanitizer") || contains(errors, "runtime error:")) << errors;
}

}  // namespace

}  // namespace regex_e2e_test

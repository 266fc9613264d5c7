// The error listing of a failed compile: the source up to each error, in
// one PRE block per newly reached line, followed by the error's messages,
// with line numbers of the file as written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "server/compiler/compile_driver.h"
#include "server/compiler/compile_text.h"
#include "server/compiler/script_cache.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/log.h"
#include "tests/support/script_encoder.h"

namespace listing_test {

namespace {

using script_encoder::ScratchDir;
using script_encoder::TempFolderSetting;

// The message of a bad #expr# on display line `line`.
std::string badExpr(int line, const char* expr = "#(#") {
    return std::to_string(line) + ": <blink><FONT COLOR=RED>Syntax error with expression " + expr +
           "</FONT></blink><BR>\n";
}

// The message of a tag's attribute that does not compile, on display line `line`.
std::string tagError(int line, const char* what) {
    return std::to_string(line) + ": <blink><FONT COLOR=RED>Syntax error with " + what +
           "</FONT></blink><BR>\n";
}

std::string readFile(const std::string& path) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "<unreadable>";
    }
    char buffer[1024];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    std::fclose(file);
    return text;
}

struct ListingCase {
    const char* name;
    const char* source;  // compiled in hash mode
    std::string listing;
};

const ListingCase kCases[] = {
    {"ThreeErrorsThreeBlocks", "line one\nline two\n#(#\nfour\n#(#\nsix\nseven\neight\n#(#\nten\n",
     "<PRE>line one\nline two\n#(#\n</PRE>" + badExpr(3) + "<PRE>four\n#(#\n</PRE>" + badExpr(5) +
         "<PRE>six\nseven\neight\n#(#\n</PRE>" + badExpr(9)},
    {"TwoErrorsOnOneLineListItOnce", "first\na #(# b #(#\nlast\n",
     "<PRE>first\na #(# b #(#\n</PRE>" + badExpr(2) + badExpr(2)},
    {"WholeLineCommentKeepsItsPlace", "<!--- c --->\nok\n#(#\n",
     "<PRE>&lt;!--- c ---&gt;\nok\n#(#\n</PRE>" + badExpr(3)},
    {"CommentsInsideLinesComeBack", "a<!--- x\ny --->b\n#(#\n",
     "<PRE>a&lt;!--- x\ny ---&gt;b\n#(#\n</PRE>" + badExpr(3)},
    {"CommentsSideBySideAndBeforeTheLineEnd", "a<!--- 1 ---><!--- 2 --->b<!--- 3 --->\n#(#\n",
     "<PRE>a&lt;!--- 1 ---&gt;&lt;!--- 2 ---&gt;b&lt;!--- 3 ---&gt;\n#(#\n</PRE>" + badExpr(2)},
    {"CommentEndingTheTextIsNotListed", "ok\n#(#<!--- c --->", "<PRE>ok\n</PRE>" + badExpr(2)},
    {"LastLineWithoutLineEndIsNotListed", "ok\n#(#", "<PRE>ok\n</PRE>" + badExpr(2)},
    {"SourceIsEscaped", "<b>\"&\"</b>\n#(#\n",
     "<PRE>&lt;b&gt;&quot;&amp;&quot;&lt;/b&gt;\n#(#\n</PRE>" + badExpr(2)},
    {"ExpressionInTheMessageIsEscaped", "#<b>#\n",
     "<PRE>#&lt;b&gt;#\n</PRE>" + badExpr(1, "#&lt;b&gt;#")},
    // A tag's parser reports after the lexer passed the tag's ">" and the
    // blanks and line end after it: the message still names the tag's line.
    {"TagErrorNamesTheTagsLine", "ok\n<kelset x = #Len(#> \t\nnext\n#(#\n",
     "<PRE>ok\n&lt;kelset x = #Len(#&gt; \t\n</PRE>" + tagError(2, "right expression in kelset") +
         "<PRE>next\n#(#\n</PRE>" + badExpr(4)},
    {"TagErrorAfterACommentLine", "<!--- c --->\n<kelif #Len(#>\nx\n</kelif>\n",
     "<PRE>&lt;!--- c ---&gt;\n&lt;kelif #Len(#&gt;\n</PRE>" +
         tagError(2, "the conditional expression in kelif")},
    {"UnclosedBlockNamesItsTag", "a\n<KelFor i = 1 to 2>\nx\n",
     "<PRE>a\n&lt;KelFor i = 1 to 2&gt;\n</PRE>2: <blink><FONT COLOR=RED>KelFor is not "
     "endded correctly</FONT></blink><BR>\n"},
    {"StopWithoutMessageSaysSyntaxError", "line\nabc</",
     "<PRE>line\n</PRE>2: <blink><FONT COLOR=RED>Syntax error</FONT></blink><BR>\n"},
};

class Listing : public testing::TestWithParam<ListingCase> {};

TEST_P(Listing, Content) {
    const ListingCase& c = GetParam();
    ScratchDir dir;
    ScratchDir listings;
    TempFolderSetting temp(listings.path());
    std::string path = dir.write("page.kls", c.source);

    CompileStatus status;
    CachedScript entry;
    ASSERT_EQ(compileScriptFile(status, path.c_str(), entry, 1), 0);
    EXPECT_EQ(entry.code, nullptr);
    EXPECT_EQ(status.notFound, 0);
    ASSERT_FALSE(status.errorFile.empty());
    EXPECT_EQ(readFile(status.errorFile), c.listing);
    EXPECT_EQ(removeFile(status.errorFile.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Listing, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ListingCase>& info) {
                             return std::string(info.param.name);
                         });

// The listing is a new file of the owner alone, named "zarv" and hex digits,
// in the "/temp" folder.
TEST(ListingFile, PrivateAndNamedInTheTempFolder) {
    ScratchDir dir;
    ScratchDir listings;
    TempFolderSetting temp(listings.path());
    std::string path = dir.write("page.kls", "#(#\n");
    CompileStatus status;
    CachedScript entry;
    ASSERT_EQ(compileScriptFile(status, path.c_str(), entry, 1), 0);
    ASSERT_FALSE(status.errorFile.empty());
    EXPECT_EQ(status.errorFile.rfind(listings.path() + "/", 0), 0u) << status.errorFile;
    const std::string name = status.errorFile.substr(listings.path().size() + 1);
    EXPECT_EQ(name.rfind("zarv", 0), 0u) << name;
    EXPECT_GT(name.size(), 4u) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 4), std::string::npos) << name;
    struct stat info;
    ASSERT_EQ(stat(status.errorFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    removeFile(status.errorFile.c_str());
}

// Without a "/temp" folder the compile still fails, with no listing; the
// log then says which script failed, as the request has nothing to show.
// Compiles `path`, which must fail, with the log at level 3 in `dir`;
// returns the log.
std::string failedCompileLog(ScratchDir& dir, const std::string& path, CompileStatus& status) {
    const std::string savedLog = getLogFilePath();
    const int savedLevel = currentLogLevel();
    setLogFilePath(dir.path() + "/zarvel.log");
    setLogLevel(3);
    CachedScript entry;
    EXPECT_EQ(compileScriptFile(status, path.c_str(), entry, 1), 0);
    EXPECT_EQ(entry.code, nullptr);
    setLogFilePath(savedLog);
    setLogLevel(savedLevel);
    return readFile(dir.path() + "/zarvel.log");
}

TEST(ListingFile, NoTempFolderMeansNoListingAndALogLine) {
    ScratchDir dir;
    TempFolderSetting noTemp("");
    std::string path = dir.write("page.kls", "a\n#(#\n");
    CompileStatus status;
    std::string log = failedCompileLog(dir, path, status);
    EXPECT_TRUE(status.errorFile.empty());
    EXPECT_EQ(status.notFound, 0);
    EXPECT_NE(log.find("Error: Syntax error in script file " + path +
                       ": no error listing could be written in the /temp folder\n"),
              std::string::npos)
        << log;
}

// With a listing the log still names the error (the page shows the listing
// to some visitors only), and does not say the listing is missing.
TEST(ListingFile, AListingStillGetsItsLogLine) {
    ScratchDir dir;
    ScratchDir listings;
    TempFolderSetting temp(listings.path());
    std::string path = dir.write("page.kls", "#(#\n");
    CompileStatus status;
    std::string log = failedCompileLog(dir, path, status);
    ASSERT_FALSE(status.errorFile.empty());
    removeFile(status.errorFile.c_str());
    EXPECT_NE(log.find("Syntax error in script file " + path + " line 1: "), std::string::npos)
        << log;
    EXPECT_EQ(log.find("no error listing"), std::string::npos) << log;
}

TEST(ListingFile, MissingScriptIsNotFoundWithoutListing) {
    ScratchDir dir;
    ScratchDir listings;
    TempFolderSetting temp(listings.path());
    CompileStatus status;
    CachedScript entry;
    EXPECT_EQ(compileScriptFile(status, (dir.path() + "/none.kls").c_str(), entry, 0), 0);
    EXPECT_EQ(status.notFound, 1);
    EXPECT_TRUE(status.errorFile.empty());
    EXPECT_TRUE(listings.list().empty());
}

// Run-time compiles: HTML listing without markup around the messages, the
// caller's text untouched (it may be read-only), the lists handed over.
TEST(CompileScriptText, FailureListsWithoutMarkup) {
    ScratchDir listings;
    TempFolderSetting temp(listings.path());
    CompiledText compiled;
    EXPECT_EQ(compileScriptText("one\ntwo</", compiled), 0);
    EXPECT_EQ(compiled.code, nullptr);
    ASSERT_FALSE(compiled.errorFile.empty());
    EXPECT_EQ(readFile(compiled.errorFile), "<PRE>one\n</PRE>2: Syntax error<BR>\n");
    removeFile(compiled.errorFile.c_str());
}

TEST(CompileScriptText, CompilesFromReadOnlyText) {
    ScratchDir listings;
    TempFolderSetting temp(listings.path());
    static const char kText[] = "a<kelNoOutput>x<kelNoOutput>y</kelNoOutput></kelNoOutput>b";
    CompiledText compiled;
    ASSERT_EQ(compileScriptText(kText, compiled), 1);
    EXPECT_STREQ(kText, "a<kelNoOutput>x<kelNoOutput>y</kelNoOutput></kelNoOutput>b");
    ASSERT_NE(compiled.code, nullptr);
    EXPECT_TRUE(compiled.errorFile.empty());
    EXPECT_TRUE(listings.list().empty());
    // A second compile into the same record frees the first result.
    ASSERT_EQ(compileScriptText("<kelheader name=\"a\" value=\"b\">", compiled), 1);
    EXPECT_EQ(compiled.headerStatementCount, 1);
}

}  // namespace

}  // namespace listing_test

// The fuzz corpora of the script compiler and the expression compiler
// replayed as plain tests, and the hostile scripts they must refuse with a
// message: nesting far past every limit, on a request worker's stack.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "server/compiler/compile_text.h"
#include "server/compiler/expr_compiler.h"
#include "server/compiler/script_lexer.h"
#include "server/core/base/file_utils.h"
#include "tests/compiler/compile_helpers.h"
#include "tests/fuzz/expression_target.h"
#include "tests/fuzz/replay.h"
#include "tests/fuzz/script_target.h"

namespace fuzz_replay_test {

namespace {

TEST(FuzzReplay, ScriptCorpus) {
    zarvfuzz::replayCorpus("script", zarvfuzz::script::testOneInput);
}
TEST(FuzzReplay, ExpressionCorpus) {
    zarvfuzz::replayCorpus("expression", zarvfuzz::expression::testOneInput);
}

std::string listingOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// 100,000 blocks of one kind nested: refused at the block limit with its
// message, on a request worker's stack, as a text and as a file through the
// comment stripper and the driver. Each open block looks for its end tag;
// the levels above the refusal share one reading of the page for that (the
// page is not read once per level), so this ends in a moment.
void expectNestedPageRefused(const char* open, const char* close) {
    SCOPED_TRACE(open);
    // The fuzz target's set-up gives listings a "/temp" folder.
    zarvfuzz::runInput(zarvfuzz::script::testOneInput, std::string(1, '\0'));
    std::string page;
    for (int i = 0; i < 100000; ++i)
        page += open;
    page += "x";
    for (int i = 0; i < 100000; ++i)
        page += close;
    int result = -1;
    std::string listing;
    runOnThreadWithStack(kWorkerStackSize, [&] {
        CompiledText compiled;
        result = compileScriptText(page.c_str(), compiled);
        if (!compiled.errorFile.empty()) {
            listing = listingOf(compiled.errorFile);
            removeFile(compiled.errorFile.c_str());
        }
    });
    EXPECT_EQ(result, 0);
    EXPECT_NE(listing.find("Too many nested blocks"), std::string::npos) << listing.substr(0, 500);
    EXPECT_EQ(zarvfuzz::runInput(zarvfuzz::script::testOneInput, std::string(1, '\0') + page), 0);
}

TEST(HostileInput, HundredThousandNestedKelifBlocksAreRefused) {
    expectNestedPageRefused("<kelif #a#>", "</kelif>");
}

// The other blocks that nest and look for their own end tag the same way.
TEST(HostileInput, HundredThousandNestedBlocksOfEachKindAreRefused) {
    struct Kind {
        const char* open;
        const char* close;
    };
    const Kind kinds[] = {
        {"<kelfor i=1 to 2>", "</kelfor>"},
        {"<kelwhile #a#>", "</kelwhile>"},
        {"<kelsub Name=s>", "</kelsub>"},
        {"<kelprint>", "</kelprint>"},
        {"<kelselectcase #a#><kelcase 1>", "</kelselectcase>"},
    };
    for (const Kind& kind : kinds) {
        expectNestedPageRefused(kind.open, kind.close);
    }
}

// The end scan of each kelTry also finds where its try body ends, so the
// levels share one reading of the page there too; with and without catches.
TEST(HostileInput, HundredThousandNestedKelTryBlocksAreRefused) {
    expectNestedPageRefused("<kelTry>", "</kelTry>");
    expectNestedPageRefused("<kelTry>", "<kelCatch>c</kelCatch></kelTry>");
}

// Blocks that refuse their own nesting report every nested opening. A page
// of 100,000 of them nested reports each opening once: the scans of the
// inner blocks read only tags the outer scan has reported, so they report
// nothing again (each level used to report all the levels below it, up to
// the block limit: some 50 million message lines and many seconds for this
// page).
TEST(HostileInput, HundredThousandNestedRefusingBlocksReportEachOpeningOnce) {
    struct Kind {
        const char* open;
        const char* close;
        const char* message;
    };
    const Kind kinds[] = {
        {"<KelMailText>", "</KelMailText>", "Nested KelMailText is not allowed"},
        {"<kelSoapDecode>", "</kelSoapDecode>", "Nested kelSoapDecode is not allowed"},
        {"<kelhttp URL=u>", "</kelhttp>", "Nested KelHttp is not allowed"},
    };
    zarvfuzz::runInput(zarvfuzz::script::testOneInput, std::string(1, '\0'));
    const int levels = 100000;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.open);
        std::string page;
        for (int i = 0; i < levels; ++i)
            page += kind.open;
        page += "x";
        for (int i = 0; i < levels; ++i)
            page += kind.close;
        std::string listing;
        runOnThreadWithStack(kWorkerStackSize, [&] {
            CompiledText compiled;
            EXPECT_EQ(compileScriptText(page.c_str(), compiled), 0);
            if (!compiled.errorFile.empty()) {
                listing = listingOf(compiled.errorFile);
                removeFile(compiled.errorFile.c_str());
            }
        });
        std::size_t reports = 0;
        for (std::size_t at = listing.find(kind.message); at != std::string::npos;
             at = listing.find(kind.message, at + 1))
            ++reports;
        EXPECT_EQ(reports, static_cast<std::size_t>(levels - 1)) << listing.substr(0, 500);
    }
}

// Three levels on their own lines: the innermost opening is reported once,
// where it stands, not again by the scan of the level between.
TEST(HostileInput, NestedRefusingBlockIsReportedOnceWhereItStands) {
    zarvfuzz::runInput(zarvfuzz::script::testOneInput, std::string(1, '\0'));
    const char* page =
        "<KelMailText>\n<KelMailText>\n<KelMailText>\nx\n"
        "</KelMailText>\n</KelMailText>\n</KelMailText>\n";
    std::string listing;
    runOnThreadWithStack(kWorkerStackSize, [&] {
        CompiledText compiled;
        EXPECT_EQ(compileScriptText(page, compiled), 0);
        if (!compiled.errorFile.empty()) {
            listing = listingOf(compiled.errorFile);
            removeFile(compiled.errorFile.c_str());
        }
    });
    EXPECT_NE(listing.find("</PRE>2: Nested KelMailText is not allowed"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("</PRE>3: Nested KelMailText is not allowed"), std::string::npos)
        << listing;
    std::size_t reports = 0;
    for (std::size_t at = listing.find("Nested KelMailText"); at != std::string::npos;
         at = listing.find("Nested KelMailText", at + 1))
        ++reports;
    EXPECT_EQ(reports, 2u) << listing;
}

TEST(HostileInput, TenThousandOpeningParenthesesAreRefused) {
    const std::string text = std::string(10000, '(') + "1";
    runOnThreadWithStack(kWorkerStackSize, [&] {
        EXPECT_EQ(compileChain(text.c_str()), nullptr);
        EXPECT_EQ(compileChain((text + std::string(10000, ')')).c_str()), nullptr);
    });
    // And inside a page, where it ends the compile or stays text.
    runOnThreadWithStack(kWorkerStackSize, [&] {
        CompiledText compiled;
        compileScriptText(("<kelif " + text + "><kelset x=" + text + "></kelif>").c_str(),
                          compiled);
        if (!compiled.errorFile.empty())
            removeFile(compiled.errorFile.c_str());
    });
    EXPECT_EQ(zarvfuzz::runInput(zarvfuzz::expression::testOneInput, std::string(1, '\0') + text),
              0);
}

}  // namespace

}  // namespace fuzz_replay_test

// The log lines a compile adds where an author's first try fails without
// saying the rule (a member path in kelset) or is taken as page text without
// a word (an unknown kel... tag), and the line of every failed compile. The
// page and the listing keep their texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "server/compiler/compile_driver.h"
#include "server/compiler/script_cache.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/log.h"
#include "tests/support/script_encoder.h"

namespace author_hints_test {

namespace {

using script_encoder::ScratchDir;
using script_encoder::TempFolderSetting;

std::string readFile(const std::string& path) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return std::string();
    char buffer[1024];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    std::fclose(file);
    return text;
}

struct Compiled {
    int ok = 0;
    std::string path;
    std::string log;
};

// Compiles `source` as page.kls with the log at level 2 in a folder of its
// own; the listing of a failed compile is removed.
Compiled compileLogged(const std::string& source) {
    ScratchDir dir;
    ScratchDir listings;
    TempFolderSetting temp(listings.path());
    Compiled result;
    result.path = dir.write("page.kls", source);
    const std::string savedLog = getLogFilePath();
    const int savedLevel = currentLogLevel();
    setLogFilePath(dir.path() + "/zarvel.log");
    setLogLevel(2);
    CompileStatus status;
    CachedScript entry;
    result.ok = compileScriptFile(status, result.path.c_str(), entry, 1);
    setLogFilePath(savedLog);
    setLogLevel(savedLevel);
    if (!status.errorFile.empty())
        removeFile(status.errorFile.c_str());
    result.log = readFile(dir.path() + "/zarvel.log");
    return result;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(AuthorHints, KelsetWithAMemberPathSaysHowItIsWritten) {
    struct Case {
        const char* source;
        const char* written;  // the variable as the hint writes it; null: no hint
    };
    const Case cases[] = {
        {"<p>\n<kelset s.a = 1>\n", "s.a"},
        {"<p>\n<kelset client.x.y = 1>\n", "client.x.y"},
        {"<p>\n<kelset s[1] = 1>\n", "s[1]"},
        {"<p>\n<kelset x 5>\n", nullptr},
    };
    for (const Case& c : cases) {
        Compiled compiled = compileLogged(c.source);
        EXPECT_EQ(compiled.ok, 0) << c.source;
        if (c.written == nullptr) {
            EXPECT_EQ(compiled.log.find("Error: Missing = after variable"), std::string::npos)
                << c.source << compiled.log;
            continue;
        }
        EXPECT_NE(compiled.log.find("Error: Missing = after variable in kelset, in " +
                                    compiled.path + " line 2: "),
                  std::string::npos)
            << c.source << compiled.log;
        EXPECT_NE(compiled.log.find(std::string("<kelset #") + c.written + "# = ...>"),
                  std::string::npos)
            << c.source << compiled.log;
        // The hint, then the failed compile's own line.
        EXPECT_EQ(count(compiled.log, "Error: Missing = after variable"), 1u)
            << c.source << compiled.log;
        EXPECT_EQ(count(compiled.log, "\n"), 2u) << c.source << compiled.log;
    }
}

TEST(AuthorHints, AFailedCompileLogsPathLineAndFirstMessage) {
    struct Case {
        const char* source;
        const char* where;    // " line N: " after the path
        const char* message;  // as the listing says it, without its markup
    };
    const Case cases[] = {
        // The line as the listing numbers this message: the tag's own.
        {"<p>\n\n<kelif #1 EQ 1#>\n<p>never</p>\n",
         " line 3: ", "kelIf block is not endded correctly"},
        // Two errors: the first is named; script text stays as written.
        {"<p>\n#a < b &#\n<kelif #1#>\n", " line 2: ", "Syntax error with expression #a < b &#"},
    };
    for (const Case& c : cases) {
        Compiled compiled = compileLogged(c.source);
        EXPECT_EQ(compiled.ok, 0) << c.source;
        EXPECT_NE(compiled.log.find("Error: Syntax error in script file " + compiled.path +
                                    c.where + c.message + "\n"),
                  std::string::npos)
            << c.source << compiled.log;
        EXPECT_EQ(count(compiled.log, "\n"), 1u) << c.source << compiled.log;
    }
}

TEST(AuthorHints, AnUnknownTagIsNamedOncePerCompileWithItsFirstLine) {
    Compiled compiled =
        compileLogged("<p>\n\n<keloutput>#x#</keloutput>\n<KelOutput>\n<kelnothing a=1>\n");
    EXPECT_EQ(compiled.ok, 1) << "the tags stay in the page as text";
    EXPECT_NE(compiled.log.find("Warning: <keloutput> in " + compiled.path +
                                " line 3 is not a known tag; the page shows it as text"),
              std::string::npos)
        << compiled.log;
    EXPECT_EQ(count(compiled.log, "keloutput"), 1u) << compiled.log;
    EXPECT_EQ(count(compiled.log, "KelOutput"), 0u) << compiled.log;
    EXPECT_NE(compiled.log.find("Warning: <kelnothing> in " + compiled.path + " line 5 "),
              std::string::npos)
        << compiled.log;

    // A second compile names it again: the line comes once per compile.
    EXPECT_NE(compileLogged("<keloutput>\n").log.find("<keloutput>"), std::string::npos);
}

TEST(AuthorHints, KnownTagsAndCustomTagCallsLogNothing) {
    Compiled compiled = compileLogged("<kelset x = 1>\n<KELSET y = 2>\n<kel_mytag a=1>\n#x#\n");
    EXPECT_EQ(compiled.ok, 1);
    EXPECT_EQ(compiled.log, "");
}

}  // namespace

}  // namespace author_hints_test

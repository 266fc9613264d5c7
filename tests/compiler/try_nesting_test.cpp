// Nested kelTry pages compiled as a request compiles them: the block limit
// refuses one level too many with its message on a request worker's stack,
// also when that refusal is the compile's first error (the listing is then
// created at the deepest level), and the levels below the limit compile.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "server/compiler/compile_text.h"
#include "server/compiler/instruction_builder.h"
#include "server/core/base/file_utils.h"
#include "tests/compiler/compile_helpers.h"
#include "tests/fuzz/replay.h"
#include "tests/fuzz/script_target.h"

namespace try_nesting_test {

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `levels` kelTry blocks nested in each other's try body; with `catches`
// each level ends with a catch block.
std::string nestedTryPage(int levels, bool catches) {
    std::string page;
    for (int i = 0; i < levels; ++i) {
        page += "<kelTry>";
    }
    page += "x";
    for (int i = 0; i < levels; ++i) {
        page += catches ? "<kelCatch>c</kelCatch></kelTry>" : "</kelTry>";
    }
    return page;
}

TEST(TryNesting, OneLevelPastTheLimitFailsCleanlyWithItsMessageOnAWorkerStack) {
    // The fuzz target's set-up gives listings a "/temp" folder.
    zarvfuzz::runInput(zarvfuzz::script::testOneInput, std::string(1, '\0'));
    struct Case {
        int levels;
        bool catches;
        const char* message;  // null: compiles
    };
    const Case cases[] = {
        {MAX_OPEN_BLOCKS, false, nullptr},
        {MAX_OPEN_BLOCKS + 1, false, "Too many nested blocks in kelTry"},
        {MAX_OPEN_BLOCKS - 1, true, nullptr},
        {MAX_OPEN_BLOCKS, true, "Too many nested blocks in kelCatch"},
        {MAX_OPEN_BLOCKS + 1, true, "Too many nested blocks in kelTry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.levels) + (c.catches ? " with catches" : ""));
        const std::string page = nestedTryPage(c.levels, c.catches);
        int result = -1;
        std::string listing;
        runOnThreadWithStack(kWorkerStackSize, [&] {
            CompiledText compiled;
            result = compileScriptText(page.c_str(), compiled);
            if (!compiled.errorFile.empty()) {
                listing = fileText(compiled.errorFile);
                removeFile(compiled.errorFile.c_str());
            }
        });
        if (c.message == nullptr) {
            EXPECT_EQ(result, 1) << listing.substr(0, 300);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_NE(listing.find(c.message), std::string::npos) << listing.substr(0, 300);
        }
    }
}

}  // namespace

}  // namespace try_nesting_test

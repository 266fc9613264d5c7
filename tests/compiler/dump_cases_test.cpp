// Golden compiles: every tests/compiler/cases/*.kls is compiled through the
// compile driver and its dump (compile_dump.h) compared with the *.dump
// beside it. The name chooses the options: ".hash." compiles in hash mode,
// ".twodash." with CommentsUseTwoDashes = 1.
//
// After a deliberate change of the compiled form, run with
// ZARV_REGENERATE_DUMPS=1 to rewrite the dumps, and review the diff by eye
// before committing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/compiler/compile_dump.h"
#include "tests/support/script_encoder.h"
#include "tests/support/test_paths.h"

namespace dump_cases_test {

namespace {

namespace fs = std::filesystem;

const fs::path kCasesDir = fs::path(zarvtest::sourceDir()) / "tests" / "compiler" / "cases";

std::vector<std::string> caseNames() {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& item : fs::directory_iterator(kCasesDir, ignored)) {
        if (item.path().extension() == ".kls") {
            names.push_back(item.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool regenerating() {
    const char* value = std::getenv("ZARV_REGENERATE_DUMPS");
    return value != nullptr && std::string(value) == "1";
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class DumpCase : public testing::TestWithParam<std::string> {};

TEST_P(DumpCase, MatchesItsDump) {
    const std::string& name = GetParam();
    DumpOptions options;
    options.hashMode = name.find(".hash") != std::string::npos;
    options.commentsUseTwoDashes = name.find(".twodash") != std::string::npos;

    script_encoder::ScratchDir listings;
    script_encoder::TempFolderSetting temp(listings.path());
    std::string dump;
    dumpCompiledFile((kCasesDir / (name + ".kls")).c_str(), options, dump);
    EXPECT_TRUE(listings.list().empty()) << "the dump removes the listing it read";

    const fs::path expectedPath = kCasesDir / (name + ".dump");
    if (regenerating()) {
        std::ofstream(expectedPath, std::ios::binary) << dump;
        return;
    }
    ASSERT_TRUE(fs::exists(expectedPath))
        << expectedPath << " is missing; run with ZARV_REGENERATE_DUMPS=1 and review it";
    EXPECT_EQ(dump, readText(expectedPath)) << "compiled from " << name << ".kls";
}

INSTANTIATE_TEST_SUITE_P(Cases, DumpCase, testing::ValuesIn(caseNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string id = info.param;
                             std::replace_if(
                                 id.begin(), id.end(),
                                 [](char c) {
                                     return !std::isalnum(static_cast<unsigned char>(c));
                                 },
                                 '_');
                             return id;
                         });

// Every case has its dump and every dump its case.
TEST(DumpCases, EveryCaseHasADump) {
    std::vector<std::string> names = caseNames();
    EXPECT_FALSE(names.empty()) << "no cases found in " << kCasesDir;
    std::error_code ignored;
    for (const auto& item : fs::directory_iterator(kCasesDir, ignored)) {
        if (item.path().extension() == ".dump") {
            std::string stem = item.path().stem().string();
            EXPECT_TRUE(std::find(names.begin(), names.end(), stem) != names.end())
                << item.path() << " has no case";
        }
    }
}

}  // namespace

}  // namespace dump_cases_test

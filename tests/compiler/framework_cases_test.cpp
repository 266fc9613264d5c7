// Compile cases of the tag-parser framework: every tests/compiler/cases/fw_*.kls
// is compiled straight through parseBlock with the listing of a file compile
// (markup and source lines), and the whole result is compared with the
// fw_*.tree beside it: the instruction tree as built, also when the compile
// failed (the compile driver hands a failed tree to nobody, so its dump in
// the *.dump of the same case shows only the listing), the result, the
// failed mark and the listing.
//
// ".hash." in the name compiles in hash mode. After a deliberate change of
// the compiled form, run with ZARV_REGENERATE_DUMPS=1 to rewrite the trees,
// and review the diff by eye before committing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/compiler/parse_test_helpers.h"
#include "tests/support/test_paths.h"

namespace framework_cases_test {

namespace {

namespace fs = std::filesystem;

const fs::path kCasesDir = fs::path(zarvtest::sourceDir()) / "tests" / "compiler" / "cases";

std::vector<std::string> frameworkCases() {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& item : fs::directory_iterator(kCasesDir, ignored)) {
        std::string stem = item.path().stem().string();
        if (item.path().extension() == ".kls" && stem.rfind("fw_", 0) == 0) {
            names.push_back(stem);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string treeOf(const std::string& name) {
    std::string text = readText(kCasesDir / (name + ".kls"));
    int hashMode = name.find(".hash") != std::string::npos ? 1 : 0;
    auto parsed = parseText(text, hashMode, 1);
    std::string out = parsed->listDump();
    out += "subs:\n";
    dumpInstructionList(parsed->subs(), 2, out);
    out += "result: " + std::to_string(parsed->result) + "\n";
    out += "failed: " + std::to_string(parsed->context.failed) + "\n";
    out += "open blocks: " + std::to_string(parsed->context.builder.depth) + "\n";
    if (!parsed->listing.empty()) {
        out += "listing:\n" + parsed->listing;
        if (out.back() != '\n') {
            out += '\n';
        }
    }
    return out;
}

class FrameworkCase : public testing::TestWithParam<std::string> {};

TEST_P(FrameworkCase, MatchesItsTree) {
    const std::string& name = GetParam();
    std::string tree = treeOf(name);
    const fs::path expectedPath = kCasesDir / (name + ".tree");
    const char* regenerate = std::getenv("ZARV_REGENERATE_DUMPS");
    if (regenerate != nullptr && std::string(regenerate) == "1") {
        std::ofstream(expectedPath, std::ios::binary) << tree;
        return;
    }
    ASSERT_TRUE(fs::exists(expectedPath))
        << expectedPath << " is missing; run with ZARV_REGENERATE_DUMPS=1 and review it";
    EXPECT_EQ(tree, readText(expectedPath)) << "compiled from " << name << ".kls";
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameworkCase, testing::ValuesIn(frameworkCases()),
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

TEST(FrameworkCases, EveryCaseHasATree) {
    std::vector<std::string> names = frameworkCases();
    EXPECT_FALSE(names.empty()) << "no fw_ cases in " << kCasesDir;
    for (const std::string& name : names) {
        EXPECT_TRUE(fs::exists(kCasesDir / (name + ".tree"))) << name;
    }
}

}  // namespace

}  // namespace framework_cases_test

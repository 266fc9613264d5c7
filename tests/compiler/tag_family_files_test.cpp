// Every tag family has its parser file in server/compiler/tags/ and its
// executor file in server/executors/ under the same word (file_tags.cpp and
// file_exec.cpp), so whoever looks for a tag's run-time code finds it by its
// parser's name. A family whose executors would make one very long file keeps
// parts named <family>_<part>_exec.cpp (db_procedure_exec.cpp); a part belongs
// to the longest family word it starts with (print_table_exec.cpp is the
// print_table family's, not a part of print's). The files of either side that
// serve every family are listed below with their reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"

namespace tag_family_files_test {

namespace {

// Files of compiler/tags that belong to no family.
const struct {
    const char* file;
    const char* reason;
} kSharedParserFiles[] = {
    {"attr_loop.cpp", "the attribute loop every parser runs over a start tag"},
    {"end_finder.cpp", "the end finder of every block tag"},
    {"tag_descriptors.cpp", "the descriptor framework that compiles a tag from its table"},
    {"tag_messages.cpp", "the compile messages the parsers share"},
};

// Files of server/executors/ that belong to no family: what the executors' library
// gives the engine as a whole.
const struct {
    const char* file;
    const char* reason;
} kSharedExecutorFiles[] = {
    {"executor_rows.cpp", "the interpreter's executor rows, generated from the opcode rows"},
    {"engine_registration.cpp", "the registration of the executors' library with the engine"},
};

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() > tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The family an executor file's word belongs to: the longest family word it
// equals or starts with followed by "_"; empty when none.
std::string familyOf(const std::string& word, const std::vector<std::string>& families) {
    std::string best;
    for (const std::string& family : families) {
        bool matches = word == family || word.rfind(family + "_", 0) == 0;
        if (matches && family.size() > best.size())
            best = family;
    }
    return best;
}

// One line per file that does not pair, given the .cpp names of the two
// folders and the parser side's shared files.
std::vector<std::string> unpaired(const std::vector<std::string>& parserFiles,
                                  const std::vector<std::string>& executorFiles,
                                  const std::vector<std::string>& sharedFiles) {
    std::vector<std::string> problems;
    std::vector<std::string> families;
    for (const std::string& file : parserFiles) {
        if (std::find(sharedFiles.begin(), sharedFiles.end(), file) != sharedFiles.end())
            continue;
        if (endsWith(file, "_tags.cpp"))
            families.push_back(file.substr(0, file.size() - 9));
        else
            problems.push_back("compiler/tags/" + file +
                               " is no <family>_tags.cpp and not listed as shared");
    }
    std::vector<std::string> served;
    for (const std::string& file : executorFiles) {
        if (!endsWith(file, "_exec.cpp")) {
            problems.push_back("executors/" + file + " is no <family>_exec.cpp");
            continue;
        }
        std::string family = familyOf(file.substr(0, file.size() - 9), families);
        if (family.empty())
            problems.push_back("executors/" + file + " has no parser file of its family");
        else
            served.push_back(family);
    }
    for (const std::string& family : families) {
        if (std::find(served.begin(), served.end(), family) == served.end())
            problems.push_back("compiler/tags/" + family + "_tags.cpp has no executors/" +
                               family + "_exec.cpp");
    }
    return problems;
}

std::vector<std::string> cppFilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".cpp")
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TagFamilyFiles, TheCheckPairsFamiliesAndTheirParts) {
    using Names = std::vector<std::string>;
    const struct {
        Names parsers;
        Names executors;
        Names problems;
    } kCases[] = {
        {{"file_tags.cpp", "end_finder.cpp"}, {"file_exec.cpp"}, {}},
        {{"db_tags.cpp"}, {"db_exec.cpp", "db_write_exec.cpp"}, {}},
        // A family may have parts only.
        {{"soap_tags.cpp"}, {"soap_call_exec.cpp", "soap_service_exec.cpp"}, {}},
        // The longest word wins: print_table_exec.cpp does not serve print.
        {{"print_tags.cpp", "print_table_tags.cpp"},
         {"print_table_exec.cpp"},
         {"compiler/tags/print_tags.cpp has no executors/print_exec.cpp"}},
        {{"file_tags.cpp"}, {}, {"compiler/tags/file_tags.cpp has no executors/file_exec.cpp"}},
        {{"file_tags.cpp"},
         {"file_exec.cpp", "admin_exec.cpp"},
         {"executors/admin_exec.cpp has no parser file of its family"}},
        // "filex" is no part of "file": a part follows the word with "_".
        {{"file_tags.cpp"},
         {"file_exec.cpp", "filex_exec.cpp"},
         {"executors/filex_exec.cpp has no parser file of its family"}},
        {{"file_tags.cpp", "helpers.cpp"},
         {"file_exec.cpp", "file_helpers.cpp"},
         {"compiler/tags/helpers.cpp is no <family>_tags.cpp and not listed as shared",
          "executors/file_helpers.cpp is no <family>_exec.cpp"}},
    };
    for (const auto& row : kCases) {
        EXPECT_EQ(unpaired(row.parsers, row.executors, {"end_finder.cpp"}), row.problems)
            << testing::PrintToString(row.parsers) << " " << testing::PrintToString(row.executors);
    }
}

TEST(TagFamilyFiles, EveryParserFamilyHasItsExecutorFileAndTheOtherWayRound) {
    const std::filesystem::path server = std::filesystem::path(zarvtest::sourceDir()) / "server";
    const std::vector<std::string> parserFiles = cppFilesIn(server / "compiler" / "tags");
    std::vector<std::string> executorFiles = cppFilesIn(server / "executors");
    for (const auto& entry : kSharedExecutorFiles) {
        auto found = std::find(executorFiles.begin(), executorFiles.end(), entry.file);
        EXPECT_TRUE(found != executorFiles.end())
            << "executors/" << entry.file << " is listed as shared (" << entry.reason
            << ") but is gone: take it off the list";
        if (found != executorFiles.end())
            executorFiles.erase(found);
    }
    std::vector<std::string> shared;
    for (const auto& entry : kSharedParserFiles) {
        shared.push_back(entry.file);
        EXPECT_TRUE(std::find(parserFiles.begin(), parserFiles.end(), entry.file) !=
                    parserFiles.end())
            << "compiler/tags/" << entry.file << " is listed as shared (" << entry.reason
            << ") but is gone: take it off the list";
    }
    for (const std::string& problem : unpaired(parserFiles, executorFiles, shared))
        ADD_FAILURE() << problem;
    // The scan saw the sources, not an empty or misplaced folder.
    EXPECT_GT(parserFiles.size(), 30u) << server;
    EXPECT_GT(executorFiles.size(), 30u) << server;
}

}  // namespace

}  // namespace tag_family_files_test

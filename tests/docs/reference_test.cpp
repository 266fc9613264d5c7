// The page author's reference (docs/language/) checked against the tables the
// server is built from: every built-in of server/compiler/builtin_ids.h has
// its entry, and no entry names one the table does not have, so the
// reference cannot drift from the server.
#include "server/compiler/builtin_ids.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace reference_test {

namespace {

std::string readSourceFile(const std::string& relative) {
    std::ifstream in(zarvtest::sourceDir() + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The names of the entry headings ("### a, b"): each heading of level three
// names one entry or a family documented together, its names separated by
// commas.
std::vector<std::string> entryNames(const std::string& text) {
    std::vector<std::string> names;
    for (const std::string& line : linesOf(text)) {
        if (line.compare(0, 4, "### ") != 0)
            continue;
        std::istringstream list(line.substr(4));
        std::string name;
        while (std::getline(list, name, ','))
            names.push_back(trimmed(name));
    }
    return names;
}

// What is wrong between the names a document gives and the names of a
// table: a name without its entry, an entry for a name the table does not
// have, and an entry written twice.
std::vector<std::string> differences(const std::vector<std::string>& documented,
                                     const std::set<std::string>& table) {
    std::vector<std::string> problems;
    std::set<std::string> seen;
    for (const std::string& name : documented) {
        if (!seen.insert(name).second)
            problems.push_back("entry written twice: " + name);
        else if (table.count(name) == 0)
            problems.push_back("entry for a name the server does not have: " + name);
    }
    for (const std::string& name : table) {
        if (seen.count(name) == 0)
            problems.push_back("no entry: " + name);
    }
    return problems;
}

// The built-ins' headings are "### Name()", the name spelled as the table
// stores it; a heading without the parentheses names nothing.
std::vector<std::string> builtinHeadings(const std::string& text) {
    std::vector<std::string> names;
    for (const std::string& heading : entryNames(text)) {
        bool call = heading.size() > 2 && heading.compare(heading.size() - 2, 2, "()") == 0;
        names.push_back(call ? heading.substr(0, heading.size() - 2) : heading + " without ()");
    }
    return names;
}

std::set<std::string> builtinTable() {
    std::set<std::string> names;
    for (const BuiltinNameEntry& entry : BuiltinFunctionTable)
        names.insert(entry.name);
    return names;
}

// The check itself, on small documents: it must see a missing entry, an
// entry the table lacks and one written twice, and nothing else.
TEST(ReferenceCheck, FindsMissingUnknownAndRepeatedEntries) {
    const std::set<std::string> table = {"Len", "Left", "Mid"};
    const struct {
        const char* document;
        std::vector<std::string> problems;
    } kCases[] = {
        {"## Strings\n### Len()\n### Left()\ntext\n### Mid()\n", {}},
        {"### Len()\n### Mid()\n", {"no entry: Left"}},
        {"### Len()\n### Left()\n### Mid()\n### Lenn()\n",
         {"entry for a name the server does not have: Lenn"}},
        {"### Len()\n### Left()\n### Mid()\n### Len()\n", {"entry written twice: Len"}},
        {"### Len\n### Left()\n### Mid()\n",
         {"entry for a name the server does not have: Len without ()", "no entry: Len"}},
        {"### LEN()\n### Left()\n### Mid()\n",
         {"entry for a name the server does not have: LEN", "no entry: Len"}},
        {"#### Len()\n## Left()\n### Mid()\n", {"no entry: Left", "no entry: Len"}},
    };
    for (const auto& row : kCases)
        EXPECT_EQ(differences(builtinHeadings(row.document), table), row.problems) << row.document;
}

TEST(LanguageReference, EveryBuiltinHasItsEntry) {
    std::string text = readSourceFile("docs/language/builtins.md");
    ASSERT_FALSE(text.empty()) << "docs/language/builtins.md";
    for (const std::string& problem : differences(builtinHeadings(text), builtinTable()))
        ADD_FAILURE() << "docs/language/builtins.md: " << problem;
}

// The tags (docs/language/tags.md against the rows of
// server/compiler/opcodes.h) are checked here too, once that file is whole.

}  // namespace

}  // namespace reference_test

// The page author's reference (docs/language/) checked against the tables the
// server is built from: every tag of the rows of server/compiler/opcodes.h,
// every built-in of server/compiler/builtin_ids.h and every code of
// server/core/error_codes.h has its entry, and no entry names one the tables
// do not have, so the reference cannot drift from the server.
// The error codes' messages are also compared with the shipped message file,
// since the page shows the file's text.
#include "server/compiler/builtin_ids.h"
#include "server/compiler/opcodes.h"
#include "server/core/error_codes.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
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

// The cells of a table row "| a | b | c |", trimmed; empty for another line.
std::vector<std::string> rowCells(const std::string& line) {
    std::vector<std::string> cells;
    if (line.empty() || line[0] != '|')
        return cells;
    size_t start = 1;
    size_t bar;
    while ((bar = line.find('|', start)) != std::string::npos) {
        cells.push_back(trimmed(line.substr(start, bar - start)));
        start = bar + 1;
    }
    return cells;
}

bool allDigits(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

struct CodeRow {
    std::string code;
    std::string message;
};

// The rows of the table under "## Codes" (up to the next "## " heading)
// whose first cell is a number; the header and its rule are skipped.
std::vector<CodeRow> codeRows(const std::string& text) {
    std::vector<CodeRow> rows;
    bool inCodes = false;
    for (const std::string& line : linesOf(text)) {
        if (line.compare(0, 3, "## ") == 0) {
            inCodes = trimmed(line.substr(3)) == "Codes";
            continue;
        }
        std::vector<std::string> cells = rowCells(line);
        if (inCodes && cells.size() >= 2 && allDigits(cells[0]))
            rows.push_back({cells[0], cells[1]});
    }
    return rows;
}

// The short comment of each code in the message file ("10260c=..."), by code.
std::map<std::string, std::string> shippedComments(const std::string& text) {
    std::map<std::string, std::string> comments;
    for (const std::string& line : linesOf(text)) {
        size_t equals = line.find('=');
        if (equals == 6 && allDigits(line.substr(0, 5)) && line[5] == 'c')
            comments[line.substr(0, 5)] = line.substr(equals + 1);
    }
    return comments;
}

// Tags that only their enclosing tag's parser reads and that have no row of
// their own: the dispatcher never sees them, so the rows cannot list them.
const char* const kNestedTagsWithoutRow[] = {"kelelse"};

// Every tag name of the rows, spelled as the row spells it (the dispatcher
// matches without regard to case; the reference writes the row's spelling).
std::set<std::string> tagTable() {
    std::set<std::string> names(std::begin(kNestedTagsWithoutRow), std::end(kNestedTagsWithoutRow));
    for (const OpcodeInfo& info : kOpcodeTable) {
        std::istringstream words(info.tagNames);
        std::string name;
        while (words >> name)
            names.insert(name);
    }
    return names;
}

// The tag entries' names: those of the headings that begin with "kel" in any
// case (a heading such as "### Custom tags" names no tag).
std::vector<std::string> tagHeadings(const std::string& text) {
    std::vector<std::string> names;
    for (const std::string& name : entryNames(text)) {
        if (name.size() >= 3 && std::tolower(static_cast<unsigned char>(name[0])) == 'k' &&
            std::tolower(static_cast<unsigned char>(name[1])) == 'e' &&
            std::tolower(static_cast<unsigned char>(name[2])) == 'l')
            names.push_back(name);
    }
    return names;
}

std::set<std::string> builtinTable() {
    std::set<std::string> names;
    for (const BuiltinNameEntry& entry : BuiltinFunctionTable)
        names.insert(entry.name);
    return names;
}

std::set<std::string> errorCodeTable() {
    const char* const keys[] = {
#define REFERENCE_TEST_CODE_KEY(name, number, key) key,
        ZARV_ERROR_CODES(REFERENCE_TEST_CODE_KEY)
#undef REFERENCE_TEST_CODE_KEY
    };
    return std::set<std::string>(std::begin(keys), std::end(keys));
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

TEST(ReferenceCheck, ReadsTheCodeRowsUnderCodesOnly) {
    const char* document =
        "## How an error looks\n| 10000 | not a row here | x |\n"
        "## Codes\n| Code | Message | When |\n|---|---|---|\n"
        "| 10220 | The script or file was not found | a page is missing |\n"
        "|10240|Division by zero|x|\n"
        "## Catching\n| 10250 | neither | x |\n";
    std::vector<CodeRow> rows = codeRows(document);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].code, "10220");
    EXPECT_EQ(rows[0].message, "The script or file was not found");
    EXPECT_EQ(rows[1].code, "10240");
    EXPECT_EQ(rows[1].message, "Division by zero");
}

TEST(LanguageReference, EveryBuiltinHasItsEntry) {
    std::string text = readSourceFile("docs/language/builtins.md");
    ASSERT_FALSE(text.empty()) << "docs/language/builtins.md";
    for (const std::string& problem : differences(builtinHeadings(text), builtinTable()))
        ADD_FAILURE() << "docs/language/builtins.md: " << problem;
}

// Every code of the table has its row under "## Codes", with the short
// comment the page shows (the message file's "c" text), and no row names a
// code the server does not raise.
TEST(LanguageReference, EveryErrorCodeHasItsRow) {
    std::string text = readSourceFile("docs/language/errors.md");
    ASSERT_FALSE(text.empty()) << "docs/language/errors.md";
    std::map<std::string, std::string> comments =
        shippedComments(readSourceFile("data/zarvmsg.conf"));
    std::vector<std::string> codes;
    for (const CodeRow& row : codeRows(text)) {
        codes.push_back(row.code);
        auto shipped = comments.find(row.code);
        if (shipped != comments.end()) {
            EXPECT_EQ(row.message, shipped->second) << "docs/language/errors.md: " << row.code;
        }
    }
    for (const std::string& problem : differences(codes, errorCodeTable()))
        ADD_FAILURE() << "docs/language/errors.md: " << problem;
}

TEST(LanguageReference, EveryTagHasItsEntry) {
    const std::string text = readSourceFile("docs/language/tags.md");
    ASSERT_FALSE(text.empty()) << "docs/language/tags.md cannot be read";
    ASSERT_GT(tagTable().size(), 90u);  // the rows were read
    for (const std::string& problem : differences(tagHeadings(text), tagTable()))
        ADD_FAILURE() << "docs/language/tags.md: " << problem;
}

}  // namespace

}  // namespace reference_test

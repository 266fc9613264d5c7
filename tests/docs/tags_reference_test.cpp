// The tag reference (docs/language/tags.md) against the compiler's rows: every
// tag name of the opcode table has an entry, and no entry heading names a tag
// the rows do not have, so the reference cannot drift from what the compiler
// knows. An entry is a heading "### name" or "### name, other" (synonyms and
// tags of one family documented together); the names are compared without
// regard to case, as the dispatcher compares them, and must be written as the
// row spells them.
#include "server/compiler/opcodes.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tags_reference_test {

namespace {

// Tags that only their enclosing tag's parser reads and that have no row of
// their own: the dispatcher never sees them, so the rows cannot list them.
const char* const kNestedWithoutRow[] = {"kelelse"};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Lower-case name -> the spelling the rows give it.
std::map<std::string, std::string> rowTagNames() {
    std::map<std::string, std::string> names;
    for (const OpcodeInfo& info : kOpcodeTable) {
        std::istringstream words(info.tagNames);
        std::string name;
        while (words >> name)
            names[lower(name)] = name;
    }
    for (const char* name : kNestedWithoutRow)
        names[lower(name)] = name;
    return names;
}

struct Entry {
    std::string name;  // as the heading writes it
    int line;
};

// The tag names of the "### " headings that name tags (those that begin with
// "kel"); other headings ("### Custom tags: ...") are passed over.
std::vector<Entry> headingTagNames(const std::string& text) {
    std::vector<Entry> entries;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (line.rfind("### ", 0) != 0)
            continue;
        std::istringstream names(line.substr(4));
        std::string name;
        while (std::getline(names, name, ',')) {
            name = trim(name);
            if (lower(name).rfind("kel", 0) == 0)
                entries.push_back({name, number});
        }
    }
    return entries;
}

std::string readReference() {
    std::ifstream file(zarvtest::sourceDir() + "/docs/language/tags.md");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

TEST(TagsReference, EveryRowTagHasOneEntryAndEveryEntryNamesARowTag) {
    const std::string text = readReference();
    ASSERT_FALSE(text.empty()) << "docs/language/tags.md cannot be read";
    const std::map<std::string, std::string> rows = rowTagNames();
    ASSERT_GT(rows.size(), 90u);  // the table was read

    std::map<std::string, int> documented;  // lower-case name -> entries
    for (const Entry& entry : headingTagNames(text)) {
        auto row = rows.find(lower(entry.name));
        if (row == rows.end()) {
            ADD_FAILURE() << "tags.md line " << entry.line << ": \"" << entry.name
                          << "\" is no tag of the rows in server/compiler/opcodes.h";
            continue;
        }
        EXPECT_EQ(row->second, entry.name)
            << "tags.md line " << entry.line << ": write the tag as its row spells it";
        ++documented[row->first];
    }
    for (const auto& [key, spelling] : rows) {
        auto found = documented.find(key);
        if (found == documented.end())
            ADD_FAILURE() << "tags.md has no entry \"### " << spelling << "\"";
        else
            EXPECT_EQ(1, found->second)
                << "tags.md documents \"" << spelling << "\" more than once";
    }
}

}  // namespace tags_reference_test

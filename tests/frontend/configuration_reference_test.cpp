// docs/configuration.md against the keys the programs read: the server
// loader's key table and zarvel's key list. A key added to either without a
// line on that page, or a line left for a key that is gone, fails here. The
// drivers the page names are checked against those the build makes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "frontends/cgi/zarvel.h"
#include "server/core/config_keys.h"
#include "tests/support/test_paths.h"

namespace configuration_reference_test {

namespace {

using DocKey = std::tuple<std::string, std::string, std::string>;  // file, section, key

struct Reference {
    std::set<DocKey> keys;
    std::vector<std::string> badRows;  // rows without type, default and meaning
};

std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> out;
    std::string cell;
    bool escaped = false;
    for (size_t i = 1; i < row.size(); ++i) {
        if (row[i] == '|' && !escaped) {
            size_t b = cell.find_first_not_of(' ');
            size_t e = cell.find_last_not_of(' ');
            out.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
            cell.clear();
        } else {
            cell += row[i];
        }
        escaped = row[i] == '\\';
    }
    return out;
}

// The key rows of the page: "| `Key` | type | default | meaning |" under
// "## <file>" and, for zarvsvr.conf, "### [Section]".
Reference readReference() {
    std::ifstream in(zarvtest::sourceDir() + "/docs/configuration.md");
    Reference ref;
    std::string file, section, line;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            file = line.substr(3);
            section.clear();
        } else if (line.rfind("### [", 0) == 0) {
            section = line.substr(5, line.find(']') - 5);
        } else if (line.rfind("| `", 0) == 0) {
            std::vector<std::string> row = cells(line);
            std::string key = row[0].substr(1, row[0].find('`', 1) - 1);
            ref.keys.insert({file, section, key});
            if (row.size() != 4 || row[1].empty() || row[2].empty() || row[3].empty())
                ref.badRows.push_back(line);
        }
    }
    return ref;
}

// The page writes a numbered key "Name%d" as "NameN".
std::string asDocumented(std::string key) {
    if (key.size() > 2 && key.compare(key.size() - 2, 2, "%d") == 0)
        key.replace(key.size() - 2, 2, "N");
    return key;
}

std::set<DocKey> programKeys() {
    std::set<DocKey> keys;
    for (size_t i = 0; i < kServerConfigKeyCount; ++i)
        keys.insert(
            {"zarvsvr.conf", kServerConfigKeys[i].section, asDocumented(kServerConfigKeys[i].key)});
    for (size_t i = 0; i < zfe::kZarvelConfKeyCount; ++i)
        keys.insert({"zarvel.conf", "", zfe::kZarvelConfKeys[i]});
    return keys;
}

std::string show(const DocKey& key) {
    return std::get<0>(key) + " [" + std::get<1>(key) + "] " + std::get<2>(key);
}

TEST(ConfigurationReference, EveryKeyReadHasALineAndEveryLineAKey) {
    Reference ref = readReference();
    ASSERT_FALSE(ref.keys.empty()) << "docs/configuration.md has no key rows";
    std::set<DocKey> read = programKeys();
    for (const DocKey& key : read)
        EXPECT_TRUE(ref.keys.count(key))
            << show(key) << " is read but not in docs/configuration.md";
    for (const DocKey& key : ref.keys)
        EXPECT_TRUE(read.count(key))
            << show(key) << " is in docs/configuration.md but no program reads it";
    for (const std::string& row : ref.badRows)
        ADD_FAILURE() << "a row without type, default or meaning: " << row;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every "zarv_NAME.so" of the text that matches the pattern.
std::set<std::string> libraryNames(const std::string& text, const std::regex& pattern) {
    std::set<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        names.insert((*it)[1].str() + ".so");
    return names;
}

// The page's table of drivers lists exactly the drivers the build makes,
// each by the name it is built under, and the page names no other driver
// library than those, except the two the gateway asks for that this project
// does not build (the page says so).
TEST(ConfigurationReference, DriversAreNamedAsBuilt) {
    const std::string page = readText(zarvtest::sourceDir() + "/docs/configuration.md");
    const std::set<std::string> built =
        libraryNames(readText(zarvtest::sourceDir() + "/drivers/CMakeLists.txt"),
                     std::regex(R"(zarv_driver\((zarv_\w+))"));
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(libraryNames(page, std::regex(R"(\n\| (zarv_\w+)\.so \|)")), built);
    for (const std::string& name : built)
        EXPECT_EQ(access((zarvtest::binDir() + "/../lib/" + name).c_str(), F_OK), 0)
            << name << " is not in build/lib";
    const std::set<std::string> notBuilt = {"zarv_mysql.so", "zarv_msql.so"};
    for (const std::string& name : libraryNames(page, std::regex(R"((zarv_\w+)\.so)")))
        EXPECT_TRUE(built.count(name) || notBuilt.count(name))
            << "docs/configuration.md names " << name << ", which no build makes";
}

TEST(ConfigurationReference, TheLoaderKnowsNumberedKeysByTheirStem) {
    struct Case {
        const char* section;
        const char* key;
        bool known;
    };
    const Case cases[] = {
        {"Main", "ZarvServerPort", true},
        {"main", "zarvserverport", true},
        {"Admin", "ZarvServerPort", false},
        {"Template", "TmpLogicalPath1", true},
        {"Template", "TmpLogicalPath12", true},
        {"Template", "TmpLogicalPath", false},
        {"Template", "TmpLogicalPath1x", false},
        {"SMTP", "SMTP_Server", true},
        {"SMTP", "SMTP_Server3", true},
        {"ZarvODBCGate", "Port", true},
        {"ZarvODBCGate", "Port1", false},
        {"ODBC", "Port1", true},
        {"ODBC", "Port", false},
        {"Nowhere", "Key", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.known, isServerConfigKey(c.section, c.key))
            << "[" << c.section << "] " << c.key;
}

}  // namespace

}  // namespace configuration_reference_test

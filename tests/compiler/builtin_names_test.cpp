/*
 * Checks the builtin name tables in the header against a fixture of pinned "table id name" lines.
 * readFixture and fromHeader bring both sides into per-table sets of id and name pairs, and every
 * pinned pair must appear in the matching header table. It also checks that no table repeats a
 * name (ignoring case) or an id, that lookups ignore case and return 0 for unknown, empty or null
 * names, and that the enumerators carry the same ids. Builtin function ids must lie in 1 to 802,
 * skipping 84 to 87.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "server/compiler/builtin_ids.h"
#include "server/compiler/builtin_names.h"
#include "server/compiler/method_ids.h"
#include "tests/support/test_paths.h"

namespace builtin_names_test {

namespace {

using Pair = std::pair<int, std::string>;

// The fixture lists every name a compiled call may use, as "table id name".
std::map<std::string, std::set<Pair>> readFixture() {
    std::map<std::string, std::set<Pair>> tables;
    // A missing fixture file reads as an empty map, which the non-empty asserts in the first test
    // then report.
    std::ifstream in(zarvtest::sourceDir() + "/tests/compiler/data" + "/builtin_names.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string table;
        int id = 0;
        std::string name;
        fields >> table >> id >> name;
        tables[table].insert({id, name});
    }
    return tables;
}

// The array is taken by reference with N deduced, so the range-for sees every row without a
// separate size.
template <size_t N>
std::set<Pair> fromHeader(const BuiltinNameEntry (&table)[N]) {
    std::set<Pair> pairs;
    for (const auto& entry : table) {
        pairs.insert({entry.id, entry.name});
    }
    return pairs;
}

// No name twice (in any case) and no id twice.
template <size_t N>
void expectUnique(const BuiltinNameEntry (&table)[N], const char* what) {
    // Names are lowercased before insertion because lookups ignore case, so "Len" and "LEN" would
    // collide in a lookup and count as the same name.
    std::set<std::string> names;
    std::set<int> ids;
    for (const auto& entry : table) {
        std::string lower = entry.name;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        EXPECT_TRUE(names.insert(lower).second) << what << ": name twice: " << entry.name;
        EXPECT_TRUE(ids.insert(entry.id).second) << what << ": id twice: " << entry.id;
    }
}

// The names compiled calls use keep their ids: each pinned pair is in the
// header. A row added after the fixture needs no line; the uniqueness checks
// below hold for it too.
TEST(BuiltinNames, PinnedNamesKeepTheirIds) {
    auto fixture = readFixture();
    ASSERT_FALSE(fixture["function"].empty());
    ASSERT_FALSE(fixture["xml"].empty());
    ASSERT_FALSE(fixture["object"].empty());

    struct {
        const char* table;
        std::set<Pair> header;
    } tables[] = {{"function", fromHeader(BuiltinFunctionTable)},
                  {"xml", fromHeader(XmlNodeMethodTable)},
                  {"object", fromHeader(ObjectMethodTable)}};
    for (const auto& t : tables) {
        for (const Pair& p : fixture[t.table]) {
            EXPECT_TRUE(t.header.count(p))
                << t.table << " missing in the header: " << p.first << " " << p.second;
        }
    }
    // Indexing fixture with operator[] above created the three known tables even if they were
    // absent, so a size above 3 means a fixture line names some other table.
    EXPECT_EQ(fixture.size(), 3u) << "a line names a table that does not exist";
    expectUnique(BuiltinFunctionTable, "functions");
    expectUnique(XmlNodeMethodTable, "XML methods");
    expectUnique(ObjectMethodTable, "object methods");
}

TEST(BuiltinNames, EveryNameLooksUpToItsId) {
    // The tables can be initialised more than once; the lookups below run after the second call.
    initBuiltinNameTables();
    initBuiltinNameTables();  // a second call changes nothing
    for (const auto& entry : BuiltinFunctionTable) {
        EXPECT_EQ(lookupBuiltinFunction(entry.name), entry.id) << entry.name;
        std::string upper = entry.name;
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(lookupBuiltinFunction(upper.c_str()), entry.id) << upper;
    }
    for (const auto& entry : XmlNodeMethodTable) {
        EXPECT_EQ(lookupXmlNodeMethod(entry.name), entry.id) << entry.name;
    }
    EXPECT_EQ(lookupObjectMethod("At"), 50);
}

// "Le" and "Lenx" give 0, so a name must match whole, not by prefix. "At" is found only among
// object methods and "GetText" only among XML methods, so each lookup searches its own table.
TEST(BuiltinNames, Lookups) {
    struct {
        int (*lookup)(const char*);
        const char* name;
        int id;
    } cases[] = {
        {lookupBuiltinFunction, "len", 25},
        {lookupBuiltinFunction, "LEN", 25},
        {lookupBuiltinFunction, "Len", 25},
        {lookupBuiltinFunction, "Lenx", 0},
        {lookupBuiltinFunction, "Le", 0},
        {lookupBuiltinFunction, "", 0},
        {lookupBuiltinFunction, nullptr, 0},
        {lookupBuiltinFunction, "MovePrev", 801},
        {lookupBuiltinFunction, "Tan", 741},
        {lookupBuiltinFunction, "valuelist", 1},
        {lookupBuiltinFunction, "MoveLast", 802},
        {lookupBuiltinFunction, "At", 0},
        {lookupBuiltinFunction, "GetText", 0},
        {lookupXmlNodeMethod, "gettext", 5},
        {lookupXmlNodeMethod, "GETLOCALNAME", 19},
        {lookupXmlNodeMethod, "Len", 0},
        {lookupObjectMethod, "at", 50},
        {lookupObjectMethod, "AT", 50},
        {lookupObjectMethod, "Atx", 0},
        {lookupXmlNodeMethod, "At", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.lookup(c.name), c.id) << (c.name ? c.name : "(null)");
    }
}

TEST(BuiltinNames, GapsBelongToNoFunction) {
    for (const auto& entry : BuiltinFunctionTable) {
        EXPECT_FALSE(entry.id >= 84 && entry.id <= 87) << entry.name;
        EXPECT_TRUE(entry.id >= 1 && entry.id <= 802) << entry.name;
    }
}

// static_assert fails the build, not the test run, when an enumerator's value drifts from its
// pinned id.
TEST(BuiltinNames, EnumeratorsCarryTheIds) {
    static_assert(static_cast<int>(BuiltinFunctionId::Len) == 25, "Len");
    static_assert(static_cast<int>(BuiltinFunctionId::valuelist) == 1, "valuelist");
    static_assert(static_cast<int>(BuiltinFunctionId::MovePrev) == 801, "MovePrev");
    static_assert(static_cast<int>(BuiltinFunctionId::Tan) == 741, "Tan");
    static_assert(static_cast<int>(XmlNodeMethodId::Children) == 1, "Children");
    static_assert(static_cast<int>(XmlNodeMethodId::GetLocalName) == 19, "GetLocalName");
    static_assert(static_cast<int>(ObjectMethodId::At) == 50, "At");
    EXPECT_EQ(lookupBuiltinFunction("WeekDay"), static_cast<int>(BuiltinFunctionId::WeekDay));
    EXPECT_EQ(lookupXmlNodeMethod("SetAttribute"), static_cast<int>(XmlNodeMethodId::SetAttribute));
}

}  // namespace

}  // namespace builtin_names_test

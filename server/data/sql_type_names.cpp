/*
 * Maps SQL type names to their ODBC codes in a map that ignores case and is filled once. Every
 * lookup calls initSqlTypeNames first, and std::call_once fills the table a single time even when
 * threads race. A lookup made before start-up therefore still sees the full table.
 */
#include "server/data/sql_type_names.h"

#include <strings.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

struct TypeNameOrder {
    bool operator()(const std::string& a, const std::string& b) const {
        // strcasecmp treats keys as equal regardless of case, so "sql_integer" finds SQL_INTEGER.
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

// The SQL type names of procedure parameters, built once at start-up.
std::map<std::string, int, TypeNameOrder>& sqlTypeNames() {
    static std::map<std::string, int, TypeNameOrder> names;
    return names;
}
std::once_flag sqlTypeNamesBuilt;

}  // namespace

void initSqlTypeNames() {
    std::call_once(sqlTypeNamesBuilt, [] {
        static const std::pair<const char*, int> kNames[] = {
            {"SQL_BIGINT", -5},       {"SQL_SMALLINT", 5},   {"SQL_BIT", -7},
            {"SQL_INTEGER", 4},       {"SQL_TIME", 10},      {"SQL_CHAR", 1},
            {"SQL_LONGVARCHAR", -1},  {"SQL_TIMESTAMP", 11}, {"SQL_DATE", 9},
            {"SQL_MONEY", kSqlMoney}, {"SQL_TINYINT", -6},   {"SQL_DECIMAL", 3},
            {"SQL_VARCHAR", 12},      {"SQL_DOUBLE", 8},     {"SQL_NUMERIC", 2},
            {"SQL_FLOAT", 6},         {"SQL_REAL", 7},
        };
        for (const auto& entry : kNames)
            sqlTypeNames().emplace(entry.first, entry.second);
    });
}

bool sqlTypeCodeOf(const char* name, int& code) {
    initSqlTypeNames();
    // A null name is looked up as an empty name, which no entry has, so the call returns false and
    // leaves code untouched.
    auto found = sqlTypeNames().find(name != nullptr ? name : "");
    if (found == sqlTypeNames().end())
        return false;
    code = found->second;
    return true;
}

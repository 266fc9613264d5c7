// The fake database driver for tests: the driver interface over a fixture
// file (Connect's database argument), recording every entry call with its
// arguments in the journal file named by ZARV_FAKEDB_JOURNAL.
//
// One source builds several libraries (see tests/support/fakedb/CMakeLists.txt):
//   FAKEDB_ONLOAD=<n>        Onload's result (default 1)
//   FAKEDB_NO_OPTIONAL       no SetConnectGateHost, SetDataSourceName,
//                            GetDBMSName, GetTableExistenceError
//   FAKEDB_TABLECOLUMNS_ONLY TableColumns instead of TableColumns001
//   FAKEDB_NO_CONNECT        no Connect (the loader must refuse it)
//
// Fixture lines (blank lines and lines starting with '#' are skipped):
//   dbms <name>                    what GetDBMSName answers
//   accept <n>                     connections after the first n are refused
//   down                           every connection is refused
//   down_while <path>              while that file exists the database is
//                                  down: connections are refused and every
//                                  statement fails
//   refuse <name>                  every statement holding '<name>' fails
//   missing <table>                statements naming that table fail, and
//                                  GetTableExistenceError answers -1
//   exists <table>                 CREATE TABLE of it fails, and
//                                  GetTableExistenceError answers 1
//   delay <ms>                     every statement takes that long
//   fail execute|direct once|always <sql>   that statement fails
//   fail begin | fail commit       BeginTransact / a commit fails
//   lose once                      the first statement loses its link: it and
//                                  every later one on that connection fail
//                                  until a new connection is made
//   fetch_error <k> <sql>          fetching row k of that result fails
//   fieldinfo_error <k> <sql>      FieldInfo of column k of that result fails
//   table <name> <col>:<type>:<typename> ...   catalogue answer
//   keys <table> <col> ...         TablePrimaryKeys' answer (none without)
//   procedure <call text> <v>|<v>...  the OUT and INOUT values of that call,
//                                  in parameter order; its result sets are
//                                  the results "<call text>" and
//                                  "<call text> <n>" for set n from 2
//   result <sql>                   a result set, up to "end":
//     columns <name>:<type>:<size> ...
//     wide <n>                     n columns C1..Cn of type 12, size 10
//     row <cell>|<cell>...         "\N" is NULL
//     generate <n>                 n rows of "r<row>c<col>"
//   end
//
// Counters of "accept" and "once" live as long as the process and are kept
// per fixture path, so each test uses a fixture file of its own.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/zarv_driver.h"

#ifndef FAKEDB_ONLOAD
// Onload's result when the build does not set FAKEDB_ONLOAD.
#define FAKEDB_ONLOAD 1
#endif

namespace {

// Allocator functions given to Onload; ResultFetchRow uses them for cells whose buffers are not
// fixed.
ZarvMemAllocFn memAlloc = nullptr;
ZarvMemDeallocFn memDealloc = nullptr;

// The defaults, type 12 and size 10, match the columns made by "wide" and by parseColumn without a
// size.
struct Column {
    std::string name;
    int type = 12;
    int size = 10;
    std::string typeName;
};

// A nonzero generated count takes the place of rows. fetchErrorAt and fieldInfoErrorAt count from
// 1, and 0 means no error.
struct ResultSet {
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> rows;  // "\\N" cells are NULL
    long generated = 0;
    int fetchErrorAt = 0;
    int fieldInfoErrorAt = 0;
};

// A failure that is not always fails only once, and used records that it already did.
struct Failure {
    bool always = false;
    bool used = false;
};

// One Fixture per fixture path, built on the first Connect to it and shared by every connection to
// that path for the rest of the process.
struct Fixture {
    std::map<std::string, std::vector<std::string>> procedureOut;  // OUT values by call text
    std::map<std::string, std::vector<std::string>> keys;          // primary key columns by table
    std::string dbms = "FakeDB";
    // -1 means no limit; otherwise Connect refuses once connects reaches this number.
    long accept = -1;
    bool down = false;
    std::string downWhile;
    std::vector<std::string> refused;
    std::vector<std::string> missingTables;
    std::vector<std::string> existingTables;
    int delayMs = 0;
    std::map<std::string, Failure> executeFailures;
    std::map<std::string, Failure> directFailures;
    bool failBegin = false;
    bool failCommit = false;
    bool loseOnce = false;
    // Set when the one "lose once" has been spent, over all connections to this fixture.
    bool lostUsed = false;
    long connects = 0;
    std::map<std::string, std::vector<Column>> tables;
    std::map<std::string, ResultSet> results;
};

std::mutex stateMutex;  // guards the fixtures, the journal and the counters
std::map<std::string, std::unique_ptr<Fixture>> fixtures;
// Connection ids start at 1 and only appear in the journal.
long nextConnection = 0;
void (*statementHook)(const char* sql) = nullptr;

// The file is opened, appended to and closed for each line, so every line is on disk as soon as it
// is written, and the mutex keeps lines from different threads whole. With the variable unset or
// empty, nothing is written.
void journal(const std::string& line) {
    const char* path = std::getenv("ZARV_FAKEDB_JOURNAL");
    if (path == nullptr || *path == '\0')
        return;
    std::lock_guard<std::mutex> hold(stateMutex);
    std::FILE* file = std::fopen(path, "a");
    if (file == nullptr)
        return;
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
}

const char* orNull(const char* text) {
    return text != nullptr ? text : "(null)";
}

// getline drops a trailing empty field, so it is added back: "a|" gives {"a",""}, "a||b" gives
// {"a","","b"}, and empty text gives no parts.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    if (!text.empty() && text.back() == separator)
        parts.push_back("");
    return parts;
}

// "ID:4:8" gives name ID, type 4 and size 8; "NAME:12:VARCHAR" keeps size 10 and sets typeName
// VARCHAR; with no type part the type is 12.
Column parseColumn(const std::string& word) {
    std::vector<std::string> parts = split(word, ':');
    Column column;
    column.name = parts.size() > 0 ? parts[0] : "";
    column.type = parts.size() > 1 ? std::atoi(parts[1].c_str()) : 12;
    column.size = 10;
    if (parts.size() > 2) {
        char* end = nullptr;
        long number = std::strtol(parts[2].c_str(), &end, 10);
        if (end != nullptr && *end == '\0' && !parts[2].empty())
            column.size = static_cast<int>(number);
        else
            column.typeName = parts[2];
    }
    return column;
}

// The rest of the line after its first word.
std::string restAfter(const std::string& line, size_t words) {
    // Counts single spaces: restAfter("fail execute once SELECT 1", 3) gives "SELECT 1", doubled
    // spaces shift the count, and too few spaces give "".
    size_t at = 0;
    for (size_t i = 0; i < words; ++i) {
        at = line.find(' ', at);
        if (at == std::string::npos)
            return "";
        ++at;
    }
    return line.substr(at);
}

// Reads a fixture file; false with the reason on a line it does not know.
[[maybe_unused]] bool readFixture(const std::string& path, Fixture& fixture, std::string& why) {
    std::ifstream in(path);
    if (!in) {
        why = "cannot open fixture " + path;
        return false;
    }
    std::string line;
    // While set, lines belong to that result block up to "end", and only block keywords are
    // accepted.
    ResultSet* current = nullptr;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Drops a trailing carriage return so files with Windows line endings parse the same.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string word;
        // The keyword is the first word; operands that may hold spaces are taken with restAfter
        // instead of the stream.
        words >> word;
        if (current != nullptr) {
            if (word == "end") {
                current = nullptr;
            } else if (word == "columns") {
                std::string spec;
                while (words >> spec)
                    current->columns.push_back(parseColumn(spec));
            } else if (word == "wide") {
                int n = 0;
                words >> n;
                for (int i = 1; i <= n; ++i)
                    current->columns.push_back({"C" + std::to_string(i), 12, 10, ""});
            } else if (word == "row") {
                // The raw rest of the line is split on '|', so cells may contain spaces.
                current->rows.push_back(split(restAfter(line, 1), '|'));
            } else if (word == "generate") {
                words >> current->generated;
            } else {
                why = "fixture line " + std::to_string(number) + ": " + line;
                return false;
            }
            continue;
        }
        if (word == "dbms") {
            words >> fixture.dbms;
        } else if (word == "accept") {
            words >> fixture.accept;
        } else if (word == "down") {
            fixture.down = true;
        } else if (word == "down_while") {
            fixture.downWhile = restAfter(line, 1);
        } else if (word == "refuse") {
            // Wrapped in single quotes so it matches a quoted literal: "refuse bob" makes any
            // statement containing 'bob' fail.
            fixture.refused.push_back("'" + restAfter(line, 1) + "'");
        } else if (word == "missing") {
            fixture.missingTables.push_back(restAfter(line, 1));
        } else if (word == "exists") {
            fixture.existingTables.push_back(restAfter(line, 1));
        } else if (word == "delay") {
            words >> fixture.delayMs;
        } else if (word == "fail") {
            std::string what, how;
            words >> what;
            if (what == "begin") {
                fixture.failBegin = true;
            } else if (what == "commit") {
                fixture.failCommit = true;
            } else {
                words >> how;
                Failure failure;
                failure.always = how == "always";
                auto& map = what == "direct" ? fixture.directFailures : fixture.executeFailures;
                // Keyed by the exact SQL after the first three words; any word other than "always"
                // means once.
                map[restAfter(line, 3)] = failure;
            }
        } else if (word == "lose") {
            fixture.loseOnce = true;
        } else if (word == "fetch_error") {
            int k = 0;
            words >> k;
            // Creates the result entry if needed; a result block with the same SQL text fills the
            // same entry.
            fixture.results[restAfter(line, 2)].fetchErrorAt = k;
        } else if (word == "fieldinfo_error") {
            int k = 0;
            words >> k;
            fixture.results[restAfter(line, 2)].fieldInfoErrorAt = k;
        } else if (word == "procedure") {
            // Text up to and including the first '}' is the call, and the values start two
            // characters later: "{call p(?)} 5|\N" gives call "{call p(?)}" and values {"5","\N"}.
            // Without '}' the whole rest is the call, and there are no values.
            std::string rest = restAfter(line, 1);
            size_t close = rest.find('}');
            std::string call = rest.substr(0, close == std::string::npos ? close : close + 1);
            std::string values = close == std::string::npos || close + 2 > rest.size()
                                     ? std::string()
                                     : rest.substr(close + 2);
            fixture.procedureOut[call] = split(values, '|');
        } else if (word == "keys") {
            std::string name, key;
            words >> name;
            // A second "keys" line for the same table appends to the first.
            std::vector<std::string>& keys = fixture.keys[name];
            while (words >> key)
                keys.push_back(key);
        } else if (word == "table") {
            std::string name, spec;
            words >> name;
            std::vector<Column>& columns = fixture.tables[name];
            while (words >> spec)
                columns.push_back(parseColumn(spec));
        } else if (word == "result") {
            // Repeating a result line with the same SQL reopens that entry and appends to it.
            current = &fixture.results[restAfter(line, 1)];
        } else {
            why = "fixture line " + std::to_string(number) + ": " + line;
            return false;
        }
    }
    return true;
}

// fixture stays null until Connect succeeds. lost is never cleared on a Connection, so only a new
// connection recovers from a lost link.
struct Connection {
    long id = 0;
    Fixture* fixture = nullptr;
    bool lost = false;
    std::string error;
};

// resultSet counts from 1 after ExecuteProcedure; a null result means no result set, and
// ResultFieldNum then answers 0.
struct Statement {
    std::string call;  // the procedure call whose result sets the statement walks
    int resultSet = 0;
    Connection* owner = nullptr;
    const ResultSet* result = nullptr;
    long row = 0;  // next row to fetch, from 0
    std::string error;
    int tableExistence = 0;  // GetTableExistenceError's answer after a failure
};

// down_while is checked on every call by file existence, so a test starts and ends an outage by
// creating and removing that file.
bool isDown(const Fixture& fixture) {
    return fixture.down ||
           (!fixture.downWhile.empty() && access(fixture.downWhile.c_str(), F_OK) == 0);
}

// Plain substring search, so a refused word matches anywhere in the statement.
bool mentions(const std::string& sql, const std::vector<std::string>& words) {
    for (const std::string& word : words)
        if (sql.find(word) != std::string::npos)
            return true;
    return false;
}

// A table named in the statement, between any of the quote pairs.
bool namesTable(const std::string& sql, const std::vector<std::string>& tables) {
    // "missing T" matches "T", [T] or `T` in the SQL, but not a bare T.
    for (const std::string& table : tables)
        for (const char* pair : {"\"\"", "[]", "``"})
            if (sql.find(std::string(1, pair[0]) + table + pair[1]) != std::string::npos)
                return true;
    return false;
}

long rowCountOf(const ResultSet& result) {
    return result.generated > 0 ? result.generated : static_cast<long>(result.rows.size());
}

// Generated cells count from 1: row 0, column 1 gives "r1c2". A row shorter than the columns gives
// empty, non-NULL cells for the rest.
std::string cellOf(const ResultSet& result, long row, size_t column, bool& isNull) {
    isNull = false;
    if (result.generated > 0)
        return "r" + std::to_string(row + 1) + "c" + std::to_string(column + 1);
    const std::vector<std::string>& cells = result.rows[static_cast<size_t>(row)];
    if (column >= cells.size())
        return "";
    if (cells[column] == "\\N") {
        isNull = true;
        return "";
    }
    return cells[column];
}

// Runs the hook and the delay; false when the link is (or now becomes) lost.
bool beginStatement(Connection* c, const char* sql) {
    // The hook and the delay run outside the mutex, so a statement held by the hook does not block
    // other threads. Once a connection is marked lost, every later statement on it fails, even
    // after the database comes back.
    if (statementHook != nullptr)
        statementHook(sql);
    if (c->fixture->delayMs > 0)
        usleep(static_cast<useconds_t>(c->fixture->delayMs) * 1000);
    std::lock_guard<std::mutex> hold(stateMutex);
    if (c->fixture->loseOnce && !c->fixture->lostUsed) {
        c->fixture->lostUsed = true;
        c->lost = true;
    }
    if (isDown(*c->fixture))
        c->lost = true;
    return !c->lost;
}

// Matches the exact SQL text; a once entry fails on the first match only and passes afterwards.
bool failsNow(std::map<std::string, Failure>& failures, const char* sql) {
    std::lock_guard<std::mutex> hold(stateMutex);
    auto found = failures.find(sql);
    if (found == failures.end())
        return false;
    if (found->second.always)
        return true;
    if (found->second.used)
        return false;
    found->second.used = true;
    return true;
}

}  // namespace

extern "C" {

// Test hook: called with the SQL text at the start of every statement, so a
// test can hold a statement until it lets it go.
void FakeDbSetStatementHook(void (*hook)(const char* sql)) {
    statementHook = hook;
}

int Onload(ZarvMemAllocFn alloc, ZarvMemDeallocFn dealloc) {
    memAlloc = alloc;
    memDealloc = dealloc;
    journal("Onload");
    return FAKEDB_ONLOAD;
}

// The id is taken under the lock, but the journal line is written after the lock is released,
// because journal locks the same non-recursive mutex.
void* AllocConnect(void) {
    auto* c = new (std::nothrow) Connection;
    if (c == nullptr)
        return nullptr;
    {
        std::lock_guard<std::mutex> hold(stateMutex);
        c->id = ++nextConnection;
    }
    journal("AllocConnect " + std::to_string(c->id));
    return c;
}

#ifndef FAKEDB_NO_OPTIONAL
// Only journals the call; the host and port change nothing.
int SetConnectGateHost(void* handle, const char* host, int port) {
    if (handle == nullptr)
        return 0;
    journal("SetConnectGateHost " + std::to_string(static_cast<Connection*>(handle)->id) + " " +
            orNull(host) + " " + std::to_string(port));
    return 1;
}

int SetDataSourceName(void* handle, const char* name) {
    if (handle == nullptr)
        return 0;
    journal("SetDataSourceName " + std::to_string(static_cast<Connection*>(handle)->id) + " " +
            orNull(name));
    return 1;
}

int GetDBMSName(void* handle, char* buffer, int size) {
    auto* c = static_cast<Connection*>(handle);
    if (c == nullptr || c->fixture == nullptr || buffer == nullptr || size <= 0)
        return 0;
    // snprintf cuts a long name to size-1 bytes.
    std::snprintf(buffer, static_cast<size_t>(size), "%s", c->fixture->dbms.c_str());
    return 1;
}

int GetTableExistenceError(void*, void* statement) {
    auto* s = static_cast<Statement*>(statement);
    return s != nullptr ? s->tableExistence : 0;
}

// Journal: "ExecuteProcedure <id> <call text>" and a line per parameter,
// "param <n> <direction> <type> <size> <digits> <capacity> <value>".
int ExecuteProcedure(void* handle, const char* callText, int count, ZarvProcParam* params) {
    // Every parameter and its value bytes are journaled before the link or failure checks, so even
    // a failing call shows in the journal.
    auto* s = static_cast<Statement*>(handle);
    if (s == nullptr || callText == nullptr || s->owner->fixture == nullptr)
        return 0;
    Connection* c = s->owner;
    journal("ExecuteProcedure " + std::to_string(c->id) + " " + callText);
    for (int i = 0; i < count; ++i) {
        const ZarvProcParam& p = params[i];
        journal("param " + std::to_string(i + 1) + " " + std::to_string(p.direction) + " " +
                std::to_string(p.sqlType) + " " + std::to_string(p.columnSize) + " " +
                std::to_string(p.decimalDigits) + " " + std::to_string(p.valueCapacity) + " " +
                std::string(p.value != nullptr ? p.value : "", static_cast<size_t>(p.valueLength)));
    }
    if (!beginStatement(c, callText) || failsNow(c->fixture->executeFailures, callText)) {
        s->error = std::string("procedure failed: ") + callText;
        return 0;
    }
    auto out = c->fixture->procedureOut.find(callText);
    size_t next = 0;
    // Parameters with direction 1 get nothing; each other parameter takes the next listed value in
    // order, and a missing one becomes an empty string. With values "7|\N" and directions 1, 2, 2,
    // the second gets "7" and the third is NULL with length 0. returnedLength is the full length
    // even when snprintf cuts the value to valueCapacity-1.
    for (int i = 0; i < count; ++i) {
        ZarvProcParam& p = params[i];
        if (p.direction == 1)
            continue;
        std::string value = out != c->fixture->procedureOut.end() && next < out->second.size()
                                ? out->second[next]
                                : std::string();
        ++next;
        p.isNull = value == "\\N";
        if (p.isNull)
            value.clear();
        p.returnedLength = static_cast<int>(value.size());
        std::snprintf(p.value, static_cast<size_t>(p.valueCapacity), "%s", value.c_str());
    }
    s->call = callText;
    // The first result set is keyed by the call text itself; NextResultSet looks up "<call text>
    // 2" and so on.
    s->resultSet = 1;
    auto found = c->fixture->results.find(callText);
    s->result = found != c->fixture->results.end() ? &found->second : nullptr;
    s->row = 0;
    return 1;
}

int NextResultSet(void* handle) {
    auto* s = static_cast<Statement*>(handle);
    if (s == nullptr || s->call.empty())
        return 0;
    journal("NextResultSet " + std::to_string(s->owner->id));
    // After "{call p}" at set 1 this looks up "{call p} 2"; when that is missing, 0 is returned
    // and the statement stays on its current set.
    auto found = s->owner->fixture->results.find(s->call + " " + std::to_string(s->resultSet + 1));
    if (found == s->owner->fixture->results.end())
        return 0;
    ++s->resultSet;
    s->result = &found->second;
    s->row = 0;
    return 1;
}
#endif

#ifndef FAKEDB_NO_CONNECT
int Connect(void* handle, const char* host, int port, const char* dbms, const char* user,
            const char* password, const char* database) {
    auto* c = static_cast<Connection*>(handle);
    if (c == nullptr)
        return 0;
    journal("Connect " + std::to_string(c->id) + " " + orNull(host) + " " + std::to_string(port) +
            " " + orNull(dbms) + " " + orNull(user) + " " + (password != nullptr ? "*" : "(null)") +
            " " + orNull(database));
    if (database == nullptr) {
        c->error = "no fixture file";
        return 0;
    }
    std::lock_guard<std::mutex> hold(stateMutex);
    // The fixture is read once per path under the lock; a fixture that fails to read is erased, so
    // the next Connect reads the file again.
    std::unique_ptr<Fixture>& fixture = fixtures[database];
    if (!fixture) {
        auto fresh = std::make_unique<Fixture>();
        std::string why;
        if (!readFixture(database, *fresh, why)) {
            fixtures.erase(database);
            c->error = why;
            return 0;
        }
        fixture = std::move(fresh);
    }
    // With "accept 2" the third Connect is refused; refused attempts do not add to connects.
    if (isDown(*fixture) || (fixture->accept >= 0 && fixture->connects >= fixture->accept)) {
        c->error = "connection refused by the fake database";
        return 0;
    }
    ++fixture->connects;
    c->fixture = fixture.get();
    return 1;
}
#endif

int FreeConnect(void* handle) {
    auto* c = static_cast<Connection*>(handle);
    if (c == nullptr)
        return 1;
    journal("FreeConnect " + std::to_string(c->id));
    delete c;
    return 1;
}

int DirectExecuteSQL(void* handle, const char* sql) {
    auto* c = static_cast<Connection*>(handle);
    if (c == nullptr || c->fixture == nullptr || sql == nullptr)
        return 0;
    journal("DirectExecuteSQL " + std::to_string(c->id) + " " + sql);
    // A lost link is checked before the failure lists; a failure here records its message on the
    // connection, not on a statement.
    if (!beginStatement(c, sql)) {
        c->error = "link to the fake database lost";
        return 0;
    }
    if (failsNow(c->fixture->directFailures, sql) || mentions(sql, c->fixture->refused)) {
        c->error = std::string("statement failed: ") + sql;
        return 0;
    }
    return 1;
}

// Does not go through beginStatement, so neither hook, delay nor a lost link affects it.
int BeginTransact(void* handle) {
    auto* c = static_cast<Connection*>(handle);
    if (c == nullptr || c->fixture == nullptr)
        return 0;
    journal("BeginTransact " + std::to_string(c->id));
    if (c->fixture->failBegin) {
        c->error = "begin refused";
        return 0;
    }
    return 1;
}

int EndTransact(void* handle, int commit) {
    auto* c = static_cast<Connection*>(handle);
    if (c == nullptr || c->fixture == nullptr)
        return 0;
    journal("EndTransact " + std::to_string(c->id) + " " + std::to_string(commit));
    // A rollback (commit 0) always succeeds.
    if (commit && c->fixture->failCommit) {
        c->error = "commit refused";
        return 0;
    }
    return 1;
}

void* AllocStatement(void* handle) {
    auto* c = static_cast<Connection*>(handle);
    if (c == nullptr)
        return nullptr;
    journal("AllocStatement " + std::to_string(c->id));
    auto* s = new (std::nothrow) Statement;
    if (s != nullptr)
        s->owner = c;
    return s;
}

int FreeStatement(void* handle) {
    auto* s = static_cast<Statement*>(handle);
    if (s == nullptr)
        return 1;
    journal("FreeStatement " + std::to_string(s->owner->id));
    delete s;
    return 1;
}

int ExecuteSQL(void* handle, const char* sql) {
    auto* s = static_cast<Statement*>(handle);
    if (s == nullptr || sql == nullptr || s->owner->fixture == nullptr)
        return 0;
    Connection* c = s->owner;
    journal("ExecuteSQL " + std::to_string(c->id) + " " + sql);
    if (!beginStatement(c, sql)) {
        s->error = "link to the fake database lost";
        return 0;
    }
    // tableExistence is reset on each call, so GetTableExistenceError only reflects this
    // statement's last failure.
    s->tableExistence = 0;
    std::string text = sql;
    // The check order is: link, CREATE TABLE of an existing table, a missing table, the failure
    // lists and refused words; only then is a result looked up.
    if (text.compare(0, 13, "CREATE TABLE ") == 0 && namesTable(text, c->fixture->existingTables)) {
        s->error = "the table already exists";
        s->tableExistence = 1;
        return 0;
    }
    if (namesTable(text, c->fixture->missingTables)) {
        s->error = "no such table";
        s->tableExistence = -1;
        return 0;
    }
    if (failsNow(c->fixture->executeFailures, sql) || mentions(text, c->fixture->refused)) {
        s->error = std::string("statement failed: ") + sql;
        return 0;
    }
    // An exact-text result is found here; otherwise the statement succeeds with no result set.
    auto found = c->fixture->results.find(sql);
    s->result = found != c->fixture->results.end() ? &found->second : nullptr;
    return 1;
}

int ResultFieldNum(void* handle) {
    auto* s = static_cast<Statement*>(handle);
    return s != nullptr && s->result != nullptr ? static_cast<int>(s->result->columns.size()) : 0;
}

int FieldInfo(void* handle, int column, char** name, int* type, int* size) {
    auto* s = static_cast<Statement*>(handle);
    if (s == nullptr || s->result == nullptr || column < 1 ||
        column > static_cast<int>(s->result->columns.size()))
        return 0;
    // Column counts from 1, as fieldInfoErrorAt does; the name points into fixture storage, which
    // lives as long as the process.
    if (column == s->result->fieldInfoErrorAt) {
        s->error = "column " + std::to_string(column) + " cannot be described";
        return 0;
    }
    const Column& c = s->result->columns[static_cast<size_t>(column - 1)];
    *name = const_cast<char*>(c.name.c_str());
    *type = c.type;
    *size = c.size;
    return 1;
}

int ResultFetchRow(void* handle, char** values, int* sizes, int* lengths, short* fixed) {
    auto* s = static_cast<Statement*>(handle);
    if (s == nullptr || s->result == nullptr)
        return 0;
    // Returns 1 for each row, 0 after the last row and -1 on a scripted fetch error or failed
    // allocation.
    if (s->row >= rowCountOf(*s->result))
        return 0;
    // "fetch_error 3" fails when the third row is fetched; the row is not advanced, so fetching
    // again fails again.
    if (s->result->fetchErrorAt > 0 && s->row + 1 == s->result->fetchErrorAt) {
        s->error = "fetch failed at row " + std::to_string(s->row + 1);
        return -1;
    }
    for (size_t i = 0; i < s->result->columns.size(); ++i) {
        bool isNull = false;
        std::string value = cellOf(*s->result, s->row, i, isNull);
        int length = static_cast<int>(value.size());
        // A zero entry in fixed means the caller's buffer is replaced by one of length+1 bytes;
        // otherwise the value is cut to sizes[i], and the buffer must hold sizes[i]+1 bytes for
        // the terminator.
        if (fixed[i] == 0) {
            if (memDealloc != nullptr)
                memDealloc(values[i]);
            values[i] = static_cast<char*>(memAlloc(length + 1));
            if (values[i] == nullptr)
                return -1;
        } else if (length > sizes[i]) {
            length = sizes[i];
        }
        std::memcpy(values[i], value.data(), static_cast<size_t>(length));
        values[i][length] = '\0';
        lengths[i] = length;
    }
    ++s->row;
    return 1;
}

int ResultSkipRow(void* handle) {
    auto* s = static_cast<Statement*>(handle);
    if (s == nullptr || s->result == nullptr)
        return 0;
    // Skipping does not check fetchErrorAt, so a failing row can be passed over.
    if (s->row >= rowCountOf(*s->result))
        return 0;
    ++s->row;
    return 1;
}

namespace {
// names and typeNames are arrays of ZARV_NAME_ROW-byte rows, filled with at most max columns;
// typeNames is null for the TableColumns entry.
int tableColumns(void* handle, const char* table, char* names, short* types, char* typeNames,
                 int max, int* count) {
    auto* c = static_cast<Connection*>(handle);
    *count = 0;
    if (c == nullptr || c->fixture == nullptr || table == nullptr)
        return 0;
    journal(std::string("TableColumns ") + std::to_string(c->id) + " " + table);
    auto found = c->fixture->tables.find(table);
    if (found == c->fixture->tables.end()) {
        c->error = std::string("no table ") + table;
        return 0;
    }
    int filled = 0;
    for (const Column& column : found->second) {
        if (filled >= max)
            break;
        std::snprintf(names + filled * ZARV_NAME_ROW, ZARV_NAME_ROW, "%s", column.name.c_str());
        if (typeNames != nullptr)
            std::snprintf(typeNames + filled * ZARV_NAME_ROW, ZARV_NAME_ROW, "%s",
                          column.typeName.c_str());
        types[filled] = static_cast<short>(column.type);
        ++filled;
    }
    *count = filled;
    return 1;
}
}  // namespace

#ifdef FAKEDB_TABLECOLUMNS_ONLY
int TableColumns(void* handle, const char* table, const char*, char* names, short* types, int max,
                 int* count) {
    return tableColumns(handle, table, names, types, nullptr, max, count);
}
#else
int TableColumns001(void* handle, const char* table, const char*, char* names, short* types,
                    char* typeNames, int max, int* count) {
    return tableColumns(handle, table, names, types, typeNames, max, count);
}
#endif

int TablePrimaryKeys(void* handle, const char* table, const char* owner, char* names, int max,
                     int* count) {
    auto* c = static_cast<Connection*>(handle);
    *count = 0;
    if (c == nullptr)
        return 0;
    journal("TablePrimaryKeys " + std::to_string(c->id) + " " + orNull(table) + " [" +
            orNull(owner) + "]");
    // Without a fixture, table or keys entry the answer is success with count 0; only a null
    // handle gives 0.
    if (c->fixture == nullptr || table == nullptr)
        return 1;
    auto found = c->fixture->keys.find(table);
    if (found == c->fixture->keys.end())
        return 1;
    for (const std::string& key : found->second) {
        if (*count >= max)
            break;
        std::snprintf(names + *count * ZARV_NAME_ROW, ZARV_NAME_ROW, "%s", key.c_str());
        ++*count;
    }
    return 1;
}

// The statement's error is preferred over the connection's; the pointer stays valid until that
// error changes or its object is freed.
const char* GetErrorMsg(void* connection, void* statement) {
    if (statement != nullptr)
        return static_cast<Statement*>(statement)->error.c_str();
    if (connection != nullptr)
        return static_cast<Connection*>(connection)->error.c_str();
    return "";
}

}  // extern "C"

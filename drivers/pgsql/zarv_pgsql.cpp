// zarv_pgsql: the driver interface over libpq. Each connection handle holds
// one libpq connection; each statement handle holds the whole result of one
// query, which the fetch entries walk row by row. No server code links here.

#include <libpq-fe.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "drivers/date_escapes.h"
#include "drivers/zarv_driver.h"

extern "C" {
// The caller's allocator pair, kept from Onload on; exported as data.
ZarvMemAllocFn MemAlloc = nullptr;
// Both allocator pointers stay null until Onload runs; ResultFetchRow checks each before calling
// it, and a fetch into a buffer that is not fixed fails while MemAlloc is null.
ZarvMemDeallocFn MemDealloc = nullptr;
}

namespace {

// One per connection handle from AllocConnect. Connect replaces the libpq connection on each call
// and FreeConnect finishes it; error owns a strdup'd copy that only setError or FreeConnect
// releases.
struct PgsqlConnect {
    PGconn* connection = nullptr;
    // Set to 1 or 0 by Connect on each attempt; nothing else here reads it.
    int connected = 0;
    char* error = nullptr;
};

// One node per result column, linked in column order; describeResult builds the list and
// freeFields frees it. The name is an owned strdup'd copy.
struct Describe {
    char* name = nullptr;
    short sqlType = 0;
    // Taken from PQfsize, so it is negative for variable-length types.
    int size = 0;
    Describe* next = nullptr;
};

// One per statement handle. result holds the current result set; laterSets holds the cursor
// results of a procedure call, which advanceResultSet makes current one at a time.
struct PgsqlStatement {
    PGresult* result = nullptr;
    char* error = nullptr;
    // Six bytes hold a five-character SQLSTATE plus its terminator.
    char sqlState[6] = "";  // SQLSTATE of the last failure, "" when unknown
    int fieldCount = 0;
    // Zero-based index of the next row ResultFetchRow returns; describeResult resets it to 0.
    int cursor = 0;
    Describe* fields = nullptr;
    // The connection whose PGconn the statement runs on. It is not owned, so it must outlive the
    // statement's calls.
    PgsqlConnect* owner = nullptr;
    // A procedure call's further result sets, in order, not yet current.
    std::vector<PGresult*> laterSets;
};

// refcursor, the type of a cursor a procedure hands back.
constexpr Oid kRefcursorOid = 1790;

// Frees the old text first, so the slot never holds more than one heap string. A null text clears
// it. Copying matters because the text is often PQerrorMessage's buffer, which later libpq calls
// overwrite.
void setError(char*& slot, const char* text) {
    std::free(slot);
    slot = text != nullptr ? strdup(text) : nullptr;
}

// PostgreSQL type OIDs to SQL type codes; -666 for a type without a code.
int postTypeToSqlType(long oid) {
    // For example, oid 23 returns ZARV_SQL_INTEGER. An OID not listed returns
    // ZARV_SQL_UNKNOWN_TYPE, which both describeResult and TableColumns001 treat as a failure.
    switch (oid) {
        case 16:
        case 18:
        case 409:
        case 410:
        case 411:
            return ZARV_SQL_CHAR;
        // int8 is a number: reported as BIGINT so callers treat it as one.
        case 20:
            return ZARV_SQL_BIGINT;
        case 17:
            return ZARV_SQL_VARBINARY;
        case 19:
        case 25:
        case 1042:
            return ZARV_SQL_LONGVARCHAR;
        case 21:
            return ZARV_SQL_SMALLINT;
        case 23:
        case 26:
        case 28:
            return ZARV_SQL_INTEGER;
        case 700:
            return ZARV_SQL_REAL;
        case 701:
        case 790:
            return ZARV_SQL_FLOAT;
        case 702:
        case 1114:
        case 1184:
        case 1296:
            return ZARV_SQL_TIMESTAMP;
        case 1043:
            return ZARV_SQL_VARCHAR;
        case 1082:
            return ZARV_SQL_DATE;
        case 1083:
            return ZARV_SQL_TIME;
        case 1700:
            return ZARV_SQL_NUMERIC;
        case -999:
            return ZARV_SQL_LONGVARBINARY;
        default:
            return ZARV_SQL_UNKNOWN_TYPE;
    }
}

void freeFields(PgsqlStatement* statement) {
    // Reads next before deleting the node, since the node's link is gone after delete. On an empty
    // list only the reset below happens.
    for (Describe* field = statement->fields; field != nullptr;) {
        Describe* next = field->next;
        std::free(field->name);
        delete field;
        field = next;
    }
    // Resetting the head and count lets a later describeResult start from an empty list.
    statement->fields = nullptr;
    statement->fieldCount = 0;
}

// column is 1-based. Column 1 returns the head; column 3 follows two links. The result is null
// when the list is shorter than column.
Describe* fieldAt(PgsqlStatement* statement, int column) {
    Describe* field = statement->fields;
    for (int i = 1; field != nullptr && i < column; ++i)
        field = field->next;
    return field;
}

PGconn* openConnection(const char* host, const char* port, const char* user, const char* password,
                       const char* database) {
    // The options and tty arguments are null. libpq can hand back a connection in the
    // CONNECTION_BAD state, which the caller must still finish.
    PGconn* connection = PQsetdbLogin(host, port, nullptr, nullptr, database, user, password);
    // The SET runs only on a usable connection. Its result is discarded, so a failed SET leaves
    // the connection open with the server's default setting.
    if (connection != nullptr && PQstatus(connection) != CONNECTION_BAD) {
        // Backslashes in string literals stay ordinary characters, so the
        // quote doubling of the server's statement builders cannot be undone.
        PGresult* result = PQexec(connection, "SET standard_conforming_strings TO on");
        PQclear(result);
    }
    return connection;
}

// A value without its trailing blanks, into `out` of at most `limit` bytes
// (the length stored is the kept length).
int copyTrimmed(char* out, const char* value, int length) {
    // Only trailing spaces are dropped; out must hold length + 1 bytes. For example, value "ab  "
    // with length 4 copies "ab" and returns 2.
    while (length > 0 && value[length - 1] == ' ')
        --length;
    if (length > 0)
        std::memcpy(out, value, static_cast<size_t>(length));
    // An all-blank value still ends up as the empty string, with length 0.
    out[length] = '\0';
    return length;
}

// Describes the columns of the statement's result (rows of a query); 0
// when a column's type has no SQL type code.
int describeResult(PgsqlStatement* statement) {
    // Rebuilds the column list from statement->result. The cursor goes back to row 0, so fetching
    // starts at the first row of this result.
    freeFields(statement);
    statement->fieldCount = 0;
    statement->cursor = 0;
    int count = PQnfields(statement->result);
    // tail always points at the link to fill next, so columns append in order without walking the
    // list again.
    Describe** tail = &statement->fields;
    for (int i = 0; i < count; ++i) {
        Oid oid = PQftype(statement->result, i);
        int sqlType = postTypeToSqlType(static_cast<long>(oid));
        const char* name = PQfname(statement->result, i);
        // On an unsupported type the whole result is dropped, so ResultFetchRow and ResultSkipRow
        // then return 0. The error text names the OID and the column.
        if (sqlType == ZARV_SQL_UNKNOWN_TYPE) {
            std::string text = "Unsupported column type " + std::to_string(oid) + " in column " +
                               (name != nullptr ? name : "");
            setError(statement->error, text.c_str());
            PQclear(statement->result);
            statement->result = nullptr;
            freeFields(statement);
            return 0;
        }
        auto* field = new (std::nothrow) Describe;
        if (field == nullptr)
            return 0;
        field->name = strdup(name != nullptr ? name : "");
        field->sqlType = static_cast<short>(sqlType);
        field->size = PQfsize(statement->result, i);
        *tail = field;
        tail = &field->next;
        ++statement->fieldCount;
    }
    return 1;
}

}  // namespace

extern "C" {

// Keeps the allocator pair that ResultFetchRow uses for the value buffers that are not fixed.
int Onload(ZarvMemAllocFn alloc, ZarvMemDeallocFn dealloc) {
    MemAlloc = alloc;
    MemDealloc = dealloc;
    return 0;  // one connection per datasource
}

void* AllocConnect(void) {
    return new (std::nothrow) PgsqlConnect;
}

// The fourth, unnamed parameter is ignored. Any connection already open on the handle is finished
// before the new attempt.
int Connect(void* handle, const char* host, int port, const char*, const char* user,
            const char* password, const char* database) {
    auto* c = static_cast<PgsqlConnect*>(handle);
    if (c == nullptr)
        return 0;
    char portText[16] = "";
    if (port != 0)
        std::snprintf(portText, sizeof portText, "%d", port);
    // The host comparison ignores case. For host "localhost" and port 5433, the first attempt
    // passes a null host and null port, so libpq uses its defaults. If that fails, a second
    // attempt goes to "localhost" on port "5433". A port is passed only together with a named
    // host.
    bool isLocalhost = host != nullptr && strcasecmp(host, "localhost") == 0;
    const char* useHost = host != nullptr && *host != '\0' && !isLocalhost ? host : nullptr;
    const char* usePort = useHost != nullptr && port != 0 ? portText : nullptr;
    if (c->connection != nullptr)
        PQfinish(c->connection);
    c->connection = openConnection(useHost, usePort, user, password, database);
    // PQstatus reports CONNECTION_BAD for a null connection too, so a failed allocation also leads
    // to the retry.
    if (PQstatus(c->connection) == CONNECTION_BAD && isLocalhost && port != 0) {
        PQfinish(c->connection);
        c->connection = openConnection("localhost", portText, user, password, database);
    }
    if (c->connection != nullptr && PQstatus(c->connection) != CONNECTION_BAD) {
        c->connected = 1;
        setError(c->error, nullptr);
        return 1;
    }
    c->connected = 0;
    // A null connection means libpq could not allocate one, hence the fixed text.
    setError(c->error, c->connection != nullptr ? PQerrorMessage(c->connection) : "out of memory");
    PQfinish(c->connection);
    c->connection = nullptr;
    return 0;
}

// Returns 1 even for a null handle. Statements from AllocStatement keep a pointer to this handle,
// so they must not run ExecuteSQL after it is freed.
int FreeConnect(void* handle) {
    auto* c = static_cast<PgsqlConnect*>(handle);
    if (c == nullptr)
        return 1;
    if (c->connection != nullptr)
        PQfinish(c->connection);
    std::free(c->error);
    delete c;
    return 1;
}

// Only PGRES_COMMAND_OK counts as success: a statement that returns rows is reported as a failure
// and its rows are discarded. The error is recorded on the connection handle.
int DirectExecuteSQL(void* handle, const char* sql) {
    auto* c = static_cast<PgsqlConnect*>(handle);
    if (c == nullptr || c->connection == nullptr || sql == nullptr)
        return 0;
    // The server writes date and time values as ODBC escapes, which
    // PostgreSQL does not read.
    std::string statement = translateDateEscapes(sql, kPostgresDialect);
    PGresult* result = PQexec(c->connection, statement.c_str());
    int ok = result != nullptr && PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok)
        setError(c->error, PQerrorMessage(c->connection));
    PQclear(result);
    return ok;
}

namespace {
// Records errors on the connection. A null result, which libpq returns when out of memory, counts
// as a failure.
int runTransactionCommand(void* handle, const char* command) {
    auto* c = static_cast<PgsqlConnect*>(handle);
    if (c == nullptr || c->connection == nullptr)
        return 0;
    PGresult* result = PQexec(c->connection, command);
    int ok = result != nullptr && PQresultStatus(result) == PGRES_COMMAND_OK;
    // A COMMIT of an aborted transaction answers ROLLBACK: the commit failed.
    if (ok && std::strcmp(command, "END") == 0 &&
        std::strcmp(PQcmdStatus(result), "ROLLBACK") == 0) {
        ok = 0;
        setError(c->error, "The transaction was rolled back instead of committed");
    } else if (!ok) {
        setError(c->error, PQerrorMessage(c->connection));
    }
    PQclear(result);
    return ok;
}
}  // namespace

int BeginTransact(void* handle) {
    return runTransactionCommand(handle, "BEGIN");
}

// END and ABORT are PostgreSQL's spellings of COMMIT and ROLLBACK; the END check in
// runTransactionCommand depends on this exact text.
int EndTransact(void* handle, int commit) {
    return runTransactionCommand(handle, commit ? "END" : "ABORT");
}

void* AllocStatement(void* handle) {
    auto* c = static_cast<PgsqlConnect*>(handle);
    if (c == nullptr)
        return nullptr;
    // The new statement starts with no result, no fields and an empty SQLSTATE.
    auto* statement = new (std::nothrow) PgsqlStatement;
    if (statement != nullptr)
        statement->owner = c;
    return statement;
}

// Frees the current result and every pending later set. The owning connection is left alone.
int FreeStatement(void* handle) {
    auto* statement = static_cast<PgsqlStatement*>(handle);
    if (statement == nullptr)
        return 1;
    std::free(statement->error);
    freeFields(statement);
    PQclear(statement->result);
    for (PGresult* later : statement->laterSets)
        PQclear(later);
    delete statement;
    return 1;
}

// Replaces the previous result. It returns 1 for a command without rows and the outcome of
// describeResult for rows; failures return 0, with the error text and, when the server sent one,
// the SQLSTATE.
int ExecuteSQL(void* handle, const char* sql) {
    auto* statement = static_cast<PgsqlStatement*>(handle);
    if (statement == nullptr || sql == nullptr)
        return 0;
    PGconn* connection = statement->owner != nullptr ? statement->owner->connection : nullptr;
    if (connection == nullptr) {
        setError(statement->error, "Not connected");
        return 0;
    }
    PQclear(statement->result);
    std::string text = translateDateEscapes(sql, kPostgresDialect);
    statement->result = PQexec(connection, text.c_str());
    if (statement->result == nullptr) {
        setError(statement->error, PQerrorMessage(connection));
        return 0;
    }
    // The SQLSTATE is cleared only once a result is in hand; it is set again below if the server
    // reports a failure.
    statement->sqlState[0] = '\0';
    ExecStatusType status = PQresultStatus(statement->result);
    if (status == PGRES_COMMAND_OK)
        return 1;  // a statement without rows: 0 fields
    if (status != PGRES_TUPLES_OK) {
        setError(statement->error, PQerrorMessage(connection));
        // snprintf limits the copy to five characters plus the terminator; GetTableExistenceError
        // reads this field.
        const char* state = PQresultErrorField(statement->result, PG_DIAG_SQLSTATE);
        if (state != nullptr)
            std::snprintf(statement->sqlState, sizeof statement->sqlState, "%s", state);
        PQclear(statement->result);
        statement->result = nullptr;
        return 0;
    }
    return describeResult(statement);
}

int ResultFieldNum(void* handle) {
    auto* statement = static_cast<PgsqlStatement*>(handle);
    return statement != nullptr ? statement->fieldCount : 0;
}

// column is 1-based. The name pointer stays owned by the statement and is valid until the next
// describeResult or FreeStatement.
int FieldInfo(void* handle, int column, char** name, int* type, int* size) {
    auto* statement = static_cast<PgsqlStatement*>(handle);
    if (statement == nullptr || column < 1 || column > statement->fieldCount)
        return 0;
    Describe* field = fieldAt(statement, column);
    if (field == nullptr)
        return 0;
    if (name != nullptr)
        *name = field->name;
    if (type != nullptr)
        *type = field->sqlType;
    if (size != nullptr)
        *size = field->size;
    return 1;
}

// values, sizes, lengths and fixed each hold one entry per column. When fixed[i] is 0, the old
// buffer goes back through MemDealloc and a new one of length + 1 bytes comes from MemAlloc for
// every row. Otherwise the caller's buffer is kept and the copy is capped at sizes[i]. lengths
// receives the trimmed length. The cursor advances only after every column is copied.
int ResultFetchRow(void* handle, char** values, int* sizes, int* lengths, short* fixed) {
    auto* statement = static_cast<PgsqlStatement*>(handle);
    if (statement == nullptr || statement->result == nullptr)
        return 0;
    if (statement->cursor >= PQntuples(statement->result))
        return 0;
    int row = statement->cursor;
    for (int i = 0; i < statement->fieldCount; ++i) {
        const char* value = PQgetvalue(statement->result, row, i);
        // libpq gives an empty string for a NULL value, so NULL and an empty value arrive here
        // alike.
        int length = value != nullptr ? PQgetlength(statement->result, row, i) : 0;
        if (value == nullptr)
            value = "";
        if (fixed[i] == 0) {
            if (MemDealloc != nullptr)
                MemDealloc(values[i]);
            values[i] = MemAlloc != nullptr ? static_cast<char*>(MemAlloc(length + 1)) : nullptr;
            // A failed allocation drops the whole result, so every later fetch returns 0.
            if (values[i] == nullptr) {
                PQclear(statement->result);
                statement->result = nullptr;
                return 0;
            }
        } else if (length > sizes[i]) {
            length = sizes[i];
        }
        lengths[i] = copyTrimmed(values[i], value, length);
    }
    ++statement->cursor;
    return 1;
}

// Moves past a row without copying it, then reports whether the cursor still points at a row. With
// 3 rows, a cursor at 0 becomes 1 and returns 1; a cursor at 2 becomes 3 and returns 0.
int ResultSkipRow(void* handle) {
    auto* statement = static_cast<PgsqlStatement*>(handle);
    if (statement == nullptr || statement->result == nullptr)
        return 0;
    ++statement->cursor;
    return statement->cursor < PQntuples(statement->result) ? 1 : 0;
}

// The third, unnamed parameter is ignored. names and typeNames are arrays of ZARV_NAME_ROW-byte
// rows, and types has one entry per row; at most max columns are filled.
int TableColumns001(void* handle, const char* table, const char*, char* names, short* types,
                    char* typeNames, int max, int* count) {
    auto* c = static_cast<PgsqlConnect*>(handle);
    if (count != nullptr)
        *count = 0;
    if (c == nullptr || c->connection == nullptr || table == nullptr || count == nullptr)
        return 0;
    // The table name goes in escaped, so a quote in it cannot end the literal.
    size_t length = std::strlen(table);
    // Twice the length plus one is the room PQescapeStringConn needs when every character is
    // doubled.
    std::string escaped(length * 2 + 1, '\0');
    int error = 0;
    size_t written = PQescapeStringConn(c->connection, &escaped[0], table, length, &error);
    if (error != 0) {
        setError(c->error, PQerrorMessage(c->connection));
        return 0;
    }
    // written excludes the terminator, so the resize drops the spare bytes.
    escaped.resize(written);
    std::string query =
        "SELECT a.attnum, a.attname, t.typname, a.atttypid"
        "  FROM pg_class c, pg_attribute a, pg_type t "
        "    WHERE c.relname = '" +
        escaped +
        "'"
        "    and a.attnum > 0 "
        "    and a.attrelid = c.oid "
        "    and a.atttypid = t.oid "
        "  ORDER BY attnum ";
    PGresult* result = PQexec(c->connection, query.c_str());
    if (result == nullptr) {
        setError(c->error, PQerrorMessage(c->connection));
        return 0;
    }
    // Zero rows, for example when no table has that name, also count as failure.
    if (PQresultStatus(result) != PGRES_TUPLES_OK || PQntuples(result) == 0) {
        setError(c->error, PQerrorMessage(c->connection));
        PQclear(result);
        return 0;
    }
    // The rows are read by position: an answer of another shape (the
    // catalogue shadowed by a table of the same name earlier in the search
    // path) would hand back values that are not there.
    if (PQnfields(result) < 4) {
        setError(c->error, "Unexpected answer to the query of the table's columns");
        PQclear(result);
        return 0;
    }
    int rows = PQntuples(result);
    int filled = 0;
    for (int row = 0; row < rows && filled < max; ++row) {
        // Column 3 is atttypid as decimal text, which strtol turns into the OID.
        int sqlType = postTypeToSqlType(std::strtol(PQgetvalue(result, row, 3), nullptr, 10));
        // An unsupported type stops the walk; count reports the columns filled before it, and the
        // call returns 0.
        if (sqlType == ZARV_SQL_UNKNOWN_TYPE) {
            PQclear(result);
            *count = filled;
            return 0;
        }
        // Row n starts at n * ZARV_NAME_ROW; for example, the third column's name goes at 2 *
        // ZARV_NAME_ROW. snprintf truncates longer names to fit the row.
        std::snprintf(names + filled * ZARV_NAME_ROW, ZARV_NAME_ROW, "%s",
                      PQgetvalue(result, row, 1));
        std::snprintf(typeNames + filled * ZARV_NAME_ROW, ZARV_NAME_ROW, "%s",
                      PQgetvalue(result, row, 2));
        types[filled] = static_cast<short>(sqlType);
        ++filled;
    }
    *count = filled;
    PQclear(result);
    return 1;
}

// Reports zero keys and success without querying the server.
int TablePrimaryKeys(void*, const char*, const char*, char*, int, int* count) {
    if (count != nullptr)
        *count = 0;
    return 1;
}

// The statement's error takes precedence over the connection's. The returned pointer is valid only
// until the next error is set on that handle.
const char* GetErrorMsg(void* connection, void* statement) {
    if (statement != nullptr) {
        auto* s = static_cast<PgsqlStatement*>(statement);
        return s->error != nullptr ? s->error : "";
    }
    if (connection != nullptr) {
        auto* c = static_cast<PgsqlConnect*>(connection);
        return c->error != nullptr ? c->error : "";
    }
    return "";
}

// 42P07 duplicate_table, 42P01 undefined_table.
int GetTableExistenceError(void*, void* statement) {
    auto* s = static_cast<PgsqlStatement*>(statement);
    if (s == nullptr)
        return 0;
    if (std::strcmp(s->sqlState, "42P07") == 0)
        return 1;
    if (std::strcmp(s->sqlState, "42P01") == 0)
        return -1;
    return 0;
}

}  // extern "C"

// The procedure helpers have C++ linkage: they return C++ types.
namespace {

// The procedure name of "{call name(?,...)}" or "{call name}".
std::string procedureNameOf(const char* callText) {
    // For "{call pkg.proc(?,?)}" the name starts after "call " and ends before "(", giving
    // "pkg.proc"; "{call p}" gives "p". The match is case-sensitive, so "{CALL p}" gives "".
    std::string text = callText;
    size_t start = text.find("call ");
    if (start == std::string::npos)
        return "";
    start += 5;
    size_t end = text.find_first_of("(}", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Runs a command of the driver's own transaction; 1 or 0.
int ownTransactionCommand(PGconn* connection, const char* command) {
    // Records no error text; callers that fail use failWith, which reads the connection's message.
    PGresult* result = PQexec(connection, command);
    int ok = result != nullptr && PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    return ok;
}

// Takes the failure of a result as the statement's error text.
int failWith(PgsqlStatement* statement, PGconn* connection, PGresult* result) {
    // Returns 0 so that callers can return it directly. It frees the result, and leaves the
    // SQLSTATE unchanged when none is available.
    setError(statement->error, PQerrorMessage(connection));
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (state != nullptr)
        std::snprintf(statement->sqlState, sizeof statement->sqlState, "%s", state);
    PQclear(result);
    return 0;
}

// The OUT and INOUT values of the answered row into their buffers, in
// parameter order; the names of the cursors among them into `cursors`.
void takeOutValues(PGresult* row, int count, ZarvProcParam* params,
                   std::vector<std::string>& cursors) {
    // column counts only the non-skipped parameters, since the answered row has one column for
    // each. For directions 1, 2, 3, params[1] reads column 0 and params[2] reads column 1.
    int column = 0;
    for (int i = 0; i < count; ++i) {
        ZarvProcParam& p = params[i];
        if (p.direction == 1)
            continue;
        // Stops when the answer has too few columns or no row, as for a call that answers
        // PGRES_COMMAND_OK.
        if (column >= PQnfields(row) || PQntuples(row) < 1)
            break;
        p.isNull = PQgetisnull(row, 0, column);
        const char* value = p.isNull ? "" : PQgetvalue(row, 0, column);
        // returnedLength is the full length even when snprintf truncates the copy to
        // valueCapacity, so the caller can detect a truncated value.
        p.returnedLength = static_cast<int>(std::strlen(value));
        if (p.value != nullptr && p.valueCapacity > 0)
            std::snprintf(p.value, static_cast<size_t>(p.valueCapacity), "%s", value);
        if (!p.isNull && PQftype(row, column) == kRefcursorOid)
            cursors.push_back(value);
        ++column;
    }
}

// "FETCH ALL IN" each cursor, in order, into the statement's result sets.
int fetchCursors(PgsqlStatement* statement, PGconn* connection,
                 const std::vector<std::string>& cursors) {
    for (const std::string& cursor : cursors) {
        // Quoting the name as an identifier keeps its case and any odd characters. The quoted copy
        // is libpq memory and is released with PQfreemem.
        char* quoted = PQescapeIdentifier(connection, cursor.c_str(), cursor.size());
        if (quoted == nullptr)
            return failWith(statement, connection, nullptr);
        std::string fetch = std::string("FETCH ALL IN ") + quoted;
        PQfreemem(quoted);
        PGresult* rows = PQexec(connection, fetch.c_str());
        if (rows == nullptr || PQresultStatus(rows) != PGRES_TUPLES_OK)
            return failWith(statement, connection, rows);
        // Sets append in cursor order, which is parameter order, and NextResultSet hands them out
        // in that order.
        statement->laterSets.push_back(rows);
    }
    return 1;
}

// Makes the first of the later result sets current; 0 when none is left.
int advanceResultSet(PgsqlStatement* statement) {
    // Drops the current result. It returns 1 when a later set is described, 0 when none is left,
    // and -1 when describeResult fails.
    PQclear(statement->result);
    statement->result = nullptr;
    freeFields(statement);
    statement->fieldCount = 0;
    if (statement->laterSets.empty())
        return 0;
    statement->result = statement->laterSets.front();
    // Taking from the front keeps the sets in the order they were fetched.
    statement->laterSets.erase(statement->laterSets.begin());
    return describeResult(statement) ? 1 : -1;
}

}  // namespace

extern "C" {

// "CALL name($1,...)" with the values as text (OUT parameters NULL). The
// answered row gives the OUT and INOUT values; each refcursor among them is
// read in the same transaction, which the driver opens itself (and commits
// after the last fetch) when none is open.
int ExecuteProcedure(void* handle, const char* callText, int count, ZarvProcParam* params) {
    // A negative count is rejected. params must hold count entries.
    auto* statement = static_cast<PgsqlStatement*>(handle);
    if (statement == nullptr || callText == nullptr || count < 0)
        return 0;
    PGconn* connection = statement->owner != nullptr ? statement->owner->connection : nullptr;
    if (connection == nullptr) {
        setError(statement->error, "Not connected");
        return 0;
    }
    std::string name = procedureNameOf(callText);
    if (name.empty()) {
        setError(statement->error, "No procedure name in the call");
        return 0;
    }
    // For count 3 the text is "CALL name($1,$2,$3)"; for count 0 it is "CALL name()".
    std::string sql = "CALL " + name + "(";
    std::vector<const char*> values(static_cast<size_t>(count), nullptr);
    for (int i = 0; i < count; ++i) {
        sql += (i > 0 ? ",$" : "$") + std::to_string(i + 1);
        // A null entry is sent as SQL NULL, both for parameters with direction 2 and for those
        // without a value.
        if (params[i].direction != 2 && params[i].value != nullptr)
            values[static_cast<size_t>(i)] = params[i].value;
    }
    sql += ")";
    // The driver begins and ends its own transaction only when none is open. Inside the caller's
    // transaction, the cursors are read without a BEGIN or COMMIT here.
    bool own = PQtransactionStatus(connection) == PQTRANS_IDLE;
    if (own && !ownTransactionCommand(connection, "BEGIN"))
        return failWith(statement, connection, nullptr);
    PGresult* row =
        PQexecParams(connection, sql.c_str(), count, nullptr, values.data(), nullptr, nullptr, 0);
    ExecStatusType status = row != nullptr ? PQresultStatus(row) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        failWith(statement, connection, row);
        if (own)
            ownTransactionCommand(connection, "ROLLBACK");
        return 0;
    }
    std::vector<std::string> cursors;
    takeOutValues(row, count, params, cursors);
    PQclear(row);
    int ok = fetchCursors(statement, connection, cursors);
    if (own)
        ok = ownTransactionCommand(connection, ok ? "COMMIT" : "ROLLBACK") && ok;
    if (!ok)
        return 0;
    // The first cursor's rows become the current result. A call without cursors returns 1 with no
    // current result, so fetches then return 0.
    return advanceResultSet(statement) >= 0 ? 1 : 0;
}

// Moves to the next pending cursor result; the return values are those of advanceResultSet.
int NextResultSet(void* handle) {
    auto* statement = static_cast<PgsqlStatement*>(handle);
    if (statement == nullptr)
        return 0;
    return advanceResultSet(statement);
}

int GetDBMSName(void*, char* buffer, int size) {
    if (buffer == nullptr || size <= 0)
        return 0;
    // snprintf truncates the name to size - 1 characters.
    std::snprintf(buffer, static_cast<size_t>(size), "%s", "Postgres");
    return 1;
}

}  // extern "C"

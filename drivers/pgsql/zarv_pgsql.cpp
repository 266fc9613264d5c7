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

#include "drivers/zarv_driver.h"

extern "C" {
// The caller's allocator pair, kept from Onload on; exported as data.
ZarvMemAllocFn MemAlloc = nullptr;
ZarvMemDeallocFn MemDealloc = nullptr;
}

namespace {

struct PgsqlConnect {
    PGconn* connection = nullptr;
    int connected = 0;
    char* error = nullptr;
};

struct Describe {
    char* name = nullptr;
    short sqlType = 0;
    int size = 0;
    Describe* next = nullptr;
};

struct PgsqlStatement {
    PGresult* result = nullptr;
    char* error = nullptr;
    char sqlState[6] = "";  // SQLSTATE of the last failure, "" when unknown
    int fieldCount = 0;
    int cursor = 0;
    Describe* fields = nullptr;
    PgsqlConnect* owner = nullptr;
};

void setError(char*& slot, const char* text) {
    std::free(slot);
    slot = text != nullptr ? strdup(text) : nullptr;
}

// PostgreSQL type OIDs to SQL type codes; -666 for a type without a code.
int postTypeToSqlType(long oid) {
    switch (oid) {
        case 16: case 18: case 409: case 410: case 411: return ZARV_SQL_CHAR;
        // int8 is a number: reported as BIGINT so callers treat it as one.
        case 20: return ZARV_SQL_BIGINT;
        case 17: return ZARV_SQL_VARBINARY;
        case 19: case 25: case 1042: return ZARV_SQL_LONGVARCHAR;
        case 21: return ZARV_SQL_SMALLINT;
        case 23: case 26: case 28: return ZARV_SQL_INTEGER;
        case 700: return ZARV_SQL_REAL;
        case 701: case 790: return ZARV_SQL_FLOAT;
        case 702: case 1114: case 1184: case 1296: return ZARV_SQL_TIMESTAMP;
        case 1043: return ZARV_SQL_VARCHAR;
        case 1082: return ZARV_SQL_DATE;
        case 1083: return ZARV_SQL_TIME;
        case 1700: return ZARV_SQL_NUMERIC;
        case -999: return ZARV_SQL_LONGVARBINARY;
        default: return ZARV_SQL_UNKNOWN_TYPE;
    }
}

void freeFields(PgsqlStatement* statement) {
    for (Describe* field = statement->fields; field != nullptr;) {
        Describe* next = field->next;
        std::free(field->name);
        delete field;
        field = next;
    }
    statement->fields = nullptr;
    statement->fieldCount = 0;
}

Describe* fieldAt(PgsqlStatement* statement, int column) {
    Describe* field = statement->fields;
    for (int i = 1; field != nullptr && i < column; ++i) field = field->next;
    return field;
}

PGconn* openConnection(const char* host, const char* port, const char* user,
                       const char* password, const char* database) {
    PGconn* connection =
        PQsetdbLogin(host, port, nullptr, nullptr, database, user, password);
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
    while (length > 0 && value[length - 1] == ' ') --length;
    if (length > 0) std::memcpy(out, value, static_cast<size_t>(length));
    out[length] = '\0';
    return length;
}

}  // namespace

extern "C" {

int Onload(ZarvMemAllocFn alloc, ZarvMemDeallocFn dealloc) {
    MemAlloc = alloc;
    MemDealloc = dealloc;
    return 0;  // one connection per datasource
}

void* AllocConnect(void) { return new (std::nothrow) PgsqlConnect; }

int Connect(void* handle, const char* host, int port, const char*, const char* user,
            const char* password, const char* database) {
    auto* c = static_cast<PgsqlConnect*>(handle);
    if (c == nullptr) return 0;
    char portText[16] = "";
    if (port != 0) std::snprintf(portText, sizeof portText, "%d", port);
    bool isLocalhost = host != nullptr && strcasecmp(host, "localhost") == 0;
    const char* useHost = host != nullptr && *host != '\0' && !isLocalhost ? host : nullptr;
    const char* usePort = useHost != nullptr && port != 0 ? portText : nullptr;
    if (c->connection != nullptr) PQfinish(c->connection);
    c->connection = openConnection(useHost, usePort, user, password, database);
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
    setError(c->error, c->connection != nullptr ? PQerrorMessage(c->connection) : "out of memory");
    PQfinish(c->connection);
    c->connection = nullptr;
    return 0;
}

int FreeConnect(void* handle) {
    auto* c = static_cast<PgsqlConnect*>(handle);
    if (c == nullptr) return 1;
    if (c->connection != nullptr) PQfinish(c->connection);
    std::free(c->error);
    delete c;
    return 1;
}

int DirectExecuteSQL(void* handle, const char* sql) {
    auto* c = static_cast<PgsqlConnect*>(handle);
    if (c == nullptr || c->connection == nullptr || sql == nullptr) return 0;
    PGresult* result = PQexec(c->connection, sql);
    int ok = result != nullptr && PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok) setError(c->error, PQerrorMessage(c->connection));
    PQclear(result);
    return ok;
}

namespace {
int runTransactionCommand(void* handle, const char* command) {
    auto* c = static_cast<PgsqlConnect*>(handle);
    if (c == nullptr || c->connection == nullptr) return 0;
    PGresult* result = PQexec(c->connection, command);
    int ok = result != nullptr && PQresultStatus(result) == PGRES_COMMAND_OK;
    // A COMMIT of an aborted transaction answers ROLLBACK: the commit failed.
    if (ok && std::strcmp(command, "END") == 0 && std::strcmp(PQcmdStatus(result), "ROLLBACK") == 0) {
        ok = 0;
        setError(c->error, "The transaction was rolled back instead of committed");
    } else if (!ok) {
        setError(c->error, PQerrorMessage(c->connection));
    }
    PQclear(result);
    return ok;
}
}  // namespace

int BeginTransact(void* handle) { return runTransactionCommand(handle, "BEGIN"); }

int EndTransact(void* handle, int commit) {
    return runTransactionCommand(handle, commit ? "END" : "ABORT");
}

void* AllocStatement(void* handle) {
    auto* c = static_cast<PgsqlConnect*>(handle);
    if (c == nullptr) return nullptr;
    auto* statement = new (std::nothrow) PgsqlStatement;
    if (statement != nullptr) statement->owner = c;
    return statement;
}

int FreeStatement(void* handle) {
    auto* statement = static_cast<PgsqlStatement*>(handle);
    if (statement == nullptr) return 1;
    std::free(statement->error);
    freeFields(statement);
    PQclear(statement->result);
    delete statement;
    return 1;
}

int ExecuteSQL(void* handle, const char* sql) {
    auto* statement = static_cast<PgsqlStatement*>(handle);
    if (statement == nullptr || sql == nullptr) return 0;
    PGconn* connection = statement->owner != nullptr ? statement->owner->connection : nullptr;
    if (connection == nullptr) {
        setError(statement->error, "Not connected");
        return 0;
    }
    PQclear(statement->result);
    statement->result = PQexec(connection, sql);
    if (statement->result == nullptr) {
        setError(statement->error, PQerrorMessage(connection));
        return 0;
    }
    statement->sqlState[0] = '\0';
    ExecStatusType status = PQresultStatus(statement->result);
    if (status == PGRES_COMMAND_OK) return 1;  // a statement without rows: 0 fields
    if (status != PGRES_TUPLES_OK) {
        setError(statement->error, PQerrorMessage(connection));
        const char* state = PQresultErrorField(statement->result, PG_DIAG_SQLSTATE);
        if (state != nullptr)
            std::snprintf(statement->sqlState, sizeof statement->sqlState, "%s", state);
        PQclear(statement->result);
        statement->result = nullptr;
        return 0;
    }
    int count = PQnfields(statement->result);
    Describe** tail = &statement->fields;
    for (int i = 0; i < count; ++i) {
        Oid oid = PQftype(statement->result, i);
        int sqlType = postTypeToSqlType(static_cast<long>(oid));
        const char* name = PQfname(statement->result, i);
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
        if (field == nullptr) return 0;
        field->name = strdup(name != nullptr ? name : "");
        field->sqlType = static_cast<short>(sqlType);
        field->size = PQfsize(statement->result, i);
        *tail = field;
        tail = &field->next;
        ++statement->fieldCount;
    }
    return 1;
}

int ResultFieldNum(void* handle) {
    auto* statement = static_cast<PgsqlStatement*>(handle);
    return statement != nullptr ? statement->fieldCount : 0;
}

int FieldInfo(void* handle, int column, char** name, int* type, int* size) {
    auto* statement = static_cast<PgsqlStatement*>(handle);
    if (statement == nullptr || column < 1 || column > statement->fieldCount) return 0;
    Describe* field = fieldAt(statement, column);
    if (field == nullptr) return 0;
    if (name != nullptr) *name = field->name;
    if (type != nullptr) *type = field->sqlType;
    if (size != nullptr) *size = field->size;
    return 1;
}

int ResultFetchRow(void* handle, char** values, int* sizes, int* lengths, short* fixed) {
    auto* statement = static_cast<PgsqlStatement*>(handle);
    if (statement == nullptr || statement->result == nullptr) return 0;
    if (statement->cursor >= PQntuples(statement->result)) return 0;
    int row = statement->cursor;
    for (int i = 0; i < statement->fieldCount; ++i) {
        const char* value = PQgetvalue(statement->result, row, i);
        int length = value != nullptr ? PQgetlength(statement->result, row, i) : 0;
        if (value == nullptr) value = "";
        if (fixed[i] == 0) {
            if (MemDealloc != nullptr) MemDealloc(values[i]);
            values[i] = MemAlloc != nullptr ? static_cast<char*>(MemAlloc(length + 1)) : nullptr;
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

int ResultSkipRow(void* handle) {
    auto* statement = static_cast<PgsqlStatement*>(handle);
    if (statement == nullptr || statement->result == nullptr) return 0;
    ++statement->cursor;
    return statement->cursor < PQntuples(statement->result) ? 1 : 0;
}

int TableColumns001(void* handle, const char* table, const char*, char* names, short* types,
                    char* typeNames, int max, int* count) {
    auto* c = static_cast<PgsqlConnect*>(handle);
    if (count != nullptr) *count = 0;
    if (c == nullptr || c->connection == nullptr || table == nullptr || count == nullptr) return 0;
    // The table name goes in escaped, so a quote in it cannot end the literal.
    size_t length = std::strlen(table);
    std::string escaped(length * 2 + 1, '\0');
    int error = 0;
    size_t written = PQescapeStringConn(c->connection, &escaped[0], table, length, &error);
    if (error != 0) {
        setError(c->error, PQerrorMessage(c->connection));
        return 0;
    }
    escaped.resize(written);
    std::string query =
        "SELECT a.attnum, a.attname, t.typname, a.atttypid"
        "  FROM pg_class c, pg_attribute a, pg_type t "
        "    WHERE c.relname = '" + escaped + "'"
        "    and a.attnum > 0 "
        "    and a.attrelid = c.oid "
        "    and a.atttypid = t.oid "
        "  ORDER BY attnum ";
    PGresult* result = PQexec(c->connection, query.c_str());
    if (result == nullptr) {
        setError(c->error, PQerrorMessage(c->connection));
        return 0;
    }
    if (PQresultStatus(result) != PGRES_TUPLES_OK || PQntuples(result) == 0) {
        setError(c->error, PQerrorMessage(c->connection));
        PQclear(result);
        return 0;
    }
    int rows = PQntuples(result);
    int filled = 0;
    for (int row = 0; row < rows && filled < max; ++row) {
        int sqlType = postTypeToSqlType(std::strtol(PQgetvalue(result, row, 3), nullptr, 10));
        if (sqlType == ZARV_SQL_UNKNOWN_TYPE) {
            PQclear(result);
            *count = filled;
            return 0;
        }
        std::snprintf(names + filled * ZARV_NAME_ROW, ZARV_NAME_ROW, "%s", PQgetvalue(result, row, 1));
        std::snprintf(typeNames + filled * ZARV_NAME_ROW, ZARV_NAME_ROW, "%s",
                      PQgetvalue(result, row, 2));
        types[filled] = static_cast<short>(sqlType);
        ++filled;
    }
    *count = filled;
    PQclear(result);
    return 1;
}

int TablePrimaryKeys(void*, const char*, const char*, char*, int, int* count) {
    if (count != nullptr) *count = 0;
    return 1;
}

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
    if (s == nullptr) return 0;
    if (std::strcmp(s->sqlState, "42P07") == 0) return 1;
    if (std::strcmp(s->sqlState, "42P01") == 0) return -1;
    return 0;
}

int GetDBMSName(void*, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", "Postgres");
    return 1;
}

}  // extern "C"

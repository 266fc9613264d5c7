// zarv_odbc: the driver interface over the ODBC driver manager, on ODBC 2
// calls. Each connection handle keeps its credentials so that a statement
// that fails because the link to the database was lost reconnects once and
// runs again. No server code links here.

#ifdef _WIN32
#include <windows.h>  // the ODBC headers build on its types there
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "drivers/odbc/odbc_texts.h"
#include "drivers/zarv_driver.h"

namespace {

// Process-wide, from Onload on: the caller's allocator pair (not exported
// by this driver), the one ODBC environment, and the driver mutex that
// serialises statement allocation and release through the driver handles.
ZarvMemAllocFn MemAlloc = nullptr;
ZarvMemDeallocFn MemDealloc = nullptr;
SQLHENV environment = SQL_NULL_HENV;
std::mutex driverMutex;

struct ODBC_CONNECT {
    SQLHDBC connection = SQL_NULL_HDBC;
    int connected = 0;
    std::string error;
    bool hasDsn = false;
    std::string dsn;
    // Kept for the reconnect after a lost link.
    std::string user, password, database;
};

struct Field {
    std::string name;
    short sqlType = 0;
    int size = 0;
};

struct ODBC_STATEMENT {
    SQLHSTMT statement = SQL_NULL_HSTMT;
    std::string error;
    std::vector<Field> fields;
    ODBC_CONNECT* connection = nullptr;
};

bool succeeded(SQLRETURN r) {
    return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO;
}

SQLCHAR* sqlText(const char* text) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}

// The last error of the most specific handle given, into `text` ("" when
// SQLError has none). 0 when it says the link was lost (worth a reconnect),
// else 1.
int odbcGetError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, std::string& text) {
    SQLCHAR state[6] = "";
    SQLCHAR message[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN r = SQLError(env, dbc, stmt, state, &native, message, sizeof message, &length);
    if (!succeeded(r)) {
        text.clear();
        return 1;
    }
    text = reinterpret_cast<char*>(message);
    return zarv_odbc::isLostLink(reinterpret_cast<char*>(state), text.c_str()) ? 0 : 1;
}

void dropStatement(SQLHSTMT& statement) {
    if (statement == SQL_NULL_HSTMT)
        return;
    std::lock_guard<std::mutex> hold(driverMutex);
    SQLFreeStmt(statement, SQL_DROP);
    statement = SQL_NULL_HSTMT;
}

bool allocStatementLocked(SQLHDBC connection, SQLHSTMT& statement) {
    std::lock_guard<std::mutex> hold(driverMutex);
    statement = SQL_NULL_HSTMT;
    if (succeeded(SQLAllocStmt(connection, &statement)))
        return true;
    statement = SQL_NULL_HSTMT;
    return false;
}

// Overwrites a text that held a password before its memory is given back.
void wipe(std::string& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

// SQLDriverConnect on the handle's ODBC connection with its DSN and these
// credentials. The connection string never leaves this function.
int connectHandle(ODBC_CONNECT* c, const std::string& user, const std::string& password,
                  const std::string& database) {
    if (c->connection == SQL_NULL_HDBC || !c->hasDsn)
        return 0;
    zarv_odbc::ConnectPlan plan =
        zarv_odbc::connectPlan(c->dsn.c_str(), user.c_str(), password.c_str(), database.c_str());
    if (plan.loginTimeout)
        SQLSetConnectOption(c->connection, SQL_LOGIN_TIMEOUT, 60);
    SQLCHAR completed[255] = "";
    SQLSMALLINT completedLength = 0;
    SQLRETURN r =
        SQLDriverConnect(c->connection, nullptr, sqlText(plan.text.c_str()), SQL_NTS, completed,
                         sizeof completed, &completedLength, SQL_DRIVER_NOPROMPT);
    wipe(plan.text);
    std::fill(std::begin(completed), std::end(completed), SQLCHAR{0});
    if (succeeded(r)) {
        c->connected = 1;
        c->error.clear();
        c->user = user;
        c->password = password;
        c->database = database;
        return 1;
    }
    c->connected = 0;
    odbcGetError(environment, c->connection, SQL_NULL_HSTMT, c->error);
    SQLFreeConnect(c->connection);
    c->connection = SQL_NULL_HDBC;
    return 0;
}

// After a lost link: the dead connection is closed and given back first,
// then a fresh one is made with the kept credentials.
int reconnect(ODBC_CONNECT* c) {
    if (c->connection != SQL_NULL_HDBC) {
        if (c->connected)
            SQLDisconnect(c->connection);
        SQLFreeConnect(c->connection);
        c->connection = SQL_NULL_HDBC;
    }
    c->connected = 0;
    if (!succeeded(SQLAllocConnect(environment, &c->connection))) {
        c->connection = SQL_NULL_HDBC;
        return 0;
    }
    std::string user = c->user, password = c->password, database = c->database;
    int ok = connectHandle(c, user, password, database);
    wipe(password);
    return ok;
}

// The type codes of columns whose values keep their trailing blanks when
// read whole: the long character and binary types.
bool keepsTrailingBlanks(short sqlType) {
    return sqlType == SQL_LONGVARCHAR || sqlType == SQL_LONGVARBINARY || sqlType == -10;
}

int cutTrailingBlanks(const char* value, int length) {
    while (length > 0 && value[length - 1] == ' ')
        --length;
    return length;
}

// The bytes SQLGetData put into a buffer of room + 1 bytes. A piece that
// did not hold the rest (SQL_SUCCESS_WITH_INFO) fills the buffer. One that
// did says its length, unless the driver does not know it (SQL_NO_TOTAL):
// the text then ends at its terminator, not at the end of the buffer.
SQLLEN pieceLength(SQLRETURN r, SQLLEN indicator, const char* piece, SQLLEN room) {
    if (indicator == SQL_NO_TOTAL)
        return r == SQL_SUCCESS ? static_cast<SQLLEN>(strnlen(piece, static_cast<size_t>(room)))
                                : room;
    return std::min(indicator, room);
}

// Reads one column's whole value in 1024-byte pieces into `out`. 1 when
// read (`isNull` set for NULL), 0 when SQLGetData failed.
int readPieces(SQLHSTMT statement, int column, std::string& out, bool& isNull) {
    char piece[1024];
    const SQLLEN room = sizeof piece - 1;
    isNull = false;
    for (;;) {
        SQLLEN indicator = 0;
        SQLRETURN r = SQLGetData(statement, static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, piece,
                                 sizeof piece, &indicator);
        if (r == SQL_NO_DATA)
            return 1;  // the value ended with the last piece
        if (!succeeded(r))
            return 0;
        if (indicator == SQL_NULL_DATA) {
            isNull = true;
            return 1;
        }
        out.append(piece, static_cast<size_t>(pieceLength(r, indicator, piece, room)));
        // Only a piece that did not hold the rest (its length unknown or
        // beyond the room) has more after it.
        bool full = indicator == SQL_NO_TOTAL || indicator > room;
        if (r == SQL_SUCCESS || !full)
            return 1;
    }
}

// A fixed column: the caller's buffer of sizes[i] + 1 bytes takes at most
// sizes[i] characters and the terminator.
int fetchFixed(SQLHSTMT statement, int column, char* value, int size, int& length) {
    if (size < 0)
        size = 0;
    SQLLEN indicator = 0;
    SQLRETURN r = SQLGetData(statement, static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, value,
                             static_cast<SQLLEN>(size) + 1, &indicator);
    if (r == SQL_NO_DATA || (succeeded(r) && indicator == SQL_NULL_DATA)) {
        value[0] = '\0';
        length = 0;
        return 1;
    }
    if (!succeeded(r))
        return 0;
    SQLLEN kept = pieceLength(r, indicator, value, size);
    length = cutTrailingBlanks(value, static_cast<int>(kept));
    value[length] = '\0';
    return 1;
}

// A provided column: values[i] is replaced by a MemAlloc buffer holding the
// whole value, copied there once.
int fetchWhole(SQLHSTMT statement, int column, short sqlType, char*& value, int& length) {
    if (MemDealloc != nullptr)
        MemDealloc(value);
    value = nullptr;
    std::string text;
    bool isNull = false;
    if (!readPieces(statement, column, text, isNull))
        return 0;
    int kept = static_cast<int>(std::min<size_t>(text.size(), INT_MAX - 1));
    if (!keepsTrailingBlanks(sqlType))
        kept = cutTrailingBlanks(text.data(), kept);
    if (MemAlloc == nullptr)
        return 0;
    value = static_cast<char*>(MemAlloc(kept + 1));
    if (value == nullptr)
        return 0;
    if (kept > 0)
        std::memcpy(value, text.data(), static_cast<size_t>(kept));
    value[kept] = '\0';
    length = kept;
    return 1;
}

void copyName(char* row, const SQLCHAR* name, SQLLEN indicator) {
    if (indicator == SQL_NULL_DATA) {
        row[0] = '\0';
        return;
    }
    std::snprintf(row, ZARV_NAME_ROW, "%s", reinterpret_cast<const char*>(name));
}

}  // namespace

extern "C" {

int Onload(ZarvMemAllocFn alloc, ZarvMemDeallocFn dealloc) {
    MemAlloc = alloc;
    MemDealloc = dealloc;
    if (!succeeded(SQLAllocEnv(&environment))) {
        environment = SQL_NULL_HENV;
        return -1;
    }
    return 1;  // several connections per datasource
}

void* AllocConnect(void) {
    if (environment == SQL_NULL_HENV)
        return nullptr;
    auto* c = new (std::nothrow) ODBC_CONNECT;
    if (c == nullptr)
        return nullptr;
    if (!succeeded(SQLAllocConnect(environment, &c->connection))) {
        delete c;
        return nullptr;
    }
    return c;
}

int SetDataSourceName(void* handle, const char* name) {
    auto* c = static_cast<ODBC_CONNECT*>(handle);
    if (c == nullptr || name == nullptr)
        return 0;
    c->dsn = name;
    c->hasDsn = true;
    return 1;
}

// host, port and the DBMS name are not used: the DSN says where to go.
int Connect(void* handle, const char*, int, const char*, const char* user, const char* password,
            const char* database) {
    auto* c = static_cast<ODBC_CONNECT*>(handle);
    if (c == nullptr || !c->hasDsn)
        return 0;
    return connectHandle(c, user != nullptr ? user : "", password != nullptr ? password : "",
                         database != nullptr ? database : "");
}

int FreeConnect(void* handle) {
    auto* c = static_cast<ODBC_CONNECT*>(handle);
    if (c == nullptr)
        return 1;
    if (c->connection != SQL_NULL_HDBC) {
        if (c->connected)
            SQLDisconnect(c->connection);
        SQLFreeConnect(c->connection);
    }
    wipe(c->password);
    delete c;
    return 1;
}

int DirectExecuteSQL(void* handle, const char* sql) {
    auto* c = static_cast<ODBC_CONNECT*>(handle);
    if (c == nullptr || sql == nullptr)
        return 0;
    for (int attempt = 0;; ++attempt) {
        if (c->connection == SQL_NULL_HDBC)
            return 0;
        SQLHSTMT statement = SQL_NULL_HSTMT;
        if (!allocStatementLocked(c->connection, statement))
            return 0;
        SQLRETURN r = SQLExecDirect(statement, sqlText(sql), SQL_NTS);
        // SQL_NO_DATA: a searched UPDATE or DELETE that met no row ran well.
        if (succeeded(r) || r == SQL_NO_DATA) {
            dropStatement(statement);
            return 1;
        }
        int mark = odbcGetError(environment, c->connection, statement, c->error);
        dropStatement(statement);
        if (mark == 1 || attempt > 0)
            return 0;
        c->error.clear();
        if (!reconnect(c))
            return 0;
    }
}

int BeginTransact(void* handle) {
    auto* c = static_cast<ODBC_CONNECT*>(handle);
    if (c == nullptr || c->connection == SQL_NULL_HDBC)
        return 0;
    if (succeeded(SQLSetConnectOption(c->connection, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF)))
        return 1;
    odbcGetError(environment, c->connection, SQL_NULL_HSTMT, c->error);
    return 0;
}

int EndTransact(void* handle, int commit) {
    auto* c = static_cast<ODBC_CONNECT*>(handle);
    if (c == nullptr || c->connection == SQL_NULL_HDBC)
        return 0;
    SQLRETURN r = SQLTransact(environment, c->connection,
                              static_cast<SQLUSMALLINT>(commit ? SQL_COMMIT : SQL_ROLLBACK));
    if (!succeeded(r))
        odbcGetError(environment, c->connection, SQL_NULL_HSTMT, c->error);
    SQLSetConnectOption(c->connection, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
    return succeeded(r) ? 1 : 0;
}

void* AllocStatement(void* handle) {
    auto* c = static_cast<ODBC_CONNECT*>(handle);
    if (c == nullptr || c->connection == SQL_NULL_HDBC)
        return nullptr;
    auto* s = new (std::nothrow) ODBC_STATEMENT;
    if (s == nullptr)
        return nullptr;
    if (!allocStatementLocked(c->connection, s->statement)) {
        delete s;
        return nullptr;
    }
    s->connection = c;
    return s;
}

int FreeStatement(void* handle) {
    auto* s = static_cast<ODBC_STATEMENT*>(handle);
    if (s == nullptr)
        return 1;
    dropStatement(s->statement);
    delete s;
    return 1;
}

int ExecuteSQL(void* handle, const char* sql) {
    auto* s = static_cast<ODBC_STATEMENT*>(handle);
    if (s == nullptr || sql == nullptr || s->connection == nullptr)
        return 0;
    ODBC_CONNECT* c = s->connection;
    for (int attempt = 0;; ++attempt) {
        if (s->statement == SQL_NULL_HSTMT)
            return 0;
        SQLFreeStmt(s->statement, SQL_CLOSE);
        SQLRETURN r = SQLExecDirect(s->statement, sqlText(sql), SQL_NTS);
        if (succeeded(r) || r == SQL_NO_DATA)
            break;
        int mark = odbcGetError(environment, c->connection, s->statement, s->error);
        dropStatement(s->statement);
        if (mark == 1 || attempt > 0)
            return 0;
        s->error.clear();
        if (!reconnect(c))
            return 0;
        if (!succeeded(SQLAllocStmt(c->connection, &s->statement))) {
            s->statement = SQL_NULL_HSTMT;
            return 0;
        }
    }
    SQLSMALLINT count = 0;
    if (!succeeded(SQLNumResultCols(s->statement, &count))) {
        odbcGetError(environment, c->connection, s->statement, s->error);
        return 0;
    }
    s->fields.clear();
    for (SQLUSMALLINT column = 1; column <= count; ++column) {
        SQLCHAR name[128] = "";
        SQLSMALLINT nameLength = 0, sqlType = 0, decimals = 0, nullable = 0;
        SQLULEN size = 0;
        if (!succeeded(SQLDescribeCol(s->statement, column, name, sizeof name, &nameLength,
                                      &sqlType, &size, &decimals, &nullable))) {
            odbcGetError(environment, c->connection, s->statement, s->error);
            return 0;
        }
        Field field;
        field.name = reinterpret_cast<char*>(name);
        field.sqlType = sqlType;
        field.size = static_cast<int>(std::min<SQLULEN>(size, INT_MAX - 1));
        s->fields.push_back(std::move(field));
    }
    return 1;
}

int ResultFieldNum(void* handle) {
    auto* s = static_cast<ODBC_STATEMENT*>(handle);
    return s != nullptr ? static_cast<int>(s->fields.size()) : 0;
}

int FieldInfo(void* handle, int column, char** name, int* type, int* size) {
    auto* s = static_cast<ODBC_STATEMENT*>(handle);
    if (s == nullptr || column < 1 || column > static_cast<int>(s->fields.size()))
        return 0;
    Field& field = s->fields[static_cast<size_t>(column - 1)];
    if (name != nullptr)
        *name = &field.name[0];
    if (type != nullptr)
        *type = field.sqlType;
    if (size != nullptr)
        *size = field.size;
    return 1;
}

// 1 a row, 0 the end of the rows, -1 a failure of SQLFetch or SQLGetData
// (so the caller reports it instead of ending the result as if complete).
int ResultFetchRow(void* handle, char** values, int* sizes, int* lengths, short* fixed) {
    auto* s = static_cast<ODBC_STATEMENT*>(handle);
    if (s == nullptr || s->statement == SQL_NULL_HSTMT)
        return 0;
    SQLRETURN r = SQLFetch(s->statement);
    if (r == SQL_NO_DATA)
        return 0;
    if (!succeeded(r))
        return -1;
    for (size_t i = 0; i < s->fields.size(); ++i) {
        int column = static_cast<int>(i) + 1;
        int ok = fixed[i] != 0 ? fetchFixed(s->statement, column, values[i], sizes[i], lengths[i])
                               : fetchWhole(s->statement, column, s->fields[i].sqlType, values[i],
                                            lengths[i]);
        if (!ok)
            return -1;
    }
    return 1;
}

int ResultSkipRow(void* handle) {
    auto* s = static_cast<ODBC_STATEMENT*>(handle);
    if (s == nullptr || s->statement == SQL_NULL_HSTMT)
        return 0;
    SQLRETURN r = SQLFetch(s->statement);
    if (succeeded(r))
        return 1;
    return r == SQL_NO_DATA ? 0 : -1;
}

// The owner is not used; the table name is searched upper-cased, in the
// connection's own database as catalogue.
int TableColumns(void* handle, const char* table, const char*, char* names, short* types, int max,
                 int* count) {
    auto* c = static_cast<ODBC_CONNECT*>(handle);
    if (count != nullptr)
        *count = 0;
    if (c == nullptr || c->connection == SQL_NULL_HDBC || table == nullptr || count == nullptr)
        return 0;
    SQLCHAR catalog[129] = "";
    SQLSMALLINT catalogLength = 0;
    if (!succeeded(
            SQLGetInfo(c->connection, SQL_DATABASE_NAME, catalog, sizeof catalog, &catalogLength)))
        return 0;
    std::string upper = table;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    SQLHSTMT statement = SQL_NULL_HSTMT;
    if (!succeeded(SQLAllocStmt(c->connection, &statement)))
        return 0;
    bool hasCatalog = catalog[0] != '\0';
    SQLRETURN r = SQLColumns(statement, hasCatalog ? catalog : nullptr, hasCatalog ? SQL_NTS : 0,
                             nullptr, 0, sqlText(upper.c_str()), SQL_NTS, nullptr, 0);
    if (r != SQL_SUCCESS) {
        dropStatement(statement);
        return 1;
    }
    SQLCHAR name[ZARV_NAME_ROW] = "";
    SQLLEN nameIndicator = 0, typeIndicator = 0;
    SQLSMALLINT type = 0;
    SQLBindCol(statement, 4, SQL_C_CHAR, name, sizeof name, &nameIndicator);
    SQLBindCol(statement, 5, SQL_C_SSHORT, &type, 0, &typeIndicator);
    int filled = 0;
    while (filled < max && succeeded(r = SQLFetch(statement))) {
        copyName(names + filled * ZARV_NAME_ROW, name, nameIndicator);
        types[filled] = type;
        ++filled;
    }
    *count = filled;
    dropStatement(statement);
    return filled == max || r == SQL_NO_DATA ? 1 : 0;
}

// The owner is not used. Drivers without SQLPrimaryKeys answer with their
// best row identifier; a name that comes twice is listed once.
int TablePrimaryKeys(void* handle, const char* table, const char*, char* names, int max,
                     int* count) {
    auto* c = static_cast<ODBC_CONNECT*>(handle);
    if (count != nullptr)
        *count = 0;
    if (c == nullptr || c->connection == SQL_NULL_HDBC || table == nullptr || count == nullptr)
        return 0;
    SQLUSMALLINT hasPrimaryKeys = 0;
    if (!succeeded(SQLGetFunctions(c->connection, SQL_API_SQLPRIMARYKEYS, &hasPrimaryKeys)))
        hasPrimaryKeys = 0;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    if (!succeeded(SQLAllocStmt(c->connection, &statement)))
        return 0;
    SQLCHAR name[ZARV_NAME_ROW] = "";
    SQLLEN nameIndicator = 0;
    SQLRETURN r;
    if (hasPrimaryKeys) {
        r = SQLPrimaryKeys(statement, nullptr, 0, nullptr, 0, sqlText(table), SQL_NTS);
        if (succeeded(r))
            r = SQLBindCol(statement, 4, SQL_C_CHAR, name, sizeof name, &nameIndicator);
    } else {
        r = SQLSpecialColumns(statement, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, sqlText(table),
                              SQL_NTS, SQL_SCOPE_TRANSACTION, SQL_NO_NULLS);
        if (succeeded(r))
            r = SQLBindCol(statement, 2, SQL_C_CHAR, name, sizeof name, &nameIndicator);
    }
    if (!succeeded(r)) {
        dropStatement(statement);
        return 0;
    }
    int filled = 0;
    while (filled < max && succeeded(r = SQLFetch(statement))) {
        char row[ZARV_NAME_ROW];
        copyName(row, name, nameIndicator);
        bool seen = false;
        for (int k = 0; k < filled && !seen; ++k)
            seen = std::strcmp(names + k * ZARV_NAME_ROW, row) == 0;
        if (!seen)
            std::memcpy(names + filled++ * ZARV_NAME_ROW, row, ZARV_NAME_ROW);
    }
    *count = filled;
    dropStatement(statement);
    return filled == max || r == SQL_NO_DATA ? 1 : 0;
}

const char* GetErrorMsg(void* connection, void* statement) {
    if (statement != nullptr)
        return static_cast<ODBC_STATEMENT*>(statement)->error.c_str();
    if (connection != nullptr)
        return static_cast<ODBC_CONNECT*>(connection)->error.c_str();
    return "";
}

int GetDBMSName(void* handle, char* buffer, int size) {
    auto* c = static_cast<ODBC_CONNECT*>(handle);
    if (c == nullptr || c->connection == SQL_NULL_HDBC || buffer == nullptr || size <= 0)
        return 0;
    SQLCHAR name[1024] = "";
    SQLSMALLINT length = 0;
    if (!succeeded(SQLGetInfo(c->connection, SQL_DBMS_NAME, name, sizeof name, &length)))
        return 0;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", reinterpret_cast<char*>(name));
    return 1;
}

}  // extern "C"

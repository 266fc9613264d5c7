// Fuzz target: what zarv_odbc reads from the ODBC driver manager, which
// passes on whatever the database's driver hands over: column descriptions,
// values read in pieces (SQLGetData) with their length indicators, catalog
// rows through bound columns, errors. The driver library is loaded as the
// server loads it (build/lib/zarv_odbc.so); the ODBC calls it makes are
// answered by this program, which exports them (see tests/fuzz/odbc.dynlist)
// and serves a result made from the input. Each value fetched must be
// terminated, a fixed one within its buffer and a prefix of the value, a
// whole one the value itself (trailing blanks cut but for the long types);
// every statement and connection handle the driver takes is given back.
// (With lengths unknown, a value holding zero bytes can only come back cut
// at one of them.)
//
// Input: byte 0 the column count (1 + b % 8); per column a type byte, a
// size byte and a name of up to 15 bytes ended by 0x00; a byte of
// fixed-buffer sizes (0: every column in the driver's buffers); a byte of
// quirks (bit 0 lengths reported as unknown, SQL_NO_TOTAL; bit 1 the first
// execution fails with a lost link; bit 2 SQLPrimaryKeys missing); the rest
// are rows: per cell 0xFF for NULL, 0xFE a failing SQLGetData, a length
// below 0xF0 and that many bytes, or 0xF0..0xFD and two more bytes of a
// 16-bit length.
#pragma once

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/zarv_driver.h"
#include "server/core/base/process_locks.h"
#include "server/data/driver_loader.h"
#include "tests/fuzz/driver_fetch_walk.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::odbc_rows {

struct Cell {
    bool null = false;
    bool fails = false;
    std::string bytes;
};

struct Column {
    SQLSMALLINT type = SQL_VARCHAR;
    SQLULEN size = 0;
    std::string name;
};

struct Binding {
    SQLSMALLINT type = 0;
    SQLPOINTER target = nullptr;
    SQLLEN length = 0;
    SQLLEN* indicator = nullptr;
};

// The one result every statement serves, and the handles handed out.
struct Served {
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
    bool unknownLengths = false;
    bool failOnce = false;
    bool primaryKeys = true;
    long row = -1;
    std::vector<size_t> consumed;  // per column: bytes of the row's value handed out
    std::vector<char> done;        // per column: the whole value handed out
    std::vector<Binding> bindings;
    bool lostLink = false;  // the error SQLError reports
    int statements = 0;     // open statement handles
    int connections = 0;    // open connection handles
};

inline Served& served() {
    static Served s;
    return s;
}

inline void startResult() {
    Served& s = served();
    s.row = -1;
    s.bindings.clear();
}

inline void check(bool condition) {
    if (!condition)
        std::abort();
}

// The value of column `column` (1-based) in the current row, the columns
// repeating for a catalog row that asks past them.
inline const Cell& cellAt(SQLUSMALLINT column) {
    Served& s = served();
    const std::vector<Cell>& row = s.rows[static_cast<size_t>(s.row)];
    return row[(static_cast<size_t>(column) - 1) % row.size()];
}

inline void copyText(const std::string& text, SQLCHAR* buffer, SQLLEN length) {
    if (buffer == nullptr || length <= 0)
        return;
    size_t n = std::min(text.size(), static_cast<size_t>(length) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace zarvfuzz::odbc_rows

namespace zarvfuzz::odbc_rows {
// The handles handed out: only their being non-null matters.
inline char environmentHandle, connectionHandle, statementHandle;
}  // namespace zarvfuzz::odbc_rows

// The ODBC calls of zarv_odbc, answered from the served result.
extern "C" {

SQLRETURN SQL_API SQLAllocEnv(SQLHENV* environment) {
    *environment = &zarvfuzz::odbc_rows::environmentHandle;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLAllocConnect(SQLHENV, SQLHDBC* connection) {
    ++zarvfuzz::odbc_rows::served().connections;
    *connection = &zarvfuzz::odbc_rows::connectionHandle;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeConnect(SQLHDBC) {
    --zarvfuzz::odbc_rows::served().connections;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR* out,
                                   SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT) {
    zarvfuzz::odbc_rows::copyText("DSN=fuzz", out, outMax);
    if (outLength != nullptr)
        *outLength = 8;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC) {
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC, SQLUSMALLINT, SQLULEN) {
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLTransact(SQLHENV, SQLHDBC, SQLUSMALLINT) {
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLAllocStmt(SQLHDBC, SQLHSTMT* statement) {
    ++zarvfuzz::odbc_rows::served().statements;
    *statement = &zarvfuzz::odbc_rows::statementHandle;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT, SQLUSMALLINT option) {
    if (option == SQL_DROP)
        --zarvfuzz::odbc_rows::served().statements;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLError(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR* state, SQLINTEGER* native,
                           SQLCHAR* message, SQLSMALLINT messageMax, SQLSMALLINT* messageLength) {
    zarvfuzz::odbc_rows::Served& s = zarvfuzz::odbc_rows::served();
    std::memcpy(state, s.lostLink ? "08S01" : "HY000", 6);
    *native = 0;
    const std::string text = s.lostLink ? "communication link failure" : "fuzz error";
    zarvfuzz::odbc_rows::copyText(text, message, messageMax);
    if (messageLength != nullptr)
        *messageLength = static_cast<SQLSMALLINT>(text.size());
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT, SQLCHAR*, SQLINTEGER) {
    zarvfuzz::odbc_rows::Served& s = zarvfuzz::odbc_rows::served();
    zarvfuzz::odbc_rows::startResult();
    if (s.failOnce) {
        s.failOnce = false;
        s.lostLink = true;
        return SQL_ERROR;
    }
    s.lostLink = false;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT, SQLSMALLINT* count) {
    *count = static_cast<SQLSMALLINT>(zarvfuzz::odbc_rows::served().columns.size());
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT nameMax,
                                 SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size,
                                 SQLSMALLINT* decimals, SQLSMALLINT* nullable) {
    zarvfuzz::odbc_rows::Served& s = zarvfuzz::odbc_rows::served();
    if (column < 1 || static_cast<size_t>(column) > s.columns.size())
        return SQL_ERROR;
    const zarvfuzz::odbc_rows::Column& c = s.columns[column - 1u];
    zarvfuzz::odbc_rows::copyText(c.name, name, nameMax);
    *nameLength = static_cast<SQLSMALLINT>(c.name.size());
    *type = c.type;
    *size = c.size;
    *decimals = 0;
    *nullable = SQL_NULLABLE;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER target,
                             SQLLEN length, SQLLEN* indicator) {
    zarvfuzz::odbc_rows::Served& s = zarvfuzz::odbc_rows::served();
    if (s.bindings.size() <= static_cast<size_t>(column))
        s.bindings.resize(column + 1u);
    s.bindings[column] = {type, target, length, indicator};
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT) {
    zarvfuzz::odbc_rows::Served& s = zarvfuzz::odbc_rows::served();
    if (s.row + 1 >= static_cast<long>(s.rows.size()))
        return SQL_NO_DATA;
    ++s.row;
    s.consumed.assign(s.columns.size(), 0);
    s.done.assign(s.columns.size(), 0);
    for (size_t column = 1; column < s.bindings.size(); ++column) {
        const zarvfuzz::odbc_rows::Binding& b = s.bindings[column];
        if (b.target == nullptr)
            continue;
        const zarvfuzz::odbc_rows::Cell& cell =
            zarvfuzz::odbc_rows::cellAt(static_cast<SQLUSMALLINT>(column));
        if (b.indicator != nullptr)
            *b.indicator = cell.null ? SQL_NULL_DATA : static_cast<SQLLEN>(cell.bytes.size());
        if (b.type == SQL_C_SSHORT) {
            short value = 0;
            std::memcpy(&value, cell.bytes.data(), std::min(cell.bytes.size(), sizeof value));
            *static_cast<short*>(b.target) = value;
        } else {
            zarvfuzz::odbc_rows::copyText(cell.bytes, static_cast<SQLCHAR*>(b.target), b.length);
        }
    }
    return SQL_SUCCESS;
}

// Values as text, in pieces as long as the buffer allows, each terminated;
// the indicator gives what was left before the piece (or SQL_NO_TOTAL).
SQLRETURN SQL_API SQLGetData(SQLHSTMT, SQLUSMALLINT column, SQLSMALLINT, SQLPOINTER target,
                             SQLLEN length, SQLLEN* indicator) {
    zarvfuzz::odbc_rows::Served& s = zarvfuzz::odbc_rows::served();
    if (s.row < 0 || column < 1 || static_cast<size_t>(column) > s.columns.size())
        return SQL_ERROR;
    const zarvfuzz::odbc_rows::Cell& cell = zarvfuzz::odbc_rows::cellAt(column);
    if (cell.fails)
        return SQL_ERROR;
    size_t& consumed = s.consumed[column - 1u];
    char& done = s.done[column - 1u];
    if (done)
        return SQL_NO_DATA;
    if (cell.null) {
        done = 1;
        *indicator = SQL_NULL_DATA;
        return SQL_SUCCESS;
    }
    size_t left = cell.bytes.size() - consumed;
    size_t room = length > 0 ? static_cast<size_t>(length) - 1 : 0;
    size_t n = std::min(left, room);
    if (length > 0) {
        std::memcpy(target, cell.bytes.data() + consumed, n);
        static_cast<char*>(target)[n] = '\0';
    }
    *indicator = s.unknownLengths ? SQL_NO_TOTAL : static_cast<SQLLEN>(left);
    consumed += n;
    done = n == left ? 1 : 0;
    return done ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC, SQLUSMALLINT, SQLPOINTER value, SQLSMALLINT valueMax,
                             SQLSMALLINT* valueLength) {
    zarvfuzz::odbc_rows::Served& s = zarvfuzz::odbc_rows::served();
    const std::string& text = s.columns.empty() ? std::string() : s.columns[0].name;
    zarvfuzz::odbc_rows::copyText(text, static_cast<SQLCHAR*>(value), valueMax);
    if (valueLength != nullptr)
        *valueLength = static_cast<SQLSMALLINT>(text.size());
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetFunctions(SQLHDBC, SQLUSMALLINT, SQLUSMALLINT* supported) {
    *supported = zarvfuzz::odbc_rows::served().primaryKeys ? SQL_TRUE : SQL_FALSE;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLColumns(SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                             SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
    zarvfuzz::odbc_rows::startResult();
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                 SQLSMALLINT) {
    zarvfuzz::odbc_rows::startResult();
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                    SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLUSMALLINT,
                                    SQLUSMALLINT) {
    zarvfuzz::odbc_rows::startResult();
    return SQL_SUCCESS;
}

}  // extern "C"

namespace zarvfuzz::odbc_rows {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    int byte() { return at < size ? data[at++] : -1; }
};

// The driver as the server loads it.
inline DbDriverTable* driver() {
    static DbDriverTable* table = driverBesideProgram("zarv_odbc.so");
    return table;
}

inline bool keepsTrailingBlanks(SQLSMALLINT type) {
    return type == SQL_LONGVARCHAR || type == SQL_LONGVARBINARY || type == -10;
}

inline std::string withoutTrailingBlanks(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Reads the result, alternating the driver's buffers and fixed ones.
inline void readRows(DbDriverTable& d, void* statement, int fixedSize) {
    Served& s = served();
    size_t count = s.columns.size();
    auto fetch = [&](char** values, int* sizes, int* lengths, short* fixed) {
        return d.ResultFetchRow(statement, values, sizes, lengths, fixed);
    };
    auto sameAsServed = [&](size_t row, char* const* values, const int* lengths, bool useFixed) {
        check(row < s.rows.size());
        for (size_t i = 0; i < count; ++i) {
            const Cell& cell = s.rows[row][i];
            std::string got(values[i], static_cast<size_t>(lengths[i]));
            if (cell.null) {
                check(lengths[i] == 0);
            } else if (useFixed) {
                check(cell.bytes.compare(0, got.size(), got) == 0);
            } else if (s.unknownLengths && cell.bytes.find('\0') != std::string::npos) {
                // Without lengths a last piece ends at its first zero byte.
                check(cell.bytes.compare(0, got.size(), got) == 0);
            } else {
                check(got == (keepsTrailingBlanks(s.columns[i].type)
                                  ? cell.bytes
                                  : withoutTrailingBlanks(cell.bytes)));
            }
        }
    };
    FetchWalk walk = walkFetchedRows(fetch, count, fixedSize, sameAsServed);
    if (walk.lastResult == 0)
        check(walk.rows == s.rows.size());
}

// The catalog readers on the same rows: names within their rows, ended.
inline void readCatalog(DbDriverTable& d, void* connection) {
    const int kMax = 8;
    char names[kMax * ZARV_NAME_ROW];
    short types[kMax];
    int count = -1;
    if (d.TableColumns != nullptr) {
        d.TableColumns(connection, "t", "", names, types, kMax, &count);
        check(count >= 0 && count <= kMax);
        for (int i = 0; i < count; ++i)
            check(std::memchr(names + i * ZARV_NAME_ROW, '\0', ZARV_NAME_ROW) != nullptr);
    }
    count = -1;
    d.TablePrimaryKeys(connection, "t", "", names, kMax, &count);
    check(count >= 0 && count <= kMax);
    for (int i = 0; i < count; ++i)
        check(std::memchr(names + i * ZARV_NAME_ROW, '\0', ZARV_NAME_ROW) != nullptr);
    char dbms[64];
    if (d.GetDBMSName(connection, dbms, sizeof dbms) == 1)
        check(std::memchr(dbms, '\0', sizeof dbms) != nullptr);
}

inline bool readInput(Input& in, int& fixedSize) {
    static const SQLSMALLINT kTypes[] = {SQL_CHAR,          SQL_VARCHAR, SQL_LONGVARCHAR,
                                         SQL_LONGVARBINARY, -10,         SQL_INTEGER,
                                         SQL_DECIMAL,       SQL_BINARY,  SQL_TYPE_TIMESTAMP};
    Served& s = served();
    s = Served();
    int count = in.byte();
    if (count < 0)
        return false;
    count = 1 + count % 8;
    for (int i = 0; i < count; ++i) {
        Column column;
        int type = in.byte(), width = in.byte();
        if (type < 0 || width < 0)
            return false;
        column.type = kTypes[type % 9];
        column.size = static_cast<SQLULEN>(width);
        for (int k = 0; k < 15; ++k) {
            int b = in.byte();
            if (b <= 0)
                break;
            column.name += static_cast<char>(b);
        }
        s.columns.push_back(column);
    }
    fixedSize = in.byte();
    int quirks = in.byte();
    if (fixedSize < 0 || quirks < 0)
        return false;
    s.unknownLengths = (quirks & 1) != 0;
    s.failOnce = (quirks & 2) != 0;
    s.primaryKeys = (quirks & 4) == 0;
    while (in.at < in.size) {
        std::vector<Cell> row;
        for (int i = 0; i < count; ++i) {
            Cell cell;
            int tag = in.byte();
            if (tag == 0xFF || tag < 0) {
                cell.null = true;
            } else if (tag == 0xFE) {
                cell.fails = true;
            } else {
                size_t length = static_cast<size_t>(tag);
                if (tag >= 0xF0) {
                    int high = in.byte(), low = in.byte();
                    length = static_cast<size_t>(std::max(high, 0) << 8 | std::max(low, 0));
                }
                length = std::min(length, in.size - in.at);
                cell.bytes.assign(reinterpret_cast<const char*>(in.data + in.at), length);
                in.at += length;
            }
            row.push_back(std::move(cell));
        }
        s.rows.push_back(std::move(row));
    }
    return true;
}

inline int testOneInput(const uint8_t* data, size_t size) {
    DbDriverTable& d = *driver();
    Input in{data, size};
    int fixedSize = 0;
    if (!readInput(in, fixedSize))
        return 0;
    Served& s = served();
    void* connection = d.AllocConnect();
    check(connection != nullptr);
    check(d.SetDataSourceName(connection, "fuzz") == 1);
    check(d.Connect(connection, "", 0, "", "user", "secret", "") == 1);
    void* statement = d.AllocStatement(connection);
    check(statement != nullptr);
    if (d.ExecuteSQL(statement, "SELECT") == 1) {
        check(d.ResultFieldNum(statement) == static_cast<int>(s.columns.size()));
        for (int i = 1; i <= d.ResultFieldNum(statement); ++i) {
            char* name = nullptr;
            int type = 0, columnSize = -1;
            check(d.FieldInfo(statement, i, &name, &type, &columnSize) == 1);
            check(name != nullptr && columnSize >= 0);
        }
        readRows(d, statement, fixedSize);
    }
    d.FreeStatement(statement);
    readCatalog(d, connection);
    d.FreeConnect(connection);
    check(s.statements == 0 && s.connections == 0);
    return 0;
}

}  // namespace zarvfuzz::odbc_rows

// Fuzz target: what zarv_pgsql reads from libpq, that is what a PostgreSQL
// server (or a program in its place) answers: result status, column names,
// type OIDs and sizes, rows of values and NULLs, the OUT values of a
// procedure call and the cursors named among them. The driver is loaded as
// the server loads it (build/lib/zarv_pgsql.so); the libpq calls that would
// reach a server are answered by this program, which exports them (see
// tests/fuzz/pgsql.dynlist), with results made from the input through
// libpq's own public constructors (PQmakeEmptyPGresult, PQsetResultAttrs,
// PQsetvalue), taken from the libpq the driver loaded. The results' readers
// are libpq's own.
//
// Input: byte 0 the size of the fixed buffers every second row is fetched
// into (0: the driver's buffers only); byte 1 the transaction status the
// connection reports (bit 0: inside a transaction). Then the results, one
// for each statement the driver runs, in order: a kind byte (% 4: 0 none,
// as when memory ran out; 1 a command's; 2 rows; 3 a failure); rows have a
// column-count byte (% 12), per column a type byte (an index into kTypes),
// a size byte and a name of up to 15 bytes ended by 0x00, a row-count byte
// (% 16), and per cell 0xFF for NULL, a length below 0xF0 and that many
// bytes, or 0xF0..0xFE and two more bytes of a 16-bit length. Once the
// input is used up, every statement gets no result.
#pragma once

#include <dlfcn.h>
#include <libpq-fe.h>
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

namespace zarvfuzz::pgsql_rows {

inline void check(bool condition) {
    if (!condition)
        std::abort();
}

struct Input {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    int byte() { return at < size ? data[at++] : -1; }
};

// What the connection answers: the input and its transaction status.
struct Served {
    Input input;
    PGTransactionStatusType transaction = PQTRANS_IDLE;
};

inline Served& served() {
    static Served s;
    return s;
}

// The connection the driver gets: never dereferenced, only compared.
inline char connectionToken;
inline PGconn* fakeConnection() {
    return reinterpret_cast<PGconn*>(&connectionToken);
}

// libpq's public result constructors, from the libpq the driver loaded.
struct Libpq {
    PGresult* (*makeEmptyResult)(PGconn*, ExecStatusType) = nullptr;
    int (*setResultAttrs)(PGresult*, int, PGresAttDesc*) = nullptr;
    int (*setValue)(PGresult*, int, int, char*, int) = nullptr;
    void (*clear)(PGresult*) = nullptr;
};

// PostgreSQL type OIDs: the driver's, a refcursor, and ones it has no code
// for.
constexpr Oid kTypes[] = {16,  17,   18,   19,   20,   21,   23,   25,   26,   700, 701,  790,
                          702, 1042, 1043, 1082, 1083, 1114, 1184, 1700, 1790, 114, 3802, 0};

// The next result of the input (null once it is used up or for kind 0).
inline PGresult* nextResult(const Libpq& pq) {
    Input& in = served().input;
    int kind = in.byte();
    if (kind < 0 || kind % 4 == 0)
        return nullptr;
    if (kind % 4 == 1)
        return pq.makeEmptyResult(nullptr, PGRES_COMMAND_OK);
    if (kind % 4 == 3)
        return pq.makeEmptyResult(nullptr, PGRES_FATAL_ERROR);
    PGresult* result = pq.makeEmptyResult(nullptr, PGRES_TUPLES_OK);
    check(result != nullptr);
    int columns = std::max(in.byte(), 0) % 12;
    std::vector<std::string> names(static_cast<size_t>(columns));
    std::vector<PGresAttDesc> descriptions(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        int type = std::max(in.byte(), 0);
        int size = std::max(in.byte(), 0);
        for (int k = 0; k < 15; ++k) {
            int b = in.byte();
            if (b <= 0)
                break;
            names[static_cast<size_t>(i)] += static_cast<char>(b);
        }
        PGresAttDesc& d = descriptions[static_cast<size_t>(i)];
        d = PGresAttDesc{};
        d.name = &names[static_cast<size_t>(i)][0];
        d.typid = kTypes[static_cast<size_t>(type) % (sizeof kTypes / sizeof kTypes[0])];
        d.typlen = size == 0xFF ? -1 : size;
        d.atttypmod = -1;
    }
    check(pq.setResultAttrs(result, columns, descriptions.data()) != 0);
    int rows = columns > 0 ? std::max(in.byte(), 0) % 16 : 0;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            int tag = in.byte();
            std::string bytes;
            if (tag != 0xFF && tag >= 0) {
                size_t length = static_cast<size_t>(tag);
                if (tag >= 0xF0) {
                    int high = std::max(in.byte(), 0), low = std::max(in.byte(), 0);
                    length = static_cast<size_t>(high << 8 | low);
                }
                length = std::min(length, in.size - in.at);
                bytes.assign(reinterpret_cast<const char*>(in.data + in.at), length);
                in.at += length;
            }
            bool null = tag == 0xFF || tag < 0;
            check(pq.setValue(result, row, column, null ? nullptr : &bytes[0],
                              null ? -1 : static_cast<int>(bytes.size())) != 0);
        }
    }
    return result;
}

inline const Libpq& libpq();

}  // namespace zarvfuzz::pgsql_rows

// The libpq calls of zarv_pgsql that would reach a server, answered here.
extern "C" {

PGconn* PQsetdbLogin(const char*, const char*, const char*, const char*, const char*, const char*,
                     const char*) {
    return zarvfuzz::pgsql_rows::fakeConnection();
}

ConnStatusType PQstatus(const PGconn* connection) {
    return connection != nullptr ? CONNECTION_OK : CONNECTION_BAD;
}

void PQfinish(PGconn*) {}

char* PQerrorMessage(const PGconn*) {
    static char text[] = "ERROR:  the fuzz target's result failed\n";
    return text;
}

PGTransactionStatusType PQtransactionStatus(const PGconn*) {
    return zarvfuzz::pgsql_rows::served().transaction;
}

PGresult* PQexec(PGconn* connection, const char*) {
    zarvfuzz::pgsql_rows::check(connection == zarvfuzz::pgsql_rows::fakeConnection());
    return zarvfuzz::pgsql_rows::nextResult(zarvfuzz::pgsql_rows::libpq());
}

PGresult* PQexecParams(PGconn* connection, const char*, int count, const Oid*,
                       const char* const* values, const int*, const int*, int) {
    zarvfuzz::pgsql_rows::check(connection == zarvfuzz::pgsql_rows::fakeConnection());
    for (int i = 0; i < count; ++i) {
        if (values[i] != nullptr)
            zarvfuzz::pgsql_rows::check(std::strlen(values[i]) < static_cast<size_t>(INT_MAX));
    }
    return zarvfuzz::pgsql_rows::nextResult(zarvfuzz::pgsql_rows::libpq());
}

// As libpq does it with standard_conforming_strings on: quotes doubled.
size_t PQescapeStringConn(PGconn*, char* to, const char* from, size_t length, int* error) {
    size_t out = 0;
    for (size_t i = 0; i < length && from[i] != '\0'; ++i) {
        if (from[i] == '\'')
            to[out++] = '\'';
        to[out++] = from[i];
    }
    to[out] = '\0';
    if (error != nullptr)
        *error = 0;
    return out;
}

// A quoted identifier in memory that PQfreemem (free) gives back.
char* PQescapeIdentifier(PGconn*, const char* text, size_t length) {
    std::string quoted = "\"";
    for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
        if (text[i] == '"')
            quoted += '"';
        quoted += text[i];
    }
    quoted += '"';
    char* copy = static_cast<char*>(std::malloc(quoted.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, quoted.c_str(), quoted.size() + 1);
    return copy;
}

}  // extern "C"

namespace zarvfuzz::pgsql_rows {

// The driver as the server loads it.
inline DbDriverTable& driver() {
    static DbDriverTable* table = driverBesideProgram("zarv_pgsql.so");
    return *table;
}

inline const Libpq& libpq() {
    static const Libpq pq = [] {
        void* library = driver().library;
        Libpq found;
        found.makeEmptyResult = reinterpret_cast<decltype(found.makeEmptyResult)>(
            dlsym(library, "PQmakeEmptyPGresult"));
        found.setResultAttrs =
            reinterpret_cast<decltype(found.setResultAttrs)>(dlsym(library, "PQsetResultAttrs"));
        found.setValue = reinterpret_cast<decltype(found.setValue)>(dlsym(library, "PQsetvalue"));
        found.clear = reinterpret_cast<decltype(found.clear)>(dlsym(library, "PQclear"));
        check(found.makeEmptyResult && found.setResultAttrs && found.setValue && found.clear);
        return found;
    }();
    return pq;
}

// The statement's current result: its descriptions, then every row, every
// second one into fixed buffers of `fixedSize` bytes (and one for the end)
// when that is above 0. Each value must end within its buffer.
inline void fetchRows(DbDriverTable& d, void* statement, int fixedSize) {
    int count = d.ResultFieldNum(statement);
    check(count >= 0);
    for (int column = 1; column <= count; ++column) {
        char* name = nullptr;
        int type = 0, size = 0;
        check(d.FieldInfo(statement, column, &name, &type, &size) == 1 && name != nullptr);
        check(std::strlen(name) < static_cast<size_t>(INT_MAX));
    }
    auto fetch = [&](char** values, int* sizes, int* lengths, short* fixed) {
        return d.ResultFetchRow(statement, values, sizes, lengths, fixed);
    };
    // The driver reads its rows from a result it already holds: a fetch
    // never fails.
    check(walkFetchedRows(fetch, static_cast<size_t>(count), fixedSize).lastResult == 0);
}

// The catalogue of a table: a count within the room given, each row ended
// within its row.
inline void readCatalogue(DbDriverTable& d, void* connection) {
    const int kMax = 8;
    char names[kMax * ZARV_NAME_ROW];
    char typeNames[kMax * ZARV_NAME_ROW];
    short types[kMax];
    int count = -1;
    d.TableColumns001(connection, "it's", "", names, types, typeNames, kMax, &count);
    check(count >= 0 && count <= kMax);
    for (int i = 0; i < count; ++i) {
        check(std::memchr(names + i * ZARV_NAME_ROW, '\0', ZARV_NAME_ROW) != nullptr);
        check(std::memchr(typeNames + i * ZARV_NAME_ROW, '\0', ZARV_NAME_ROW) != nullptr);
    }
}

// A call with an IN, an OUT and an INOUT parameter; each value handed back
// ends within its buffer. Then every result set the call left.
inline void callProcedure(DbDriverTable& d, void* statement, int fixedSize) {
    const int kCapacity = 16;
    char in[kCapacity] = "in", out[kCapacity] = "", inOut[kCapacity] = "io";
    ZarvProcParam params[3] = {};
    const int directions[3] = {1, 2, 3};
    char* buffers[3] = {in, out, inOut};
    for (int i = 0; i < 3; ++i) {
        params[i].direction = directions[i];
        params[i].columnSize = -1;
        params[i].decimalDigits = -1;
        params[i].value = buffers[i];
        params[i].valueLength = static_cast<int>(std::strlen(buffers[i]));
        params[i].valueCapacity = kCapacity;
    }
    if (d.ExecuteProcedure(statement, "{call p(?,?,?)}", 3, params) != 1)
        return;
    for (int i = 0; i < 3; ++i)
        check(std::memchr(buffers[i], '\0', kCapacity) != nullptr && params[i].returnedLength >= 0);
    fetchRows(d, statement, fixedSize);
    for (int sets = 0; d.NextResultSet(statement) == 1; ++sets) {
        check(sets < 1 << 16);
        fetchRows(d, statement, fixedSize);
    }
}

inline int testOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    DbDriverTable& d = driver();
    libpq();
    const int fixedSize = data[0];
    Served& s = served();
    s.transaction = (data[1] & 1) != 0 ? PQTRANS_INTRANS : PQTRANS_IDLE;
    s.input = Input{data + 2, size - 2, 0};

    void* connection = d.AllocConnect();
    check(connection != nullptr);
    if (d.Connect(connection, "dbhost", 5432, "", "user", "secret", "db") == 1) {
        d.DirectExecuteSQL(connection, "UPDATE t SET a = 1");
        d.BeginTransact(connection);
        d.EndTransact(connection, 1);
        void* statement = d.AllocStatement(connection);
        check(statement != nullptr);
        if (d.ExecuteSQL(statement, "SELECT a, b FROM t") == 1)
            fetchRows(d, statement, fixedSize);
        check(d.GetErrorMsg(connection, statement) != nullptr);
        d.GetTableExistenceError(connection, statement);
        d.ResultSkipRow(statement);
        callProcedure(d, statement, fixedSize);
        d.FreeStatement(statement);
        readCatalogue(d, connection);
    }
    check(d.GetErrorMsg(connection, nullptr) != nullptr);
    d.FreeConnect(connection);
    return 0;
}

}  // namespace zarvfuzz::pgsql_rows

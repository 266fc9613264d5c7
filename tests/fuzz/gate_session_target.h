// Fuzz target: the gateway session's reader of a client stream. The input
// is the byte stream a client sends (commands, argument packets, any
// lengths); the session serves it on an in-process driver registered as
// "Fuzz" (connections always succeed; a statement's SQL text decides its
// column count, rows, and a describe or fetch failure), while the other end
// of the socket pair takes the replies.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "dbgate/db_gate_session.h"

namespace zarvfuzz::gate_session {

struct Statement {
    std::string sql;
    int rows = 0;
};

// Named apart from the driver-rows target's fake driver: these have C
// linkage, so a name both define would be one function in a program that
// links both targets (the data tests' replays), the linker keeping either.
extern "C" {
inline void* gateFuzzAllocConnect() {
    return new int(0);
}
inline int gateFuzzConnect(void*, const char*, int, const char*, const char*, const char*,
                           const char* database) {
    return database != nullptr && database[0] != '!';
}
inline int gateFuzzFreeConnect(void* c) {
    delete static_cast<int*>(c);
    return 1;
}
inline int gateFuzzSetDataSourceName(void*, const char*) {
    return 1;
}
inline int gateFuzzTrue(void*) {
    return 1;
}
inline int gateFuzzDirect(void*, const char* sql) {
    return sql[0] != '!';
}
inline int gateFuzzEndTransact(void*, int) {
    return 1;
}
inline void* gateFuzzAllocStatement(void*) {
    return new Statement;
}
inline int gateFuzzFreeStatement(void* s) {
    delete static_cast<Statement*>(s);
    return 1;
}
inline int gateFuzzExecuteSQL(void* s, const char* sql) {
    auto* statement = static_cast<Statement*>(s);
    statement->sql = sql;
    statement->rows = 0;
    return sql[0] != '!';
}
// The SQL text's length, up to 40, is the column count.
inline int gateFuzzResultFieldNum(void* s) {
    return static_cast<int>(static_cast<Statement*>(s)->sql.size() % 41);
}
inline int gateFuzzFieldInfo(void* s, int column, char** name, int* type, int* size) {
    auto* statement = static_cast<Statement*>(s);
    if (column < 1 || column > gateFuzzResultFieldNum(s))
        return 0;
    if (statement->sql[static_cast<size_t>(column - 1)] == 'F')
        return 0;
    static char text[] = "col";
    *name = text;
    *type = static_cast<signed char>(statement->sql[static_cast<size_t>(column - 1)]);
    *size = column * 7;
    return 1;
}
// Three rows; a column whose SQL byte is 'N' is NULL, 'E' fails the fetch.
inline int gateFuzzFetchRow(void* s, char** values, int*, int* lengths, short* fixed) {
    auto* statement = static_cast<Statement*>(s);
    if (statement->rows >= 3)
        return 0;
    ++statement->rows;
    for (int i = 0; i < gateFuzzResultFieldNum(s); ++i) {
        char c = statement->sql[static_cast<size_t>(i)];
        if (c == 'E')
            return -1;
        int length = c == 'N' ? 0 : (static_cast<unsigned char>(c) * 13) % 3000;
        if (fixed[i] == 0) {
            driverMemDealloc(values[i]);
            values[i] = static_cast<char*>(driverMemAlloc(length + 1));
        }
        std::memset(values[i], 'v', static_cast<size_t>(length));
        values[i][length] = '\0';
        lengths[i] = length;
    }
    return 1;
}
inline int gateFuzzSkipRow(void* s) {
    return static_cast<Statement*>(s)->rows++ < 3;
}
inline int gateFuzzTableColumns001(void*, const char* table, const char*, char* names, short* types,
                                   char* typeNames, int max, int* count) {
    *count = static_cast<int>(std::strlen(table) % 5);
    if (*count > max)
        *count = max;
    for (int k = 0; k < *count; ++k) {
        std::memset(names + k * ZARV_NAME_ROW, 'n', ZARV_NAME_ROW);  // unterminated rows
        std::strcpy(typeNames + k * ZARV_NAME_ROW, "int4");
        types[k] = static_cast<short>(k);
    }
    return table[0] != '!';
}
inline int gateFuzzPrimaryKeys(void*, const char* table, const char*, char* names, int max,
                               int* count) {
    *count = static_cast<int>(std::strlen(table) % 3);
    if (*count > max)
        *count = max;
    for (int k = 0; k < *count; ++k)
        std::strcpy(names + k * ZARV_NAME_ROW, "id");
    return 1;
}
inline const char* gateFuzzGetErrorMsg(void*, void*) {
    return "driver error";
}
inline int gateFuzzGetDBMSName(void*, char* buffer, int size) {
    std::memset(buffer, 'D', static_cast<size_t>(size));  // no terminator of its own
    return 1;
}
}

inline DbDriverTable& fuzzDriver() {
    static DbDriverTable t = [] {
        DbDriverTable d;
        d.AllocConnect = gateFuzzAllocConnect;
        d.Connect = gateFuzzConnect;
        d.FreeConnect = gateFuzzFreeConnect;
        d.SetDataSourceName = gateFuzzSetDataSourceName;
        d.DirectExecuteSQL = gateFuzzDirect;
        d.BeginTransact = gateFuzzTrue;
        d.EndTransact = gateFuzzEndTransact;
        d.AllocStatement = gateFuzzAllocStatement;
        d.FreeStatement = gateFuzzFreeStatement;
        d.ExecuteSQL = gateFuzzExecuteSQL;
        d.ResultFieldNum = gateFuzzResultFieldNum;
        d.FieldInfo = gateFuzzFieldInfo;
        d.ResultFetchRow = gateFuzzFetchRow;
        d.ResultSkipRow = gateFuzzSkipRow;
        d.TableColumns001 = gateFuzzTableColumns001;
        d.TablePrimaryKeys = gateFuzzPrimaryKeys;
        d.GetErrorMsg = gateFuzzGetErrorMsg;
        d.GetDBMSName = gateFuzzGetDBMSName;
        return d;
    }();
    return t;
}

// Feeds the input into `fd` and drains the replies until the session has
// closed its end: one thread, never blocked on either direction.
inline void feedAndDrain(int fd, const uint8_t* data, size_t size) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    size_t sent = 0;
    bool writing = true;
    if (size == 0) {
        shutdown(fd, SHUT_WR);
        writing = false;
    }
    char sink[65536];
    for (;;) {
        pollfd entry{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (poll(&entry, 1, -1) < 0)
            continue;
        if (entry.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = read(fd, sink, sizeof sink);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return;
        }
        if (writing && (entry.revents & POLLOUT)) {
            ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                writing = false;
            if (sent == size || !writing) {
                shutdown(fd, SHUT_WR);
                writing = false;
            }
        }
    }
}

inline int testOneInput(const uint8_t* data, size_t size) {
    // Every input: a test sharing the process may have emptied the registry.
    addGatewayDriverTable("Fuzz", &fuzzDriver());
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return 0;
    std::thread peer([&] { feedAndDrain(ends[0], data, size); });
    serveGatewayConnection(ends[1]);
    close(ends[1]);
    peer.join();
    close(ends[0]);
    return 0;
}

}  // namespace zarvfuzz::gate_session

// Fuzz target: what zarv_generic reads from the database gateway, the
// replies the gateway process (or a program in its place on its socket or
// port) sends back. The driver is loaded as the server loads it
// (build/lib/zarv_generic.so) and connects to "./zarvdbgate.sock" in the
// scratch folder, where this target answers with the input.
//
// Input: byte 0 the size of the fixed buffers that every second row is
// fetched into (0: the driver's buffers only); the rest is the reply stream,
// packets as the gateway frames them. The driver runs one of everything on
// it: connect, DBMS name, a statement, a transaction, a query with its
// field descriptions and every row, a skip, the catalogue requests, and the
// frees. Every value fetched must be terminated within its buffer, every
// description and catalogue row terminated, every count within its bounds.
#pragma once

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drivers/zarv_driver.h"
#include "server/core/base/process_locks.h"
#include "server/data/driver_loader.h"
#include "tests/fuzz/driver_fetch_walk.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::gate_reply {

inline void check(bool condition) {
    if (!condition)
        std::abort();
}

// The driver as the server loads it.
inline DbDriverTable& driver() {
    static DbDriverTable* table = driverBesideProgram("zarv_generic.so");
    return *table;
}

// The gateway's end: a listener on "zarvdbgate.sock" in the scratch folder
// whose one connection gets the reply stream, while whatever the driver
// sends is read and dropped, so that neither side waits on the other's
// buffers. The stream ends after the input, as a gateway that hangs up.
class Gateway {
public:
    Gateway(const uint8_t* data, size_t size) {
        path_ = scratchDir() + "/zarvdbgate.sock";
        unlink(path_.c_str());
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        check(listener_ >= 0 &&
              bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              listen(listener_, 1) == 0);
        server_ = std::thread([this, data, size] { serve(data, size); });
    }
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;
    // Called once the driver has closed its stream; an accept still waiting
    // (the driver never connected) is woken.
    ~Gateway() {
        shutdown(listener_, SHUT_RDWR);
        server_.join();
        close(listener_);
        unlink(path_.c_str());
    }

private:
    void serve(const uint8_t* data, size_t size) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        size_t sent = 0;
        bool writing = true;
        if (size == 0) {
            shutdown(fd, SHUT_WR);
            writing = false;
        }
        for (;;) {
            pollfd entry{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
            if (poll(&entry, 1, -1) < 0)
                continue;
            if (writing && (entry.revents & POLLOUT) != 0) {
                ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    sent += static_cast<size_t>(n);
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    break;
                if (sent == size) {
                    shutdown(fd, SHUT_WR);
                    writing = false;
                }
            }
            if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char dropped[4096];
                ssize_t n = recv(fd, dropped, sizeof dropped, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    break;
            }
        }
        close(fd);
    }

    std::string path_;
    int listener_ = -1;
    std::thread server_;
};

// Every row of the statement, every second one into fixed buffers of
// `fixedSize` bytes (and one for the end) when that is above 0.
inline void fetchRows(DbDriverTable& d, void* statement, int fixedSize) {
    int count = d.ResultFieldNum(statement);
    check(count >= 0);
    for (int column = 1; column <= count; ++column) {
        char* name = nullptr;
        int type = 0, size = 0;
        if (d.FieldInfo(statement, column, &name, &type, &size) == 1)
            check(name != nullptr && std::strlen(name) < static_cast<size_t>(INT_MAX));
    }
    auto fetch = [&](char** values, int* sizes, int* lengths, short* fixed) {
        return d.ResultFetchRow(statement, values, sizes, lengths, fixed);
    };
    walkFetchedRows(fetch, static_cast<size_t>(count), fixedSize);
}

// Catalogue rows: a count within the room given, each row ended in its row.
inline void readCatalogue(DbDriverTable& d, void* connection) {
    const int kMax = 8;
    char names[kMax * ZARV_NAME_ROW];
    char typeNames[kMax * ZARV_NAME_ROW];
    short types[kMax];
    int count = -1;
    d.TableColumns001(connection, "t", "", names, types, typeNames, kMax, &count);
    check(count >= 0 && count <= kMax);
    for (int i = 0; i < count; ++i) {
        check(std::memchr(names + i * ZARV_NAME_ROW, '\0', ZARV_NAME_ROW) != nullptr);
        check(std::memchr(typeNames + i * ZARV_NAME_ROW, '\0', ZARV_NAME_ROW) != nullptr);
    }
    count = -1;
    d.TablePrimaryKeys(connection, "t", "", names, kMax, &count);
    check(count >= 0 && count <= kMax);
    for (int i = 0; i < count; ++i)
        check(std::memchr(names + i * ZARV_NAME_ROW, '\0', ZARV_NAME_ROW) != nullptr);
}

inline int testOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    DbDriverTable& d = driver();
    const int fixedSize = data[0];
    Gateway gateway(data + 1, size - 1);

    void* connection = d.AllocConnect();
    check(connection != nullptr);
    d.SetConnectGateHost(connection, "localhost", 0);
    d.SetDataSourceName(connection, "ds");
    // The driver finds the gateway's socket in the working directory.
    char saved[PATH_MAX];
    check(getcwd(saved, sizeof saved) != nullptr && chdir(scratchDir().c_str()) == 0);
    d.Connect(connection, "dbhost", 5432, "MySQL", "user", "secret", "db");
    check(chdir(saved) == 0);
    check(d.GetErrorMsg(connection, nullptr) != nullptr);

    char dbms[64];
    if (d.GetDBMSName(connection, dbms, sizeof dbms) == 1)
        check(std::memchr(dbms, '\0', sizeof dbms) != nullptr);
    d.DirectExecuteSQL(connection, "UPDATE t SET a = 1");
    d.BeginTransact(connection);
    d.EndTransact(connection, 1);
    if (void* statement = d.AllocStatement(connection)) {
        if (d.ExecuteSQL(statement, "SELECT a, b FROM t") == 1)
            fetchRows(d, statement, fixedSize);
        check(d.GetErrorMsg(connection, statement) != nullptr);
        int skipped = d.ResultSkipRow(statement);
        (void)skipped;
        d.FreeStatement(statement);
    }
    readCatalogue(d, connection);
    d.FreeConnect(connection);
    return 0;
}

}  // namespace zarvfuzz::gate_reply

#pragma once
// Fetching a driver's rows as the server does, alternately into the driver's
// own buffers and into fixed ones of a given size: what every driver target
// checks of ResultFetchRow, whatever the driver reads its rows from.

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "server/core/base/process_locks.h"
#include "server/data/driver_loader.h"

namespace zarvfuzz {

// A driver as the server loads it, by its file name in the lib folder beside
// the folder of this program (build/fuzz or build/tests); loaded once per
// process, and a failure to load ends the process.
inline DbDriverTable* driverBesideProgram(const char* file) {
    char self[PATH_MAX] = "";
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        std::abort();
    std::string path(self, static_cast<size_t>(length));
    path = path.substr(0, path.rfind('/'));
    path = path.substr(0, path.rfind('/')) + "/lib/" + file;
    DbDriverTable* loaded = nullptr;
    int multiConnection = 0;
    if (!createProcessLocks() || getDbDriver(path.c_str(), loaded, multiConnection) != 1)
        std::abort();
    return loaded;
}

// The driver's ResultFetchRow for one statement.
using FetchRow = std::function<int(char** values, int* sizes, int* lengths, short* fixed)>;
// Called for each row fetched: its number from 0, its values and lengths,
// and whether they were written into fixed buffers.
using FetchedRowCheck =
    std::function<void(size_t row, char* const* values, const int* lengths, bool fixedBuffers)>;

struct FetchWalk {
    int lastResult = 0;  // 0 no more rows, -1 a failure
    size_t rows = 0;
};

// Fetches until the driver has no row left or fails (the call must answer
// -1, 0 or 1). With fixedSize above 0 every second row goes into fixed
// buffers of that size. Each value must end within its length and a fixed
// buffer must never be overrun. The driver's buffers are freed at the end.
inline FetchWalk walkFetchedRows(const FetchRow& fetch, size_t columns, int fixedSize,
                                 const FetchedRowCheck& onRow = nullptr) {
    auto check = [](bool condition) {
        if (!condition)
            std::abort();
    };
    std::vector<char*> values(columns, nullptr);
    std::vector<int> sizes(columns, fixedSize), lengths(columns, 0);
    std::vector<short> fixed(columns, 0);
    std::vector<std::string> own(columns);
    FetchWalk walk;
    for (;; ++walk.rows) {
        bool useFixed = fixedSize > 0 && walk.rows % 2 == 1;
        for (size_t i = 0; i < columns; ++i) {
            if (useFixed && fixed[i] == 0) {
                driverMemDealloc(values[i]);
                own[i].assign(static_cast<size_t>(fixedSize) + 1, 'z');
                values[i] = &own[i][0];
            } else if (!useFixed && fixed[i] != 0) {
                values[i] = nullptr;
            }
            fixed[i] = useFixed ? 1 : 0;
        }
        int result = fetch(values.data(), sizes.data(), lengths.data(), fixed.data());
        check(result >= -1 && result <= 1);
        if (result != 1) {
            walk.lastResult = result;
            break;
        }
        for (size_t i = 0; i < columns; ++i) {
            check(values[i] != nullptr && lengths[i] >= 0 && values[i][lengths[i]] == '\0');
            if (useFixed)
                check(lengths[i] <= fixedSize);
        }
        if (onRow)
            onRow(walk.rows, values.data(), lengths.data(), useFixed);
    }
    for (size_t i = 0; i < columns; ++i) {
        if (fixed[i] == 0)
            driverMemDealloc(values[i]);
    }
    return walk;
}

}  // namespace zarvfuzz

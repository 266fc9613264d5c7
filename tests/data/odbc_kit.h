// The ODBC setting of the zarv_odbc tests: a folder with an "odbcinst.ini"
// naming Debian's SQLite and PostgreSQL ODBC drivers and an "odbc.ini" with
// the tests' DSNs, made the driver manager's through ODBCSYSINI and ODBCINI,
// and the loaded zarv_odbc driver table.
#pragma once

#include <dlfcn.h>
#include <glob.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/data/driver_loader.h"
#include "tests/support/test_paths.h"

namespace odbc_kit {

// The installed ODBC driver library of that file name, or "".
inline std::string odbcDriverLibrary(const std::string& file) {
    glob_t found{};
    std::string pattern = "/usr/lib/*/odbc/" + file;
    std::string path;
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        path = found.gl_pathv[0];
    globfree(&found);
    return path;
}

struct Dsn {
    std::string name;
    std::string driver;  // "SQLite3" or "PostgreSQL"
    std::vector<std::pair<std::string, std::string>> settings;
};

// A folder holding the two ini files; the environment points at them while
// it lives. Write all DSNs before the first ODBC call of the process.
class IniFolder {
public:
    IniFolder() {
        char pattern[] = "/tmp/zarv-odbc-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            dir_ = pattern;
        keepIniLibraryLoaded();
        std::ofstream inst(dir_ + "/odbcinst.ini");
        inst << "[SQLite3]\nDriver=" << odbcDriverLibrary("libsqlite3odbc.so") << "\n\n"
             << "[PostgreSQL]\nDriver=" << odbcDriverLibrary("psqlodbca.so") << "\n";
        write({});
        setenv("ODBCSYSINI", dir_.c_str(), 1);
        setenv("ODBCINI", iniPath().c_str(), 1);
    }
    ~IniFolder() {
        unsetenv("ODBCSYSINI");
        unsetenv("ODBCINI");
        std::error_code ignored;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ignored);
    }
    IniFolder(const IniFolder&) = delete;
    IniFolder& operator=(const IniFolder&) = delete;

    const std::string& dir() const { return dir_; }
    std::string iniPath() const { return dir_ + "/odbc.ini"; }

    void write(const std::vector<Dsn>& dsns) const {
        std::ofstream ini(iniPath(), std::ios::trunc);
        for (const Dsn& dsn : dsns) {
            ini << "[" << dsn.name << "]\nDriver=" << dsn.driver << "\n";
            for (const auto& setting : dsn.settings)
                ini << setting.first << "=" << setting.second << "\n";
            ini << "\n";
        }
    }

    // A SQLite DSN over a database file in this folder, stepping through
    // the rows as they are fetched (not the whole result at execution).
    Dsn sqlite(const std::string& name) const {
        return {name, "SQLite3", {{"Database", dir_ + "/" + name + ".db"}, {"StepAPI", "1"}}};
    }

private:
    // Debian's ODBC drivers load the driver manager's ini library to read a
    // setting and unload it again; what it cached then loses its last
    // reference, and the leak checker reports it with a stack that ends in
    // the unloaded library, unless the slow unwinder runs on every
    // allocation (at ten times this program's CPU) to reach the driver the
    // suppressions name. Kept loaded for the process, it stays reachable.
    static void keepIniLibraryLoaded() { dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE); }

    std::string dir_;
};

inline std::string driverPath() {
    return zarvtest::binDir() + "/../lib/zarv_odbc.so";
}

// zarv_odbc's entries (the server's loader, so its allocator pair too).
inline bool loadDriver(DbDriverTable& table, std::string* why) {
    int multi = -1;
    if (loadDbDriver(driverPath().c_str(), table, multi) != 1) {
        const char* error = dlerror();
        *why = error != nullptr ? error : "zarv_odbc.so did not load";
        return false;
    }
    if (multi != 1) {
        *why = "Onload answered " + std::to_string(multi);
        return false;
    }
    return true;
}

// One fetched row with fixed = 0 (the driver's buffers) or fixed buffers of
// `size` characters for every column.
struct Row {
    int result = 0;
    std::vector<std::string> values;
    std::vector<int> lengths;
};

inline Row fetch(DbDriverTable& d, void* statement, int size = 0) {
    int n = d.ResultFieldNum(statement);
    std::vector<char*> values(static_cast<size_t>(n), nullptr);
    std::vector<int> sizes(static_cast<size_t>(n), size), lengths(static_cast<size_t>(n), -1);
    std::vector<short> fixed(static_cast<size_t>(n), size > 0 ? 1 : 0);
    std::vector<std::vector<char>> own;
    if (size > 0)
        for (int i = 0; i < n; ++i) {
            own.emplace_back(static_cast<size_t>(size) + 1, 'z');
            values[static_cast<size_t>(i)] = own.back().data();
        }
    Row row;
    row.result =
        d.ResultFetchRow(statement, values.data(), sizes.data(), lengths.data(), fixed.data());
    for (int i = 0; i < n; ++i) {
        char* value = values[static_cast<size_t>(i)];
        if (row.result == 1) {
            row.values.emplace_back(value != nullptr ? std::string(value) : "<null>");
            row.lengths.push_back(lengths[static_cast<size_t>(i)]);
        }
        if (size == 0)
            driverMemDealloc(value);
    }
    return row;
}

}  // namespace odbc_kit

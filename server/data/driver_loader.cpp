/*
 * Loads driver libraries with dlopen and caches them by path for the life of the process.
 * getDbDriver takes driverCacheMutex and calls findOrLoadDbDriver. That function serves a cached
 * table, or calls loadDbDriver to open the library, resolve its entries and run Onload, then
 * stores the table with Onload's result. A failed load leaves no cache entry.
 */
#include "server/data/driver_loader.h"

#include <dlfcn.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/data/driver_entries.h"

namespace {

struct CachedDriver {
    std::unique_ptr<DbDriverTable> table;
    int multiConnection = 0;
};

// path -> loaded driver, guarded by driverCacheMutex. Never shrinks: a
// driver's library stays open until the process ends.
std::map<std::string, CachedDriver>& driverCache() {
    // Allocated and never deleted, so the map outlives static destruction and the tables it hands
    // out stay valid until exit.
    static auto* cache = new std::map<std::string, CachedDriver>;
    return *cache;
}

const char* const kLoadFailure = "Error: Fail to load Zarvel DB driver ";

void* lookUpSymbol(void* library, const char* name) {
    return dlsym(library, name);
}

}  // namespace

void* driverMemAlloc(int size) {
    // A negative size gives null; a size of 0 is raised to 1, so malloc is never asked for zero
    // bytes.
    return size < 0 ? nullptr
                    : std::malloc(static_cast<size_t>(size) > 0 ? static_cast<size_t>(size) : 1);
}

void driverMemDealloc(void* buffer) {
    std::free(buffer);
}

int loadDbDriver(const char* path, DbDriverTable& table, int& multiConnection) {
    // Every entry is reset first, so a failed resolve leaves no pointer from an earlier use of the
    // table.
    table = DbDriverTable();
    table.library = dlopen(path, RTLD_LAZY);
    if (table.library == nullptr) {
        const char* why = dlerror();
        // dlerror can return null, which would break the string build, so empty text is used then.
        std::string text = std::string(kLoadFailure) + path + ". " + (why != nullptr ? why : "");
        add_module_log(3, "ZarvelDB", text.c_str());
        syslog(LOG_WARNING, "%s", text.c_str());
        return 0;
    }
    if (!resolveDriverEntries(table, lookUpSymbol))
        return 0;
    // Onload gets the allocator pair before any other driver call; a negative result fails the
    // load, and 0 or more becomes multiConnection.
    int result = table.Onload(driverMemAlloc, driverMemDealloc);
    if (result < 0)
        return 0;
    multiConnection = result;
    return 1;
}

int findOrLoadDbDriver(const char* path, DbDriverTable*& table, int& multiConnection) {
    auto& cache = driverCache();
    auto found = cache.find(path);
    if (found != cache.end()) {
        table = found->second.table.get();
        multiConnection = found->second.multiConnection;
        return 1;
    }
    // The table lives on the heap, so the pointer handed out does not depend on where the map
    // entry sits.
    auto loaded = std::make_unique<DbDriverTable>();
    int flag = 0;
    if (!loadDbDriver(path, *loaded, flag)) {
        // A library that opened but failed resolution or Onload is closed again, and the next use
        // of the path reopens it.
        if (loaded->library != nullptr)
            dlclose(loaded->library);
        add_module_log(3, "ZarvelDB", (std::string(kLoadFailure) + path).c_str());
        return 0;
    }
    table = loaded.get();
    multiConnection = flag;
    CachedDriver entry;
    entry.table = std::move(loaded);
    entry.multiConnection = flag;
    cache.emplace(path, std::move(entry));
    return 1;
}

int getDbDriver(const char* path, DbDriverTable*& table, int& multiConnection) {
    if (path == nullptr)
        return 0;
    // The mutex is held across the whole load, so two threads asking for a new path load it only
    // once.
    std::lock_guard<ProcessMutex> hold(driverCacheMutex);
    return findOrLoadDbDriver(path, table, multiConnection);
}

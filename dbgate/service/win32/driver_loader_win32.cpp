// The driver loader of the Windows gateway service: LoadLibraryA and
// GetProcAddress under the loader mutex, every driver kept for the life of
// the process, keyed by its path (compared byte for byte).
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "dbgate/service/gate_service.h"
#include "dbgate/service/win32/gate_win32.h"
#include "server/data/driver_entries.h"
#include "server/data/driver_loader.h"

namespace {

// Owns one loaded driver's entry table. The unique_ptr keeps the table at a fixed address, so
// pointers handed out by findOrLoadDbDriver stay valid while the entry stays in the map, and
// nothing in this file erases entries.
struct CachedDriver {
    std::unique_ptr<DbDriverTable> table;
    // The non-negative value the driver's Onload returned.
    int multiConnection = 0;
};

// Guarded by gateLoaderMutex.
std::map<std::string, CachedDriver> loadedDrivers;

// Adapts GetProcAddress to the untyped lookup that resolveDriverEntries takes; a missing export
// gives null.
void* lookUpExport(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace

// Negative sizes fail, and a size of zero asks malloc for one byte, so a zero-size request still
// gets a real block.
void* driverMemAlloc(int size) {
    return size < 0 ? nullptr : std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
}

void driverMemDealloc(void* buffer) {
    std::free(buffer);
}

int loadDbDriver(const char* path, DbDriverTable& table, int& multiConnection) {
    // The table is reset first, so a failed load leaves no stale entries; on failure the library
    // handle stays set for the caller to free.
    table = DbDriverTable();
    table.library = LoadLibraryA(path);
    if (table.library == nullptr || !resolveDriverEntries(table, lookUpExport))
        return 0;
    // Onload receives this process's allocator pair. A negative answer refuses the driver; 0 or
    // more becomes multiConnection.
    int result = table.Onload(driverMemAlloc, driverMemDealloc);
    if (result < 0)
        return 0;
    multiConnection = result;
    return 1;
}

// Must run with gateLoaderMutex held, as getDbDriver ensures. A cached path returns at once
// without touching the library again.
int findOrLoadDbDriver(const char* path, DbDriverTable*& table, int& multiConnection) {
    auto found = loadedDrivers.find(path);
    if (found != loadedDrivers.end()) {
        table = found->second.table.get();
        multiConnection = found->second.multiConnection;
        return 1;
    }
    auto loaded = std::make_unique<DbDriverTable>();
    int flag = 0;
    if (!loadDbDriver(path, *loaded, flag)) {
        // LoadLibraryA may have succeeded before entry resolution or Onload failed, so the module
        // is released and nothing is cached; the next request for this path tries again.
        if (loaded->library != nullptr)
            FreeLibrary(static_cast<HMODULE>(loaded->library));
        writeGateLog(kGateLogSource,
                     (std::string("Error: Fail to load Zarvel DB driver ") + path).c_str());
        return 0;
    }
    // The pointer is taken before ownership moves into the map; the heap table itself does not
    // move.
    table = loaded.get();
    multiConnection = flag;
    CachedDriver entry;
    entry.table = std::move(loaded);
    entry.multiConnection = flag;
    loadedDrivers.emplace(path, std::move(entry));
    return 1;
}

int getDbDriver(const char* path, DbDriverTable*& table, int& multiConnection) {
    if (path == nullptr)
        return 0;
    // A wait that ends neither normally nor by abandonment fails the load.
    DWORD waited = WaitForSingleObject(gateLoaderMutex, INFINITE);
    // WAIT_ABANDONED still grants ownership (the previous owner ended while holding it), so the
    // load goes on and the mutex is released below.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
        return 0;
    int result = findOrLoadDbDriver(path, table, multiConnection);
    ReleaseMutex(gateLoaderMutex);
    return result;
}

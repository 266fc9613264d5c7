#include "server/compiler/script_cache.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <shared_mutex>

#include "server/core/base/local_time.h"
#include "server/compiler/compile_driver.h"
#include "server/compiler/instruction.h"
#include "server/compiler/script_source.h"
#include "server/core/base/file_utils.h"
#include "server/core/settings/compiler_settings.h"

namespace {

// Entries leave only through the idle purge, a reload or clearScriptCache.
// Transparent order: lookups by a C string make no key copy (and so cannot
// run out of memory).
using ScriptMap = std::map<std::string, CachedScript*, std::less<>>;

// Guards the maps, the failed-script set and the check flags of every entry
// (see script_cache.h for who holds it shared and who exclusively).
std::shared_mutex scriptCacheLock;
using SharedHold = std::shared_lock<std::shared_mutex>;
using ExclusiveHold = std::lock_guard<std::shared_mutex>;

// All guarded by scriptCacheLock.
ScriptMap compiledScripts;  // compiled without hash mode
ScriptMap hashModeScripts;  // compiled in hash mode
ScriptMap rawTexts;         // static files
std::set<std::string, std::less<>> failedScripts;

// Seconds an unused entry may stay idle; one more and it is dropped.
constexpr int kIdleSeconds = 3600;

// Runs of applyTimestampCheckSetting, read by the configuration's tests.
std::atomic<int> applyTimestampCheckCount{0};

std::mutex clockMutex;  // guards cacheClock
std::function<void(DateTimeParts&)> cacheClock;
// Whether a test clock is set, read without clockMutex on every hit.
std::atomic<bool> testClockSet{false};

ScriptMap& mapOf(int compiled, int hashMode) {
    if (!compiled) {
        return rawTexts;
    }
    return hashMode ? hashModeScripts : compiledScripts;
}

void toDateTimeParts(const struct tm& fields, DateTimeParts& out) {
    out = dateTimePartsOf(fields);
}

void markUnknown(DateTimeParts& time) {
    time = DateTimeParts();
    time.month = -1;
}

// A script file's status, taken at most once per lookup: the change check,
// the load that follows it and the stamp of the new entry all use the one
// status call.
struct PathStatus {
    bool taken = false;
    bool found = false;  // the call succeeded
    struct stat info;
};

// The path's status, taken on first use; null when it cannot be had.
const struct stat* statusOf(const char* path, PathStatus& status) {
    if (!status.taken) {
        status.found = stat(path, &status.info) == 0;
        status.taken = true;
    }
    return status.found ? &status.info : nullptr;
}

// Records the file's status at load in the entry: its time as local time
// and as the raw stamp, and its size.
void stampEntry(const struct stat* status, CachedScript& entry) {
    if (status == nullptr) {
        markUnknown(entry.modTime);
        entry.modSeconds = 0;
        entry.modNanoseconds = 0;
        entry.modSize = -1;
        return;
    }
    struct tm fields;
    time_t when = status->st_mtime;
    toLocalTime(&when, &fields);
    toDateTimeParts(fields, entry.modTime);
    entry.modSeconds = static_cast<long long>(status->st_mtim.tv_sec);
    entry.modNanoseconds = status->st_mtim.tv_nsec;
    entry.modSize = static_cast<long long>(status->st_size);
}

// One status call: the time to the second and below, and the size, against
// those at load (a page saved twice within one second is still a new page).
bool fileChanged(const CachedScript& entry, PathStatus& status) {
    const struct stat* info = statusOf(entry.path.c_str(), status);
    if (info == nullptr) {
        return false;  // cannot be examined: keep what we have
    }
    return entry.modTime.month == -1 ||
           static_cast<long long>(info->st_mtim.tv_sec) != entry.modSeconds ||
           info->st_mtim.tv_nsec != entry.modNanoseconds ||
           static_cast<long long>(info->st_size) != entry.modSize;
}

void stampAccess(CachedScript& entry) {
    entry.lastAccess.store(localSecondsNow(), std::memory_order_relaxed);
}

// Reads the raw text of a static file into the entry.
int loadRawText(CompileStatus& status, const char* path, CachedScript& entry) {
    struct stat info;
    FILE* file = openRegularFile(path, info);
    if (file == nullptr) {
        noteOpenFailure(status, errno);
        return 0;
    }
    off_t size = info.st_size;
    if (size < 0 || size >= INT_MAX) {
        closeFile(file);
        return 0;
    }
    entry.text = new (std::nothrow) char[static_cast<size_t>(size) + 1];
    if (entry.text == nullptr) {
        closeFile(file);
        return 0;
    }
    entry.textSize = static_cast<int>(size) + 1;
    // Unbuffered: one read straight into the text, and no status call of
    // the stream's own to size a buffer.
    std::setvbuf(file, nullptr, _IONBF, 0);
    size_t got = fileRead(entry.text, 1, static_cast<size_t>(size), file);
    entry.text[got] = '\0';
    closeFile(file);
    return 1;
}

// A new entry for the path, compiled or read, and stored.
int loadScript(CompileStatus& status, int compiled, const char* path, CachedScript*& out,
               int hashMode, PathStatus& pathStatus) {
    CachedScript* entry = new (std::nothrow) CachedScript;
    if (entry == nullptr) {
        return 0;
    }
    try {
        entry->isCompiled = compiled;
        entry->path = path;
        // The file's status is taken before its text is read: a file saved
        // while it compiles then looks changed at the next lookup and is
        // compiled again. Taken after, the old text would carry the new
        // stamp and be served until the next edit.
        stampEntry(statusOf(path, pathStatus), *entry);
        int loaded = compiled ? compileScriptFile(status, path, *entry, hashMode)
                              : loadRawText(status, path, *entry);
        if (!loaded) {
            delete entry;
            return 0;
        }
        entry->checkTimestamp = compilerSettings.CheckScriptTimestampForPurge != 0;
        entry->recheckOnce = false;
        stampAccess(*entry);
        CachedScript*& slot = mapOf(compiled, hashMode)[entry->path];
        // Callers store only after a miss, so the slot is empty; an entry
        // still in use would rather be left alone than freed under a holder.
        if (slot != nullptr && slot->useCount == 0) {
            delete slot;
        }
        slot = entry;
    } catch (const std::bad_alloc&) {
        delete entry;
        return 0;
    }
    out = entry;
    return 1;
}

// What a lookup under the shared lock found.
enum class SharedLookup {
    kHit,        // the entry, with the use counted when asked for
    kMiss,       // no entry: a load is needed
    kExclusive,  // a reload or a purge's comparison is due: look again exclusively
};

// The lookup of findCachedScript for the shared lock: it may compare the file
// time (a status call, which changes nothing), but a reload and the clearing
// of recheckOnce are left to the exclusive lookup.
SharedLookup findShared(int compiled, const char* path, int hashMode, bool countUse,
                        CachedScript*& out, PathStatus& pathStatus) {
    ScriptMap& map = mapOf(compiled, hashMode);
    auto found = map.find(path);
    if (found == map.end()) {
        return SharedLookup::kMiss;
    }
    CachedScript* entry = found->second;
    if (entry->useCount.load() == 0) {
        if (entry->recheckOnce || (entry->checkTimestamp && fileChanged(*entry, pathStatus))) {
            return SharedLookup::kExclusive;
        }
    }
    if (countUse) {
        ++entry->useCount;
    }
    stampAccess(*entry);
    out = entry;
    return SharedLookup::kHit;
}

// A fresh copy of a raw text entry's text.
int copyRawText(const CachedScript& entry, char*& out, int& size) {
    out = new (std::nothrow) char[static_cast<size_t>(entry.textSize)];
    if (out == nullptr) {
        return 0;
    }
    std::memcpy(out, entry.text, static_cast<size_t>(entry.textSize));
    size = entry.textSize - 1;
    return 1;
}

// Whether a load of the path would find no file: the loaders read regular
// files only. Asked without the lock, before a load would take it.
bool missingFile(const char* path, PathStatus& pathStatus) {
    const struct stat* info = statusOf(path, pathStatus);
    return info == nullptr || !S_ISREG(info->st_mode);
}

// What findCachedScript found.
enum class CachedLookup {
    kFound,         // the entry, reloaded when its file had changed
    kAbsent,        // no entry: a load is needed
    kReloadFailed,  // the file changed and its load failed: status says why
};

// The entry of the path, reloaded first when its file changed while nobody
// used it. A failed reload leaves the path uncached.
CachedLookup findCachedScript(CompileStatus& status, int compiled, const char* path,
                              CachedScript*& out, int hashMode, PathStatus& pathStatus) {
    ScriptMap& map = mapOf(compiled, hashMode);
    auto found = map.find(path);
    if (found == map.end()) {
        return CachedLookup::kAbsent;
    }
    CachedScript* entry = found->second;
    if (entry->useCount == 0 && (entry->checkTimestamp || entry->recheckOnce)) {
        entry->recheckOnce = false;
        if (fileChanged(*entry, pathStatus)) {
            map.erase(found);
            delete entry;
            return loadScript(status, compiled, path, out, hashMode, pathStatus)
                       ? CachedLookup::kFound
                       : CachedLookup::kReloadFailed;
        }
    }
    stampAccess(*entry);
    out = entry;
    return CachedLookup::kFound;
}

int acquireCompiledScriptUnlocked(CompileStatus& status, int useFailedSet, const char* path,
                                  CachedScript*& out, int hashMode, PathStatus& pathStatus) {
    CachedLookup found = findCachedScript(status, 1, path, out, hashMode, pathStatus);
    if (found == CachedLookup::kFound) {
        ++out->useCount;
        return 1;
    }
    bool rememberFailure = useFailedSet && compilerSettings.CheckScriptTimestampForPurge == 0;
    // A reload that failed was this request's load: a second compile would
    // log the error again and leave the first listing where nobody removes it.
    if (found == CachedLookup::kAbsent) {
        if (rememberFailure && failedScripts.count(path) != 0) {
            return 0;
        }
        if (loadScript(status, 1, path, out, hashMode, pathStatus)) {
            ++out->useCount;
            return 1;
        }
    }
    if (rememberFailure && status.openError == 0) {
        try {
            failedScripts.insert(path);
        } catch (const std::bad_alloc&) {
            // Not remembered: the next request tries again, which is safe.
        }
    }
    return 0;
}

void purgeIdleEntries(ScriptMap& map, long long now) {
    for (auto it = map.begin(); it != map.end();) {
        CachedScript* entry = it->second;
        if (entry->useCount.load() == 0 && now - entry->lastAccess.load() > kIdleSeconds) {
            it = map.erase(it);
            delete entry;
        } else {
            ++it;
        }
    }
}

void freeAll(ScriptMap& map) {
    for (auto& item : map) {
        delete item.second;
    }
    map.clear();
}

}  // namespace

void noteOpenFailure(CompileStatus& status, int error) {
    if (error == EMFILE || error == ENFILE || error == ENOMEM)
        status.openError = error;
    else
        status.notFound = 1;
}

CachedScript::~CachedScript() {
    freeInstructionList(code);
    freeInstructionList(subs);
    delete[] text;
}

int acquireCompiledScript(CompileStatus& status, int useFailedSet, const char* path,
                          CachedScript*& out, int hashMode) {
    out = nullptr;
    if (path == nullptr) {
        status.notFound = 1;
        return 0;
    }
    hashMode = hashMode ? 1 : 0;
    const bool rememberFailure = useFailedSet && compilerSettings.CheckScriptTimestampForPurge == 0;
    SharedLookup found;
    PathStatus pathStatus;
    {
        SharedHold hold(scriptCacheLock);
        found = findShared(1, path, hashMode, true, out, pathStatus);
        if (found == SharedLookup::kHit) {
            return 1;
        }
        if (found == SharedLookup::kMiss && rememberFailure && failedScripts.count(path) != 0) {
            return 0;
        }
    }
    try {
        // A missing file is not worth the exclusive lock: every page asks
        // for the global scripts, which mostly do not exist.
        if (found == SharedLookup::kMiss && missingFile(path, pathStatus)) {
            status.notFound = 1;
            if (rememberFailure) {
                ExclusiveHold hold(scriptCacheLock);
                failedScripts.insert(path);
            }
            return 0;
        }
        ExclusiveHold hold(scriptCacheLock);
        return acquireCompiledScriptUnlocked(status, useFailedSet, path, out, hashMode, pathStatus);
    } catch (const std::bad_alloc&) {
        out = nullptr;  // every step leaves the maps whole when it throws
        return 0;
    }
}

// Neither takes the lock: the caller holds a use, so the entry cannot be
// freed under it, and whoever decides to free or replace an entry reads the
// count under the exclusive lock, where no use can be added.
void retainCompiledScript(CachedScript* entry) {
    if (entry == nullptr) {
        return;
    }
    ++entry->useCount;
}

void releaseCompiledScript(CachedScript* entry) {
    if (entry == nullptr) {
        return;
    }
    --entry->useCount;
}

int copyScriptFileText(CompileStatus& status, const char* path, char*& out, int& size,
                       int /*hashMode*/) {
    out = nullptr;
    size = 0;
    if (path == nullptr) {
        status.notFound = 1;
        return 0;
    }
    CachedScript* entry = nullptr;
    SharedLookup found;
    PathStatus pathStatus;
    {
        SharedHold hold(scriptCacheLock);
        found = findShared(0, path, 0, false, entry, pathStatus);
        if (found == SharedLookup::kHit) {
            return copyRawText(*entry, out, size);
        }
    }
    if (found == SharedLookup::kMiss && missingFile(path, pathStatus)) {
        status.notFound = 1;
        return 0;
    }
    ExclusiveHold hold(scriptCacheLock);
    try {
        CachedLookup cached = findCachedScript(status, 0, path, entry, 0, pathStatus);
        if (cached == CachedLookup::kReloadFailed ||
            (cached == CachedLookup::kAbsent && !loadScript(status, 0, path, entry, 0, pathStatus))) {
            return 0;
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return copyRawText(*entry, out, size);
}

int isFailedScript(const char* path) {
    SharedHold hold(scriptCacheLock);
    return path != nullptr && failedScripts.count(path) != 0;
}

void purgeScriptCache() {
    ExclusiveHold hold(scriptCacheLock);
    for (ScriptMap* map : {&compiledScripts, &hashModeScripts, &rawTexts}) {
        for (auto& item : *map) {
            item.second->recheckOnce = true;
        }
    }
    failedScripts.clear();
}

void applyTimestampCheckSetting() {
    ++applyTimestampCheckCount;
    ExclusiveHold hold(scriptCacheLock);
    bool check = compilerSettings.CheckScriptTimestampForPurge != 0;
    for (ScriptMap* map : {&compiledScripts, &hashModeScripts, &rawTexts}) {
        for (auto& item : *map) {
            item.second->checkTimestamp = check;
        }
    }
    if (!check) {
        failedScripts.clear();
    }
}

int applyTimestampCheckSettingCount() {
    return applyTimestampCheckCount;
}

void purgeIdleScripts() {
    ExclusiveHold hold(scriptCacheLock);
    long long now = localSecondsNow();
    purgeIdleEntries(compiledScripts, now);
    purgeIdleEntries(hashModeScripts, now);
    purgeIdleEntries(rawTexts, now);
}

void clearScriptCache() {
    ExclusiveHold hold(scriptCacheLock);
    freeAll(compiledScripts);
    freeAll(hashModeScripts);
    freeAll(rawTexts);
    failedScripts.clear();
}

int cachedScriptCount() {
    SharedHold hold(scriptCacheLock);
    return static_cast<int>(compiledScripts.size() + hashModeScripts.size() + rawTexts.size());
}

void getLocalTimeFields(DateTimeParts& out) {
    {
        std::lock_guard<std::mutex> hold(clockMutex);
        if (cacheClock) {
            cacheClock(out);
            return;
        }
    }
    struct tm fields;
    getLocalTimeNow(&fields);
    toDateTimeParts(fields, out);
}

void setScriptCacheClock(std::function<void(DateTimeParts&)> clock) {
    std::lock_guard<std::mutex> hold(clockMutex);
    cacheClock = std::move(clock);
    testClockSet = static_cast<bool>(cacheClock);
}

long long localSeconds(const DateTimeParts& time) {
    return static_cast<long long>(daysSinceYear0(time.year, time.month, time.day)) * 86400 +
           time.hour * 3600LL + time.minute * 60LL + time.second;
}

long long localSecondsNow() {
    if (testClockSet) {
        DateTimeParts now;
        getLocalTimeFields(now);
        return localSeconds(now);
    }
    // Local time changes its offset at most once a second: each thread turns
    // the clock into local time once per second, not on every hit (the
    // conversion takes the C library's time-zone lock).
    thread_local time_t convertedSecond = -1;
    thread_local long long converted = 0;
    time_t now = time(nullptr);
    if (now != convertedSecond) {
        struct tm fields;
        toLocalTime(&now, &fields);
        DateTimeParts parts;
        toDateTimeParts(fields, parts);
        converted = localSeconds(parts);
        convertedSecond = now;
    }
    return converted;
}

int getFileModTime(const char* path, DateTimeParts& out) {
    struct stat info;
    if (path == nullptr || stat(path, &info) != 0) {
        return 0;
    }
    struct tm fields;
    time_t when = info.st_mtime;
    toLocalTime(&when, &fields);
    toDateTimeParts(fields, out);
    return 1;
}

int secondsBetweenTimes(const DateTimeParts& a, const DateTimeParts& b) {
    if (a.month == -1 || b.month == -1) {
        return 0;
    }
    return secondsBetween(a, b);
}

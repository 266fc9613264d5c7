#include "server/compiler/script_cache.h"

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include "server/builtins/local_time.h"
#include "server/compiler/compile_driver.h"
#include "server/compiler/instruction.h"
#include "server/compiler/script_source.h"
#include "server/core/file_utils.h"
#include "server/core/process_locks.h"
#include "server/core/server_config.h"

namespace {

// Entries leave only through the idle purge, a reload or clearScriptCache.
// Transparent order: lookups by a C string make no key copy (and so cannot
// run out of memory).
using ScriptMap = std::map<std::string, CachedScript*, std::less<>>;

// All guarded by scriptCacheMutex.
ScriptMap compiledScripts;   // compiled without hash mode
ScriptMap hashModeScripts;   // compiled in hash mode
ScriptMap rawTexts;          // static files
std::set<std::string, std::less<>> failedScripts;

// Seconds an unused entry may stay idle; one more and it is dropped.
constexpr int kIdleSeconds = 3600;

// Runs of applyTimestampCheckSetting, read by the configuration's tests.
std::atomic<int> applyTimestampCheckCount{0};

std::mutex clockMutex;  // guards cacheClock
std::function<void(DateTimeParts&)> cacheClock;

ScriptMap& mapOf(int compiled, int hashMode) {
    if (!compiled) {
        return rawTexts;
    }
    return hashMode ? hashModeScripts : compiledScripts;
}

void toDateTimeParts(const struct tm& fields, DateTimeParts& out) {
    out.year = fields.tm_year + 1900;
    out.month = fields.tm_mon + 1;
    out.day = fields.tm_mday;
    out.hour = fields.tm_hour;
    out.minute = fields.tm_min;
    out.second = fields.tm_sec;
}

void markUnknown(DateTimeParts& time) {
    time = DateTimeParts();
    time.month = -1;
}

// The sub-second part of the file's modification time and its size.
bool readFileStamp(const char* path, long& nanoseconds, long long& size) {
    struct stat info;
    if (stat(path, &info) != 0) {
        return false;
    }
    nanoseconds = info.st_mtim.tv_nsec;
    size = static_cast<long long>(info.st_size);
    return true;
}

bool fileChanged(const CachedScript& entry) {
    DateTimeParts now;
    if (!getFileModTime(entry.path.c_str(), now)) {
        return false;  // cannot be examined: keep what we have
    }
    if (entry.modTime.month == -1 || secondsBetweenTimes(entry.modTime, now) != 0) {
        return true;
    }
    // Same second: a page saved twice within it is still a new page.
    long nanoseconds = 0;
    long long size = 0;
    if (!readFileStamp(entry.path.c_str(), nanoseconds, size)) {
        return false;
    }
    return nanoseconds != entry.modNanoseconds || size != entry.modSize;
}

// Reads the raw text of a static file into the entry.
int loadRawText(CompileStatus& status, const char* path, CachedScript& entry) {
    FILE* file = isRegularFile(path) ? openFile(path, "r") : nullptr;
    if (file == nullptr) {
        status.notFound = 1;
        return 0;
    }
    long size = getFileSizeByPath(path);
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
    size_t got = fileRead(entry.text, 1, static_cast<size_t>(size), file);
    entry.text[got] = '\0';
    closeFile(file);
    return 1;
}

// A new entry for the path, compiled or read, and stored.
int loadScript(CompileStatus& status, int compiled, const char* path, CachedScript*& out,
               int hashMode) {
    CachedScript* entry = new (std::nothrow) CachedScript;
    if (entry == nullptr) {
        return 0;
    }
    try {
        entry->isCompiled = compiled;
        entry->path = path;
        int loaded = compiled ? compileScriptFile(status, path, *entry, hashMode)
                              : loadRawText(status, path, *entry);
        if (!loaded) {
            delete entry;
            return 0;
        }
        entry->checkTimestamp = serverConfig.CheckScriptTimestampForPurge != 0;
        entry->recheckOnce = false;
        if (!getFileModTime(path, entry->modTime)) {
            markUnknown(entry->modTime);
        }
        if (!readFileStamp(path, entry->modNanoseconds, entry->modSize)) {
            entry->modNanoseconds = 0;
            entry->modSize = -1;
        }
        getLocalTimeFields(entry->lastAccess);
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

// The entry of the path, reloaded first when its file changed while nobody
// used it.
int findCachedScript(CompileStatus& status, int compiled, const char* path, CachedScript*& out,
                     int hashMode) {
    ScriptMap& map = mapOf(compiled, hashMode);
    auto found = map.find(path);
    if (found == map.end()) {
        return 0;
    }
    CachedScript* entry = found->second;
    if (entry->useCount == 0 && (entry->checkTimestamp || entry->recheckOnce)) {
        entry->recheckOnce = false;
        if (fileChanged(*entry)) {
            map.erase(found);
            delete entry;
            return loadScript(status, compiled, path, out, hashMode);
        }
    }
    getLocalTimeFields(entry->lastAccess);
    out = entry;
    return 1;
}

int acquireCompiledScriptUnlocked(CompileStatus& status, int useFailedSet, const char* path,
                                  CachedScript*& out, int hashMode) {
    if (findCachedScript(status, 1, path, out, hashMode)) {
        ++out->useCount;
        return 1;
    }
    bool rememberFailure = useFailedSet && serverConfig.CheckScriptTimestampForPurge == 0;
    if (rememberFailure && failedScripts.count(path) != 0) {
        return 0;
    }
    if (loadScript(status, 1, path, out, hashMode)) {
        ++out->useCount;
        return 1;
    }
    if (rememberFailure) {
        try {
            failedScripts.insert(path);
        } catch (const std::bad_alloc&) {
            // Not remembered: the next request tries again, which is safe.
        }
    }
    return 0;
}

void purgeIdleEntries(ScriptMap& map, const DateTimeParts& now) {
    for (auto it = map.begin(); it != map.end();) {
        CachedScript* entry = it->second;
        if (entry->useCount == 0 && secondsBetweenTimes(entry->lastAccess, now) > kIdleSeconds) {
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
    std::lock_guard<ProcessMutex> hold(scriptCacheMutex);
    try {
        return acquireCompiledScriptUnlocked(status, useFailedSet, path, out, hashMode ? 1 : 0);
    } catch (const std::bad_alloc&) {
        out = nullptr;  // every step leaves the maps whole when it throws
        return 0;
    }
}

void retainCompiledScript(CachedScript* entry) {
    if (entry == nullptr) {
        return;
    }
    std::lock_guard<ProcessMutex> hold(scriptCacheMutex);
    ++entry->useCount;
}

void releaseCompiledScript(CachedScript* entry) {
    if (entry == nullptr) {
        return;
    }
    std::lock_guard<ProcessMutex> hold(scriptCacheMutex);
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
    std::lock_guard<ProcessMutex> hold(scriptCacheMutex);
    CachedScript* entry = nullptr;
    try {
        if (!findCachedScript(status, 0, path, entry, 0) &&
            !loadScript(status, 0, path, entry, 0)) {
            return 0;
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    out = new (std::nothrow) char[static_cast<size_t>(entry->textSize)];
    if (out == nullptr) {
        return 0;
    }
    std::memcpy(out, entry->text, static_cast<size_t>(entry->textSize));
    size = entry->textSize - 1;
    return 1;
}

int isFailedScript(const char* path) {
    std::lock_guard<ProcessMutex> hold(scriptCacheMutex);
    return path != nullptr && failedScripts.count(path) != 0;
}

void purgeScriptCache() {
    std::lock_guard<ProcessMutex> hold(scriptCacheMutex);
    for (ScriptMap* map : {&compiledScripts, &hashModeScripts, &rawTexts}) {
        for (auto& item : *map) {
            item.second->recheckOnce = true;
        }
    }
    failedScripts.clear();
}

void applyTimestampCheckSetting() {
    ++applyTimestampCheckCount;
    std::lock_guard<ProcessMutex> hold(scriptCacheMutex);
    bool check = serverConfig.CheckScriptTimestampForPurge != 0;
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
    std::lock_guard<ProcessMutex> hold(scriptCacheMutex);
    DateTimeParts now;
    getLocalTimeFields(now);
    purgeIdleEntries(compiledScripts, now);
    purgeIdleEntries(hashModeScripts, now);
    purgeIdleEntries(rawTexts, now);
}

void clearScriptCache() {
    std::lock_guard<ProcessMutex> hold(scriptCacheMutex);
    freeAll(compiledScripts);
    freeAll(hashModeScripts);
    freeAll(rawTexts);
    failedScripts.clear();
}

int cachedScriptCount() {
    std::lock_guard<ProcessMutex> hold(scriptCacheMutex);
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

// The script cache: every script is compiled once and then shared by all
// requests that run it; static files are kept as raw text the same way.
//
// Entries are keyed by the exact path (compared with letter case) and by
// kind: compiled scripts without hash mode, compiled scripts in hash mode and
// raw texts each have a map of their own, so a file fetched both as a static
// file and as a script never yields an entry of the other kind.
//
// Every request looks its page up here (and the global scripts, and every
// included file), so the lookup must not make the workers wait for each
// other: a lookup that finds its entry, with no reload due, holds the cache
// lock shared, and counts its use and stamps the time with atomics. Loading,
// compiling, reloading and the purges hold it exclusively, so requests that
// need a script not yet compiled wait while one compiles; a file that does
// not exist is found missing without taking the lock at all. An entry is
// freed or replaced only under the exclusive lock and only while nobody uses
// it; its instruction lists are read without the lock by its holders.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "server/core/base/html_escape.h"
#include "server/core/calendar.h"

struct Instruction;

struct CachedScript {
    // Local time of the last load or hit, counted in seconds (localSeconds).
    std::atomic<long long> lastAccess{0};
    bool checkTimestamp = false;   // compare the file time at every unused lookup
    bool recheckOnce = false;      // compare it at the next unused lookup (purge)
    int headerStatementCount = 0;  // statements that may write HTTP headers
    std::atomic<int> useCount{0};  // holders using the entry now
    int isCompiled = 0;            // 1: code and subs are lists; 0: code is raw text
    int isSoapService = 0;         // has kelSoapResponse or kelSoapDecode
    int textSize = 0;              // raw text size including its NUL
    std::string path;              // the key
    DateTimeParts modTime;         // file time at load; month -1 when unknown
    // The file's status at load, compared with its status now to tell a
    // changed file: the time in seconds and below (a file rewritten within
    // the same second differs there) and the size (-1: unknown).
    long long modSeconds = 0;
    long modNanoseconds = 0;
    long long modSize = -1;
    Instruction* code = nullptr;  // main list (compiled)
    char* text = nullptr;         // raw text (not compiled)
    Instruction* subs = nullptr;  // OP_SUB definitions (compiled)

    CachedScript() = default;
    CachedScript(const CachedScript&) = delete;
    CachedScript& operator=(const CachedScript&) = delete;
    // Frees the lists or the text.
    ~CachedScript();
};

// Result of a load or compile, filled only on failure.
struct CompileStatus {
    // In: the charset of the page that will show a listing (the escapes of
    // its source lines follow it). The listing is made for the request that
    // asked for the compile and removed once shown, never kept for another.
    HtmlCharset listingCharset = HtmlCharset::Latin1;
    int notFound = 0;            // the file is missing, or no regular file
    // The file is there but could not be opened for want of descriptors or
    // memory (EMFILE, ENFILE, ENOMEM): a passing shortage, not a missing
    // page. notFound stays 0, and the failure is not remembered.
    int openError = 0;
    std::string errorFile;       // the error listing, empty when none was written;
                                 // the caller shows and removes it
    bool isSoapService = false;  // the failed script answers SOAP requests
};

// Records why the file of a load could not be opened (`error`: errno after
// the failed open): a shortage of descriptors or memory in openError, else
// notFound.
void noteOpenFailure(CompileStatus& status, int error);

// The compiled script at `path` (hash mode 1 or 0) with one use counted for
// the caller, who gives it back with releaseCompiledScript. 0 with `status`
// filled as far as known. With useFailedSet and CheckScriptTimestampForPurge
// 0, a path whose last load failed is not tried again (and status stays
// empty) until a purge or a change of that setting.
int acquireCompiledScript(CompileStatus& status, int useFailedSet, const char* path,
                          CachedScript*& out, int hashMode);
void retainCompiledScript(CachedScript* entry);
void releaseCompiledScript(CachedScript* entry);

// A fresh copy of the raw text of `path` (textSize bytes with the NUL; the
// caller deletes it with delete[]), from the raw-text map. Its length (above
// 0 for a file with text) in `size`. 1, or 0 with status.notFound when the
// file cannot be opened. `hashMode` is accepted for the callers' sake; raw
// texts do not depend on it.
int copyScriptFileText(CompileStatus& status, const char* path, char*& out, int& size,
                       int hashMode = 0);

// Whether the path is in the failed-script set.
int isFailedScript(const char* path);

// Marks every entry for one file-time comparison at its next unused lookup
// and empties the failed-script set (the kelControl purge).
void purgeScriptCache();

// Copies the current CheckScriptTimestampForPurge into every entry; a 0
// empties the failed-script set. The configuration load calls it when the
// setting changed at a reload. Takes the cache lock, and a compile under
// that lock takes configMutex for the "/temp" folder: the caller must not
// hold configMutex.
void applyTimestampCheckSetting();
// How many times it ran, for the configuration's tests.
int applyTimestampCheckSettingCount();

// Drops every unused entry idle for more than 3600 seconds (the cleanup
// thread calls it once per cycle).
void purgeIdleScripts();

// Frees every entry, used or not: at the process's end and between tests.
// Holders must have released theirs.
void clearScriptCache();

// How many entries the maps hold (compiled, hash-mode and raw texts), for
// diagnostics and tests.
int cachedScriptCount();

// Time helpers. getLocalTimeFields reads the cache clock, local time now
// unless a test has set another clock.
void getLocalTimeFields(DateTimeParts& out);
// A local time as a count of seconds (the difference of two is their
// secondsBetween), and the cache clock's time now in that count.
long long localSeconds(const DateTimeParts& time);
long long localSecondsNow();
int getFileModTime(const char* path, DateTimeParts& out);
// secondsBetween(a, b), or 0 when the month of either is -1.
int secondsBetweenTimes(const DateTimeParts& a, const DateTimeParts& b);

// Replaces the clock of getLocalTimeFields (tests); an empty function
// restores the system clock.
void setScriptCacheClock(std::function<void(DateTimeParts&)> clock);

// The script cache: one compile per script shared by every holder, reloads
// only of unused entries whose file changed, exact-path keys per kind, the
// failed-script set, and the idle purge on an injected clock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "server/compiler/compile_dump.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/none.h"
#include "server/compiler/opcodes/output_expr.h"
#include "server/compiler/script_cache.h"
#include "server/core/calendar.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/compiler_settings.h"
#include "tests/support/script_encoder.h"

// Allocation failure on demand: while armed, the n-th throwing operator new
// of the test's thread throws std::bad_alloc. (The nothrow forms are not
// failed: code using them reports memory by its results.) The
// replaced operators pair malloc with free themselves, which the compiler's
// new/delete pairing check cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local long allocationCountdown = 0;  // 0: not armed

bool allocationFails() {
    return allocationCountdown > 0 && --allocationCountdown == 0;
}

void* allocate(std::size_t size) {
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}
}  // namespace

void* operator new(std::size_t size) {
    if (allocationFails()) {
        throw std::bad_alloc();
    }
    return allocate(size);
}
void* operator new[](std::size_t size) {
    if (allocationFails()) {
        throw std::bad_alloc();
    }
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

using script_encoder::ScratchDir;
using script_encoder::TempFolderSetting;

class ScriptCache : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(createProcessLocks());
        savedCheck_ = compilerSettings.CheckScriptTimestampForPurge;
        compilerSettings.CheckScriptTimestampForPurge = 1;
        clearScriptCache();
        now_.year = 2026;
        now_.month = 3;
        now_.day = 1;
        now_.hour = 12;
        setScriptCacheClock([this](DateTimeParts& out) { out = now_; });
    }

    void TearDown() override {
        clearScriptCache();
        setScriptCacheClock(nullptr);
        compilerSettings.CheckScriptTimestampForPurge = savedCheck_;
    }

    // Writes the file with a modification time `second` seconds after a
    // fixed past moment, so that every edit is seen without waiting.
    std::string writeScript(const std::string& name, const std::string& text, int second = 0,
                            long nanoseconds = 0) {
        std::string path = dir_.write(name, text);
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = kBaseTime + second;
        times[0].tv_nsec = times[1].tv_nsec = nanoseconds;
        EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    }

    // The text of the single OP_TEXT a plain page compiles to.
    static std::string pageText(const CachedScript* entry) {
        if (entry == nullptr || entry->code == nullptr || entry->code->text == nullptr) {
            return "<none>";
        }
        return entry->code->text;
    }

    static constexpr time_t kBaseTime = 1700000000;
    ScratchDir dir_;
    ScratchDir listings_;
    TempFolderSetting temp_{listings_.path()};
    DateTimeParts now_;
    int savedCheck_ = 1;
};

TEST_F(ScriptCache, TwoAcquiresShareOneCompile) {
    std::string path = writeScript("a.kls", "hello");
    CompileStatus status;
    CachedScript* first = nullptr;
    CachedScript* second = nullptr;
    ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), first, 0), 1);
    ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), second, 0), 1);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->useCount, 2);
    EXPECT_EQ(first->isCompiled, 1);
    EXPECT_EQ(first->path, path);
    EXPECT_EQ(pageText(first), "hello");
    EXPECT_EQ(cachedScriptCount(), 1);
    releaseCompiledScript(first);
    releaseCompiledScript(second);
    EXPECT_EQ(first->useCount, 0);
    retainCompiledScript(first);
    EXPECT_EQ(first->useCount, 1);
    releaseCompiledScript(first);
}

TEST_F(ScriptCache, ConcurrentAcquiresCompileOnce) {
    std::string path = writeScript("a.kls", "shared");
    constexpr int kThreads = 8;
    std::vector<CachedScript*> got(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&got, &path, i] {
            CompileStatus status;
            acquireCompiledScript(status, 0, path.c_str(), got[static_cast<size_t>(i)], 0);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_NE(got[0], nullptr);
    for (CachedScript* entry : got) {
        EXPECT_EQ(entry, got[0]);
    }
    EXPECT_EQ(got[0]->useCount, kThreads);
    EXPECT_EQ(cachedScriptCount(), 1);
    for (CachedScript* entry : got) {
        releaseCompiledScript(entry);
    }
}

// Edited while unused: the next lookup compiles the new text. Edited while
// held: the holder keeps the old tree; the first unused lookup reloads.
TEST_F(ScriptCache, EditsReloadOnlyUnusedEntries) {
    std::string path = writeScript("a.kls", "v1");
    CompileStatus status;
    CachedScript* entry = nullptr;
    ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), entry, 0), 1);
    releaseCompiledScript(entry);

    writeScript("a.kls", "v2", 10);
    CachedScript* held = nullptr;
    ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), held, 0), 1);
    EXPECT_EQ(pageText(held), "v2");

    writeScript("a.kls", "v3", 20);
    CachedScript* whileHeld = nullptr;
    ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), whileHeld, 0), 1);
    EXPECT_EQ(whileHeld, held) << "an entry in use is never replaced";
    EXPECT_EQ(pageText(held), "v2");
    EXPECT_EQ(held->useCount, 2);
    releaseCompiledScript(whileHeld);
    releaseCompiledScript(held);

    CachedScript* after = nullptr;
    ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), after, 0), 1);
    EXPECT_EQ(pageText(after), "v3");
    EXPECT_EQ(after->useCount, 1);
    releaseCompiledScript(after);
    EXPECT_EQ(cachedScriptCount(), 1);
}

// A page saved twice within one second keeps the second of its file time:
// the rest of the time or the size still tells the new text from the old.
TEST_F(ScriptCache, EditsWithinOneSecondAreSeen) {
    const struct {
        const char* name;
        const char* text;
        long nanoseconds;
        const char* served;
    } steps[] = {
        {"first save", "v1", 100, "v1"},
        {"same length, later in the second", "v2", 200, "v2"},
        {"same time, other length", "v3 longer", 200, "v3 longer"},
        {"nothing changed", "v3 longer", 200, "v3 longer"},
    };
    for (const auto& step : steps) {
        std::string path = writeScript("a.kls", step.text, 5, step.nanoseconds);
        CompileStatus status;
        CachedScript* entry = nullptr;
        ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), entry, 0), 1) << step.name;
        EXPECT_EQ(pageText(entry), step.served) << step.name;
        releaseCompiledScript(entry);
    }
    EXPECT_EQ(cachedScriptCount(), 1);
}

// Lookups of many threads while the file is edited and the cache purged:
// every holder reads a whole tree of one of the versions, and once all are
// given back the next lookup compiles the last version.
TEST_F(ScriptCache, HoldersStayWholeWhileEditsAndPurgesGoOn) {
    std::string path = writeScript("a.kls", "v0");
    constexpr int kThreads = 4;
    constexpr int kVersions = 20;
    std::atomic<bool> done{false};
    std::atomic<int> wrongTexts{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            while (!done) {
                CompileStatus status;
                CachedScript* entry = nullptr;
                if (acquireCompiledScript(status, 0, path.c_str(), entry, 0) != 1) {
                    ++wrongTexts;
                    continue;
                }
                std::string text = pageText(entry);
                if (text.size() < 2 || text[0] != 'v') {
                    ++wrongTexts;
                }
                releaseCompiledScript(entry);
            }
        });
    }
    for (int version = 1; version <= kVersions; ++version) {
        // Written beside the page and renamed over it, as an editor saves:
        // a reader never meets a half-written file.
        std::string next = writeScript("next.kls", "v" + std::to_string(version), version);
        ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
        if (version % 5 == 0) {
            purgeScriptCache();
            purgeIdleScripts();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrongTexts, 0);
    CompileStatus status;
    CachedScript* entry = nullptr;
    ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), entry, 0), 1);
    EXPECT_EQ(pageText(entry), "v" + std::to_string(kVersions));
    EXPECT_EQ(entry->useCount, 1);
    releaseCompiledScript(entry);
    EXPECT_EQ(cachedScriptCount(), 1);
}

// With the check off an edit is not seen until a purge; after it, each
// entry is compared once.
TEST_F(ScriptCache, CheckOffKeepsTheOldTreeUntilPurge) {
    compilerSettings.CheckScriptTimestampForPurge = 0;
    std::string path = writeScript("a.kls", "old");
    CompileStatus status;
    CachedScript* entry = nullptr;
    ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), entry, 0), 1);
    releaseCompiledScript(entry);
    EXPECT_FALSE(entry->checkTimestamp);

    writeScript("a.kls", "new", 5);
    ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), entry, 0), 1);
    EXPECT_EQ(pageText(entry), "old");
    releaseCompiledScript(entry);

    purgeScriptCache();
    ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), entry, 0), 1);
    EXPECT_EQ(pageText(entry), "new");
    releaseCompiledScript(entry);

    writeScript("a.kls", "newer", 9);
    ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), entry, 0), 1);
    EXPECT_EQ(pageText(entry), "new") << "one comparison per purge";
    releaseCompiledScript(entry);
}

// Switching the setting at a reload reaches the entries already cached.
TEST_F(ScriptCache, SettingChangeReachesCachedEntries) {
    std::string path = writeScript("a.kls", "one");
    CompileStatus status;
    CachedScript* entry = nullptr;
    ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), entry, 0), 1);
    releaseCompiledScript(entry);
    EXPECT_TRUE(entry->checkTimestamp);

    compilerSettings.CheckScriptTimestampForPurge = 0;
    applyTimestampCheckSetting();
    EXPECT_FALSE(entry->checkTimestamp);
    writeScript("a.kls", "two", 3);
    ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), entry, 0), 1);
    EXPECT_EQ(pageText(entry), "one");
    releaseCompiledScript(entry);

    compilerSettings.CheckScriptTimestampForPurge = 1;
    applyTimestampCheckSetting();
    ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), entry, 0), 1);
    EXPECT_EQ(pageText(entry), "two");
    releaseCompiledScript(entry);
}

TEST_F(ScriptCache, MissingAndFailingScripts) {
    CompileStatus missing;
    CachedScript* entry = nullptr;
    EXPECT_EQ(acquireCompiledScript(missing, 0, (dir_.path() + "/none.kls").c_str(), entry, 0), 0);
    EXPECT_EQ(missing.notFound, 1);
    EXPECT_TRUE(missing.errorFile.empty());
    EXPECT_EQ(entry, nullptr);

    // Only regular files are scripts: a folder is not an empty page, and a
    // FIFO would make the open wait for a writer.
    std::string folder = dir_.path() + "/folder.kls";
    std::string fifo = dir_.path() + "/fifo.kls";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {folder, fifo}) {
        CompileStatus status;
        EXPECT_EQ(acquireCompiledScript(status, 0, path.c_str(), entry, 0), 0) << path;
        EXPECT_EQ(status.notFound, 1) << path;
        char* raw = nullptr;
        int size = 0;
        CompileStatus rawStatus;
        EXPECT_EQ(copyScriptFileText(rawStatus, path.c_str(), raw, size), 0) << path;
        EXPECT_EQ(rawStatus.notFound, 1) << path;
    }

    std::string bad = writeScript("bad.kls", "text #(#\n<kelSoapResponse>x</kelSoapResponse>\n");
    CompileStatus failed;
    EXPECT_EQ(acquireCompiledScript(failed, 0, bad.c_str(), entry, 1), 0);
    EXPECT_EQ(failed.notFound, 0);
    ASSERT_FALSE(failed.errorFile.empty());
    EXPECT_TRUE(failed.isSoapService);
    struct stat info;
    EXPECT_EQ(stat(failed.errorFile.c_str(), &info), 0) << "the caller shows and removes it";
    removeFile(failed.errorFile.c_str());
    EXPECT_EQ(cachedScriptCount(), 0) << "nothing of a failed compile is cached";
}

// A page whose expression lacks an operand fails to compile: its listing
// names the line, and nothing is cached.
TEST_F(ScriptCache, IncompleteExpressionIsNotCached) {
    std::string page = writeScript("incomplete.kls", "first\n#1 +#\n");
    CompileStatus status;
    CachedScript* entry = nullptr;
    EXPECT_EQ(acquireCompiledScript(status, 0, page.c_str(), entry, 1), 0);
    EXPECT_EQ(entry, nullptr);
    ASSERT_FALSE(status.errorFile.empty());
    std::ifstream listing(status.errorFile.c_str());
    std::string text((std::istreambuf_iterator<char>(listing)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("2: <blink><FONT COLOR=RED>Syntax error with expression #1 +#"),
              std::string::npos)
        << text;
    removeFile(status.errorFile.c_str());
    EXPECT_EQ(cachedScriptCount(), 0);
}

// The failed-script set is used only when asked for and with the check off;
// a purge or a change of the setting empties it.
TEST_F(ScriptCache, FailedScriptSet) {
    std::string bad = writeScript("bad.kls", "</");
    CachedScript* entry = nullptr;
    {
        CompileStatus status;  // check on: every attempt compiles and lists
        EXPECT_EQ(acquireCompiledScript(status, 1, bad.c_str(), entry, 0), 0);
        EXPECT_FALSE(status.errorFile.empty());
        removeFile(status.errorFile.c_str());
        EXPECT_EQ(isFailedScript(bad.c_str()), 0);
    }
    compilerSettings.CheckScriptTimestampForPurge = 0;
    {
        CompileStatus status;  // without the flag nothing is remembered
        EXPECT_EQ(acquireCompiledScript(status, 0, bad.c_str(), entry, 0), 0);
        removeFile(status.errorFile.c_str());
        EXPECT_EQ(isFailedScript(bad.c_str()), 0);
    }
    {
        CompileStatus status;
        EXPECT_EQ(acquireCompiledScript(status, 1, bad.c_str(), entry, 0), 0);
        EXPECT_FALSE(status.errorFile.empty());
        removeFile(status.errorFile.c_str());
        EXPECT_EQ(isFailedScript(bad.c_str()), 1);
    }
    {
        CompileStatus status;  // remembered: no attempt, no listing
        writeScript("bad.kls", "fixed", 4);
        EXPECT_EQ(acquireCompiledScript(status, 1, bad.c_str(), entry, 0), 0);
        EXPECT_TRUE(status.errorFile.empty());
        EXPECT_EQ(status.notFound, 0);
    }
    purgeScriptCache();
    EXPECT_EQ(isFailedScript(bad.c_str()), 0);
    CompileStatus status;
    ASSERT_EQ(acquireCompiledScript(status, 1, bad.c_str(), entry, 0), 1);
    EXPECT_EQ(pageText(entry), "fixed");
    releaseCompiledScript(entry);

    writeScript("other.kls", "</");
    CompileStatus again;
    EXPECT_EQ(acquireCompiledScript(again, 1, (dir_.path() + "/other.kls").c_str(), entry, 0), 0);
    removeFile(again.errorFile.c_str());
    EXPECT_EQ(isFailedScript((dir_.path() + "/other.kls").c_str()), 1);
    applyTimestampCheckSetting();  // setting 0 again: the set is emptied
    EXPECT_EQ(isFailedScript((dir_.path() + "/other.kls").c_str()), 0);
}

// An unused entry idle for 3600 seconds stays; at 3601 it is dropped. An
// entry in use stays however long.
TEST_F(ScriptCache, IdlePurge) {
    std::string idle = writeScript("idle.kls", "idle");
    std::string busy = writeScript("busy.kls", "busy");
    CompileStatus status;
    CachedScript* entry = nullptr;
    CachedScript* held = nullptr;
    ASSERT_EQ(acquireCompiledScript(status, 0, idle.c_str(), entry, 0), 1);
    releaseCompiledScript(entry);
    ASSERT_EQ(acquireCompiledScript(status, 0, busy.c_str(), held, 1), 1);
    char* raw = nullptr;
    int size = 0;
    ASSERT_EQ(copyScriptFileText(status, idle.c_str(), raw, size), 1);
    delete[] raw;
    EXPECT_EQ(cachedScriptCount(), 3);

    addSeconds(now_, 3600);
    purgeIdleScripts();
    EXPECT_EQ(cachedScriptCount(), 3);

    addSeconds(now_, 1);
    purgeIdleScripts();
    EXPECT_EQ(cachedScriptCount(), 1) << "both idle entries dropped, the held one stays";
    EXPECT_EQ(pageText(held), "busy");
    releaseCompiledScript(held);

    // A hit refreshes the time of last use.
    ASSERT_EQ(acquireCompiledScript(status, 0, busy.c_str(), held, 1), 1);
    releaseCompiledScript(held);
    addSeconds(now_, 3000);
    ASSERT_EQ(acquireCompiledScript(status, 0, busy.c_str(), held, 1), 1);
    releaseCompiledScript(held);
    addSeconds(now_, 3000);
    purgeIdleScripts();
    EXPECT_EQ(cachedScriptCount(), 1);
}

// Paths differing only in letter case are different files and entries.
TEST_F(ScriptCache, PathsDifferingInCaseServeTheirOwnFiles) {
    std::string upper = writeScript("Page.kls", "upper");
    std::string lower = writeScript("page.kls", "lower");
    CompileStatus status;
    CachedScript* a = nullptr;
    CachedScript* b = nullptr;
    ASSERT_EQ(acquireCompiledScript(status, 0, upper.c_str(), a, 0), 1);
    ASSERT_EQ(acquireCompiledScript(status, 0, lower.c_str(), b, 0), 1);
    EXPECT_NE(a, b);
    EXPECT_EQ(pageText(a), "upper");
    EXPECT_EQ(pageText(b), "lower");
    releaseCompiledScript(a);
    releaseCompiledScript(b);
    CompileStatus missing;
    EXPECT_EQ(acquireCompiledScript(missing, 0, (dir_.path() + "/PAGE.kls").c_str(), a, 0), 0);
    EXPECT_EQ(missing.notFound, 1);
}

// Raw texts, hash-mode and plain compiles of one path are three entries;
// none is ever served as another.
TEST_F(ScriptCache, KindsAreKeptApart) {
    std::string path = writeScript("a.kls", "#x# <kelNoOutput>y</kelNoOutput>");
    CompileStatus status;
    char* raw = nullptr;
    int size = 0;
    ASSERT_EQ(copyScriptFileText(status, path.c_str(), raw, size), 1);
    EXPECT_STREQ(raw, "#x# <kelNoOutput>y</kelNoOutput>");
    EXPECT_EQ(size, static_cast<int>(std::strlen(raw)));
    delete[] raw;

    CachedScript* plain = nullptr;
    CachedScript* hashed = nullptr;
    ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), plain, 0), 1);
    ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), hashed, 1), 1);
    EXPECT_NE(plain, hashed);
    EXPECT_EQ(plain->isCompiled, 1);
    EXPECT_EQ(plain->code->opcode, OP_TEXT) << "without hash mode #x# is text";
    EXPECT_EQ(hashed->code->opcode, OP_OUTPUT_EXPR);
    releaseCompiledScript(plain);
    releaseCompiledScript(hashed);
    EXPECT_EQ(cachedScriptCount(), 3);

    ASSERT_EQ(copyScriptFileText(status, path.c_str(), raw, size), 1);
    EXPECT_STREQ(raw, "#x# <kelNoOutput>y</kelNoOutput>") << "still the raw text";
    delete[] raw;
}

// Raw texts are refreshed on change like scripts; a missing file is
// not found.
TEST_F(ScriptCache, RawTextRefreshAndMissing) {
    std::string path = writeScript("s.html", "one");
    CompileStatus status;
    char* raw = nullptr;
    int size = 0;
    ASSERT_EQ(copyScriptFileText(status, path.c_str(), raw, size), 1);
    EXPECT_STREQ(raw, "one");
    delete[] raw;
    writeScript("s.html", "two!", 7);
    ASSERT_EQ(copyScriptFileText(status, path.c_str(), raw, size), 1);
    EXPECT_STREQ(raw, "two!");
    EXPECT_EQ(size, 4);
    delete[] raw;

    CompileStatus missing;
    EXPECT_EQ(copyScriptFileText(missing, (dir_.path() + "/none").c_str(), raw, size), 0);
    EXPECT_EQ(missing.notFound, 1);
    EXPECT_EQ(raw, nullptr);
}

// A changed file whose reload fails leaves the path uncached; the next
// lookup tries again.
TEST_F(ScriptCache, FailedReloadLeavesNothingCached) {
    std::string path = writeScript("a.kls", "fine");
    CompileStatus status;
    CachedScript* entry = nullptr;
    ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), entry, 0), 1);
    releaseCompiledScript(entry);
    writeScript("a.kls", "broken</", 6);
    CompileStatus failed;
    EXPECT_EQ(acquireCompiledScript(failed, 0, path.c_str(), entry, 0), 0);
    EXPECT_FALSE(failed.errorFile.empty());
    removeFile(failed.errorFile.c_str());
    EXPECT_EQ(cachedScriptCount(), 0);
    writeScript("a.kls", "fine again", 8);
    ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), entry, 0), 1);
    EXPECT_EQ(pageText(entry), "fine again");
    releaseCompiledScript(entry);
}

// A page edited from compiling to broken is compiled once per request that
// finds the change: one listing, which the caller removes, and one log line.
// With the failed-script set in use a reload after a purge that fails is
// remembered like any failed load.
TEST_F(ScriptCache, AFailedReloadCompilesOnce) {
    const std::string log = dir_.path() + "/zarvel.log";
    struct LogHere {
        std::string savedPath = getLogFilePath();
        int savedLevel = currentLogLevel();
        explicit LogHere(const std::string& file) {
            setLogFilePath(file);
            setLogLevel(1);
        }
        ~LogHere() {
            setLogFilePath(savedPath);
            setLogLevel(savedLevel);
        }
    } logHere(log);
    std::string path = writeScript("edit.kls", "fine");
    const std::string logged = "Error: Syntax error in script file " + path + " line";
    CachedScript* entry = nullptr;
    for (int edit = 1; edit <= 4; ++edit) {
        SCOPED_TRACE(edit);
        const bool checkOff = edit == 4;
        compilerSettings.CheckScriptTimestampForPurge = checkOff ? 0 : 1;
        CompileStatus status;
        writeScript("edit.kls", "fine " + std::to_string(edit), 10 * edit);
        ASSERT_EQ(acquireCompiledScript(status, 1, path.c_str(), entry, 0), 1);
        releaseCompiledScript(entry);
        writeScript("edit.kls", "broken</", 10 * edit + 5);
        if (checkOff) {
            purgeScriptCache();
        }
        CompileStatus failed;
        EXPECT_EQ(acquireCompiledScript(failed, 1, path.c_str(), entry, 0), 0);
        ASSERT_FALSE(failed.errorFile.empty());
        removeFile(failed.errorFile.c_str());
        EXPECT_EQ(listings_.list(), std::vector<std::string>()) << "a listing left behind";
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t count = 0;
        for (size_t at = text.find(logged); at != std::string::npos;
             at = text.find(logged, at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, static_cast<size_t>(edit)) << text;
        EXPECT_EQ(isFailedScript(path.c_str()), checkOff ? 1 : 0);
        EXPECT_EQ(cachedScriptCount(), 0);
        purgeScriptCache();
    }
}

// std::bad_alloc at any allocation of a load and compile: either the compile
// completes with the full tree, or it fails, nothing of it is cached and its
// listing (when one could be written) says why.
TEST_F(ScriptCache, OutOfMemoryAnywhereLeavesNothingHalfBuilt) {
    const char text[] =
        "<!--- note --->\n<p>#a# text</p>\n<kelNoOutput>\n  <kelNoOutput>#b#</kelNoOutput>\n"
        "</kelNoOutput>\n<kelHeader name=\"n\" value=\"#v#\">\n<kel_Tag x=1>\n";
    std::string path = writeScript("a.kls", text);
    CompileStatus status;
    CachedScript* entry = nullptr;
    ASSERT_EQ(acquireCompiledScript(status, 0, path.c_str(), entry, 1), 1);
    std::string expected;
    dumpInstructionList(entry->code, 0, expected);
    releaseCompiledScript(entry);

    int failures = 0;
    for (long n = 1; n < 100000; ++n) {
        clearScriptCache();
        CompileStatus attempt;
        entry = nullptr;
        allocationCountdown = n;
        int result = acquireCompiledScript(attempt, 0, path.c_str(), entry, 1);
        bool failedAllocation = allocationCountdown == 0;
        allocationCountdown = 0;
        if (!failedAllocation) {
            ASSERT_EQ(result, 1);
            break;  // every allocation of the compile has been made to fail once
        }
        if (result == 1) {
            std::string dump;
            dumpInstructionList(entry->code, 0, dump);
            EXPECT_EQ(dump, expected) << "allocation " << n;
            releaseCompiledScript(entry);
            continue;
        }
        ++failures;
        EXPECT_EQ(entry, nullptr);
        EXPECT_EQ(cachedScriptCount(), 0) << "allocation " << n;
        EXPECT_EQ(attempt.notFound, 0) << "allocation " << n;
        if (!attempt.errorFile.empty()) {
            FILE* file = std::fopen(attempt.errorFile.c_str(), "rb");
            ASSERT_NE(file, nullptr);
            char listing[4096] = {};
            size_t got = std::fread(listing, 1, sizeof listing - 1, file);
            std::fclose(file);
            EXPECT_NE(std::strstr(listing, "Syntax error"), nullptr)
                << "allocation " << n << ": " << std::string(listing, got);
            removeFile(attempt.errorFile.c_str());
        }
    }
    EXPECT_GT(failures, 0) << "some allocations make the compile fail";
}

}  // namespace

#include "server/core/base/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "server/core/base/local_time.h"
#include "server/core/base/locks.h"
#include "server/core/base/process_locks.h"

namespace {

// [Log] LogLevel; read and written atomically (see currentLogLevel).
int logLevelSetting = 0;

// Guarded by the file mutex, like the log file itself.
std::string logFilePath;
// Set while a trace line has been written without its closing line feed.
// One for the whole process: texts of different threads share it.
bool traceLineOpen = false;

// How many LogEveryLevel objects of this thread live.
thread_local int everyLevelDepth = 0;

bool levelDue(int level) {
    int logLevel = everyLevelDepth > 0 ? 1 : currentLogLevel();
    return logLevel != 0 && level >= logLevel;
}

FILE* openLogForAppend() {
    if (logFilePath.empty())
        return nullptr;
    return std::fopen(logFilePath.c_str(), "a+e");
}

// The lines of the thread that holds (see LogHold), null when none does.
thread_local LogHold* heldBy = nullptr;

// "YYYY-MM-DD hh:mm:ss: <module> (<thread>) <text>" and its line feed.
std::string moduleLine(const char* module, const char* text) {
    struct tm now;
    getLocalTimeNow(&now);
    int thread = static_cast<int>(currentThreadId());
    // Room for the stamp, the thread and a module of any length.
    std::string head(96 + (module != nullptr ? std::strlen(module) : 0), '\0');
    int length =
        module != nullptr
            ? std::snprintf(&head[0], head.size(), "%04d-%02d-%02d %02d:%02d:%02d: %16s (%06d) ",
                            now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour,
                            now.tm_min, now.tm_sec, module, thread)
            : std::snprintf(&head[0], head.size(),
                            "%04d-%02d-%02d %02d:%02d:%02d:                 (%06d) ",
                            now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour,
                            now.tm_min, now.tm_sec, thread);
    head.resize(length > 0 ? std::min(static_cast<size_t>(length), head.size() - 1) : 0);
    return head + (text != nullptr ? text : "") + "\n";
}

// Caller holds the file mutex.
void appendLocked(const std::string& line) {
    FILE* log = openLogForAppend();
    if (log == nullptr)
        return;
    std::fputs(line.c_str(), log);
    std::fclose(log);
}

}  // namespace

struct LogHoldAccess {
    // Keeps the line when this thread holds and the log has no file yet.
    static bool keep(int level, const std::string& text, int threadId) {
        LogHold* hold = heldBy;
        if (hold == nullptr || !getLogFilePath().empty())
            return false;
        hold->lines_.push_back({level, text, threadId});
        return true;
    }
};

LogHold::LogHold() : outer_(heldBy) {
    heldBy = this;
}

LogHold::~LogHold() {
    heldBy = outer_;
}

void LogHold::writeHeld() {
    if (getLogFilePath().empty())
        return;
    std::vector<Line> lines;
    lines.swap(lines_);
    for (const Line& line : lines) {
        if (line.threadId >= 0) {
            add_log_file(line.threadId, line.level, line.text.c_str());
        } else if (levelDue(line.level)) {
            std::lock_guard<ProcessMutex> hold(fileMutex);
            appendLocked(line.text);
        }
    }
}

int currentLogLevel() {
    return __atomic_load_n(&logLevelSetting, __ATOMIC_RELAXED);
}

void setLogLevel(int level) {
    __atomic_store_n(&logLevelSetting, level, __ATOMIC_RELAXED);
}

LogEveryLevel::LogEveryLevel() {
    ++everyLevelDepth;
}

LogEveryLevel::~LogEveryLevel() {
    --everyLevelDepth;
}

void setLogFilePath(const std::string& path) {
    std::lock_guard<ProcessMutex> hold(fileMutex);
    logFilePath = path;
}

std::string getLogFilePath() {
    std::lock_guard<ProcessMutex> hold(fileMutex);
    return logFilePath;
}

void add_module_log(int level, const char* module, const char* text) {
    bool due = levelDue(level);
    if (!due && heldBy == nullptr)
        return;
    std::string line = moduleLine(module, text);
    if (LogHoldAccess::keep(level, line, -1) || !due)
        return;
    std::lock_guard<ProcessMutex> hold(fileMutex);
    appendLocked(line);
}

int add_log_file(int threadId, int level, const char* text) {
    if (text == nullptr)
        return 1;
    if (heldBy != nullptr && LogHoldAccess::keep(level, text, threadId))
        return 1;
    if (!levelDue(level))
        return 1;
    std::lock_guard<ProcessMutex> hold(fileMutex);
    FILE* log = openLogForAppend();
    if (log == nullptr)
        return 0;
    if (threadId != 0) {
        if (!traceLineOpen) {
            struct tm now;
            getLocalTimeNow(&now);
            std::fprintf(log, "TID=%d, %04d-%02d-%02d %02d:%02d:%02d: ", threadId,
                         now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min,
                         now.tm_sec);
        }
        traceLineOpen = std::strchr(text, '\n') == nullptr;
    }
    std::fputs(text, log);
    std::fclose(log);
    return 1;
}

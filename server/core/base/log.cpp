#include "server/core/base/log.h"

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

}  // namespace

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
    if (!levelDue(level))
        return;
    std::lock_guard<ProcessMutex> hold(fileMutex);
    FILE* log = openLogForAppend();
    if (log == nullptr)
        return;
    struct tm now;
    getLocalTimeNow(&now);
    int thread = static_cast<int>(currentThreadId());
    if (text == nullptr)
        text = "";
    if (module != nullptr) {
        std::fprintf(log, "%04d-%02d-%02d %02d:%02d:%02d: %16s (%06d) %s\n", now.tm_year + 1900,
                     now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec, module,
                     thread, text);
    } else {
        std::fprintf(log, "%04d-%02d-%02d %02d:%02d:%02d:                 (%06d) %s\n",
                     now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min,
                     now.tm_sec, thread, text);
    }
    std::fclose(log);
}

int add_log_file(int threadId, int level, const char* text) {
    if (text == nullptr || !levelDue(level))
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

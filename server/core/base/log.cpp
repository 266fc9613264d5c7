#include "server/core/base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "server/core/base/kept_file.h"
#include "server/core/base/local_time.h"
#include "server/core/base/locks.h"
#include "server/core/base/process_locks.h"

namespace {

// [Log] LogLevel; read and written atomically (see currentLogLevel).
int logLevelSetting = 0;

// Guarded by the file mutex, like the log file itself.
std::string logFilePath;
// The log file kept open for appending: a line that reports a shortage of
// descriptors must not need one itself. It is opened anew only once the
// path names another file (rotated or removed).
KeptFile keptLog;
// Set while a trace line has been written without its closing line feed.
// One for the whole process: texts of different threads share it.
bool traceLineOpen = false;

// How many LogEveryLevel objects of this thread live.
thread_local int everyLevelDepth = 0;

bool levelDue(int level) {
    int logLevel = everyLevelDepth > 0 ? 1 : currentLogLevel();
    return logLevel != 0 && level >= logLevel;
}

// The descriptor to append to, opened anew when the path names another
// file than the one kept (or none: it is created, as a rotation expects).
// When descriptors are short, the kept one is given up for the new file's
// sake; -1 when the log cannot be opened. Caller holds the file mutex.
int logDescriptorLocked() {
    if (logFilePath.empty()) {
        keptLog.close();
        return -1;
    }
    if (keptLog.isFileAt(logFilePath))
        return keptLog.fd();
    const int flags = O_WRONLY | O_APPEND | O_CREAT;
    bool opened = keptLog.open(logFilePath, flags, 0666);
    if (!opened && (errno == EMFILE || errno == ENFILE) && keptLog.fd() >= 0) {
        keptLog.close();
        opened = keptLog.open(logFilePath, flags, 0666);
    }
    if (!opened)
        keptLog.close();
    return keptLog.fd();
}

// Appends the text in one write (the file is opened for appending, so
// lines of other processes do not interleave within it). False when the
// log cannot be opened. Caller holds the file mutex.
bool writeLogLocked(const std::string& text) {
    int fd = logDescriptorLocked();
    if (fd < 0)
        return false;
    const char* at = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += n;
        left -= static_cast<size_t>(n);
    }
    return true;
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
    writeLogLocked(line);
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
    if (path != logFilePath)
        keptLog.close();
    logFilePath = path;
    // Opened now, while descriptors are there, not at the first line.
    logDescriptorLocked();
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
    std::string written;
    if (threadId != 0 && !traceLineOpen) {
        struct tm now;
        getLocalTimeNow(&now);
        char stamp[96];
        int length = std::snprintf(
            stamp, sizeof stamp, "TID=%d, %04d-%02d-%02d %02d:%02d:%02d: ", threadId,
            now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
        if (length > 0)
            written.assign(stamp, std::min(static_cast<size_t>(length), sizeof stamp - 1));
    }
    written += text;
    if (!writeLogLocked(written))
        return 0;
    if (threadId != 0)
        traceLineOpen = std::strchr(text, '\n') == nullptr;
    return 1;
}

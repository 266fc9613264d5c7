#include "server/core/bk_tasks.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "server/core/busy_count.h"
#include "server/core/cgi_class_bk.h"
#include "server/core/base/dir_iterator.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/locks.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"

namespace {

using BkTaskTable = std::map<std::string, BkTask>;

// What runs a task's script, set once by the start-up wiring
// (setBkTaskRunner) before any thread starts, then only read; null until
// then, when a run runs nothing.
BkTaskRunner bkTaskRunner = nullptr;

// The task table, guarded by schedulerMutex.
BkTaskTable& taskTable() {
    static BkTaskTable table;
    return table;
}

constexpr int kMarkerWriting = 0;
constexpr int kMarkerRunAsIs = 1;
constexpr int kMarkerComplete = 2;
constexpr int32_t kLongestText = 65536;
// A run starts when its next run lies less than this far ahead.
constexpr int kDueWindowSeconds = 60;
// Temporary files of the folder: never "zarv*", so never read as tasks.
constexpr const char* kTempPrefix = "tmp";

std::string toStd(const vxstring& text) {
    return std::string(static_cast<const char*>(text), static_cast<size_t>(text.length()));
}

vxstring toVx(const char* text) {
    return vxstring(text != nullptr ? text : "");
}

// ---------------------------------------------------------------- file bytes

void putInt(std::vector<unsigned char>& out, int32_t value) {
    uint32_t bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}

void putTime(std::vector<unsigned char>& out, const DateTimeParts& time) {
    for (int32_t field : {time.year, time.month, time.day, time.hour, time.minute, time.second})
        putInt(out, field);
}

void putText(std::vector<unsigned char>& out, const vxstring& text) {
    int32_t length = text.length();
    // A longer text would read back as empty with its bytes taken as fields.
    if (length > kLongestText)
        length = 0;
    putInt(out, length);
    const char* bytes = static_cast<const char*>(text);
    out.insert(out.end(), bytes, bytes + length);
}

// Reads the fields of a task file in order; any read past the end fails.
class TaskFileReader {
public:
    TaskFileReader(const unsigned char* data, size_t size) : data_(data), size_(size) {}

    bool readInt(int32_t& value) {
        if (size_ - at_ < 4)
            return false;
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits |= static_cast<uint32_t>(data_[at_ + i]) << (8 * i);
        at_ += 4;
        value = static_cast<int32_t>(bits);
        return true;
    }

    bool readTime(DateTimeParts& time) {
        return readInt(time.year) && readInt(time.month) && readInt(time.day) &&
               readInt(time.hour) && readInt(time.minute) && readInt(time.second);
    }

    bool readText(vxstring& text) {
        int32_t length = 0;
        if (!readInt(length) || length < 0)
            return false;
        text.clear();
        // Empty, or too long to be one of ours: nothing of it is taken.
        if (length == 0 || length > kLongestText)
            return true;
        if (size_ - at_ < static_cast<size_t>(length))
            return false;
        text.append(reinterpret_cast<const char*>(data_ + at_), length);
        at_ += static_cast<size_t>(length);
        return true;
    }

private:
    const unsigned char* data_;
    size_t size_;
    size_t at_ = 0;
};

// ---------------------------------------------------------------- files

// The folder, made with mode 0751 when missing; false when it cannot be.
bool ensureTaskFolder(std::string& folder) {
    folder = bkTaskFolder();
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0)
        return true;
    return mkdir(folder.c_str(), 0751) == 0;
}

// Writes all bytes to a new temporary file of the folder and renames it over
// `path`. false (the temporary file removed, `path` untouched) on failure.
bool replaceFileWith(const std::string& folder, const std::string& path,
                     const std::vector<unsigned char>& bytes) {
    std::string temp;
    int fd = -1;
    if (!makeUniqueName(folder.c_str(), kTempPrefix, temp, &fd))
        return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0)
            done += static_cast<size_t>(wrote);
        else
            ok = false;
    }
    // The new contents are on disk before they take the task file's name.
    if (ok && fsync(fd) != 0)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    if (ok && renameFile(temp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok)
        removeIfExists(temp.c_str());
    return ok;
}

// A new, empty task file "zarv<hex>" of the folder (created exclusively).
bool newBkTaskFile(std::string& path) {
    std::string folder;
    if (!ensureTaskFolder(folder))
        return false;
    return makeTempName(path, folder.c_str()) != 0;
}

// Writes the task's whole file; taskFilePath is set on success.
int writeBkTaskFile(BkTask& task) {
    std::string folder;
    if (!ensureTaskFolder(folder))
        return 0;
    std::string path = toStd(task.taskFilePath);
    bool created = false;
    if (path.empty()) {
        if (!newBkTaskFile(path))
            return 0;
        created = true;
    }
    if (!replaceFileWith(folder, path, encodeBkTaskFile(task))) {
        if (created)
            removeIfExists(path.c_str());
        return 0;
    }
    task.taskFilePath = path.c_str();
    return 1;
}

// After a run the file gets the new nextRun. Nobody tests the result.
int rewriteBkTaskNextRun(BkTask& task) {
    if (task.taskFilePath.length() == 0)
        return 1;
    return writeBkTaskFile(task);
}

void removeTaskFile(const BkTask& task) {
    if (task.taskFilePath.length() != 0)
        removeFile(task.taskFilePath);
}

// ---------------------------------------------------------------- table

int storeBkTask(int writeFile, int runAsIs, const char* ScriptFile, const char* Name, int state,
                const char* OutputFile, const DateTimeParts& StartAt, const DateTimeParts& nextRun,
                const DateTimeParts& EndAt, int RestartEvery, const char* taskFilePath) {
    BkTaskTable& table = taskTable();
    std::string key = Name != nullptr ? Name : "";
    auto found = table.find(key);
    if (found == table.end()) {
        found = table.emplace(key, BkTask()).first;
    } else if (writeFile == 0 && found->second.taskFilePath.length() != 0 &&
               taskFilePath != nullptr &&
               std::strcmp(found->second.taskFilePath, taskFilePath) != 0) {
        // Two files of one Name at start-up: the later one holds the task.
        removeFile(found->second.taskFilePath);
        found->second.taskFilePath.clear();
    }
    BkTask& task = found->second;
    task.state = state;
    task.Name = toVx(Name);
    task.runAsIs = runAsIs;
    task.ScriptFile = toVx(ScriptFile);
    task.OutputFile = toVx(OutputFile);
    task.RestartEvery = RestartEvery;
    task.StartAt = StartAt;
    task.nextRun = nextRun;
    task.EndAt = EndAt;
    if (writeFile != 0)
        return writeBkTaskFile(task);
    task.taskFilePath = toVx(taskFilePath);
    return 1;
}

void eraseBkTask(const char* Name) {
    BkTaskTable& table = taskTable();
    auto found = table.find(Name != nullptr ? Name : "");
    if (found == table.end())
        return;
    removeTaskFile(found->second);
    table.erase(found);
}

// "%d/%d/%d %d:%d:%d" of month, day, year, hour, minute, second.
std::string timeText(const DateTimeParts& time) {
    char text[96];
    std::snprintf(text, sizeof text, "%d/%d/%d %d:%d:%d", time.month, time.day, time.year,
                  time.hour, time.minute, time.second);
    return text;
}

std::string periodText(int seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%d,%d,%d,%d", seconds / 86400, seconds % 86400 / 3600,
                  seconds % 3600 / 60, seconds % 60);
    return text;
}

// nextRun moved on by whole periods until it no longer lies before now.
void skipMissedRuns(DateTimeParts& nextRun, const DateTimeParts& now, int period) {
    int64_t behind = -static_cast<int64_t>(secondsBetween(now, nextRun));
    while (behind > 0) {
        int64_t periods = (behind + period - 1) / period;
        // addSeconds takes an int: far-behind times move in several steps.
        int64_t step = periods * period;
        if (step > INT32_MAX)
            step = INT32_MAX / period * period;
        addSeconds(nextRun, static_cast<int>(step));
        behind = -static_cast<int64_t>(secondsBetween(now, nextRun));
    }
}

// ---------------------------------------------------------------- threads

void* bkTaskThread(void* argument) {
    std::unique_ptr<BkTaskRun> run(static_cast<BkTaskRun*>(argument));
    BkTaskRun copy = *run;
    run.reset();
    incBusyCount();
    if (isShuttingDown()) {
        decBusyCount();
        return nullptr;
    }
    if (bkTaskRunner != nullptr)
        bkTaskRunner(copy.Name, copy.ScriptFile, copy.OutputFile, copy.runAsIs);
    finishBkTaskRun(copy.Name, static_cast<unsigned long>(currentThreadId()));
    decBusyCount();
    return nullptr;
}

void* schedulerThread(void*) {
    for (;;) {
        startDueBkTasks();
        sleep(static_cast<unsigned>(schedulerPollSeconds()));
    }
    return nullptr;
}

// Starts one run of the task; false when its thread could not be started.
bool startBkTaskRun(const BkTask& task) {
    BkTaskRun* run = new (std::nothrow) BkTaskRun;
    if (run == nullptr)
        return false;
    // The run goes to another thread: it gets copies of the texts, never
    // shares of the task's buffers, whose share count has no lock (the
    // scheduler frees the task while the run may still hold them).
    run->Name = static_cast<const char*>(task.Name);
    run->ScriptFile = static_cast<const char*>(task.ScriptFile);
    run->OutputFile = static_cast<const char*>(task.OutputFile);
    run->runAsIs = task.runAsIs;
    if (startDetachedThread(bkTaskThread, run) == 0) {
        delete run;
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- public

DateTimeParts unsetDateTime() {
    DateTimeParts time;
    time.year = kUnsetYear;
    time.month = time.day = time.hour = time.minute = time.second = -1;
    return time;
}

std::string bkTaskFolder() {
    return std::string(programDir) + "/Schedule";
}

int schedulerPollSeconds() {
    static const int seconds = [] {
        const char* text = std::getenv("ZARV_TEST_SCHEDULER_POLL_SECONDS");
        int value = text != nullptr ? std::atoi(text) : 0;
        return value > 0 && value < 15 ? value : 15;
    }();
    return seconds;
}

std::vector<unsigned char> encodeBkTaskFile(const BkTask& task) {
    std::vector<unsigned char> out;
    putInt(out, task.runAsIs != 0 ? kMarkerRunAsIs : kMarkerComplete);
    putTime(out, task.nextRun);
    putTime(out, task.StartAt);
    putTime(out, task.EndAt);
    putText(out, task.Name);
    putText(out, task.ScriptFile);
    putText(out, task.OutputFile);
    putInt(out, task.RestartEvery);
    return out;
}

bool readBkTaskBytes(const unsigned char* data, size_t size, BkTask& out) {
    TaskFileReader reader(data, size);
    int32_t marker = kMarkerWriting;
    if (!reader.readInt(marker) || (marker != kMarkerRunAsIs && marker != kMarkerComplete))
        return false;
    BkTask task;
    int32_t period = 0;
    if (!reader.readTime(task.nextRun) || !reader.readTime(task.StartAt) ||
        !reader.readTime(task.EndAt) || !reader.readText(task.Name) ||
        !reader.readText(task.ScriptFile) || !reader.readText(task.OutputFile) ||
        !reader.readInt(period))
        return false;
    task.RestartEvery = period;
    task.runAsIs = marker == kMarkerRunAsIs ? 1 : 0;
    out = task;
    return true;
}

bool readBkTaskFile(const char* path) {
    FILE* file = openFile(path, "r");
    if (file == nullptr)
        return false;
    std::vector<unsigned char> bytes;
    unsigned char buffer[4096];
    size_t got;
    // A task file is small; anything far beyond a task's size is not one.
    constexpr size_t kLongestFile = 4 + 3 * 24 + 3 * (4 + kLongestText) + 4;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && bytes.size() <= kLongestFile)
        bytes.insert(bytes.end(), buffer, buffer + got);
    closeFile(file);
    BkTask task;
    if (!readBkTaskBytes(bytes.data(), bytes.size(), task))
        return false;
    if (task.Name.length() == 0)
        return false;
    return updateBkTask(0, task.runAsIs, task.ScriptFile, task.Name, 0, task.OutputFile,
                        &task.StartAt, &task.nextRun, &task.EndAt, task.RestartEvery, path) != 0;
}

int startScheduler() {
    std::string folder = bkTaskFolder();
    CDirIterator files;
    files.setPattern("zarv*");
    if (files.open(folder.c_str())) {
        vxstring name;
        int kind;
        while ((kind = files.next(name)) != 0) {
            if (kind != 1)
                continue;
            std::string path = folder + "/" + static_cast<const char*>(name);
            readBkTaskFile(path.c_str());
        }
    }
    // Left by a write that a crash cut short: never a task's only copy.
    CDirIterator temps;
    temps.setPattern("tmp*");
    if (temps.open(folder.c_str())) {
        vxstring name;
        int kind;
        while ((kind = temps.next(name)) != 0) {
            if (kind == 1)
                removeIfExists((folder + "/" + static_cast<const char*>(name)).c_str());
        }
    }
    startDetachedThread(schedulerThread, nullptr);
    return 1;
}

int updateBkTask(int writeFile, int runAsIs, const char* ScriptFile, const char* Name, int state,
                 const char* OutputFile, const DateTimeParts* StartAt, const DateTimeParts* nextRun,
                 const DateTimeParts* EndAt, int RestartEvery, const char* taskFilePath) {
    DateTimeParts unset = unsetDateTime();
    std::lock_guard<ProcessMutex> hold(schedulerMutex);
    return storeBkTask(writeFile, runAsIs, ScriptFile, Name, state, OutputFile,
                       StartAt != nullptr ? *StartAt : unset, nextRun != nullptr ? *nextRun : unset,
                       EndAt != nullptr ? *EndAt : unset, RestartEvery, taskFilePath);
}

int deleteBkTask(const char* Name) {
    std::lock_guard<ProcessMutex> hold(schedulerMutex);
    eraseBkTask(Name);
    return 1;
}

void listBkTasks(const char* separator, std::string& out) {
    std::lock_guard<ProcessMutex> hold(schedulerMutex);
    bool first = true;
    for (const auto& entry : taskTable()) {
        if (!first)
            out += separator != nullptr ? separator : "";
        out += entry.first;
        first = false;
    }
}

bool getBkTaskProperty(const char* task, const char* property, std::string& out) {
    if (task == nullptr || property == nullptr)
        return false;
    std::lock_guard<ProcessMutex> hold(schedulerMutex);
    for (const auto& entry : taskTable()) {
        if (strcasecmp(entry.first.c_str(), task) != 0)
            continue;
        const BkTask& found = entry.second;
        if (strcasecmp(property, "status") == 0) {
            out = std::to_string(found.state);
        } else if (strcasecmp(property, "ScriptFile") == 0) {
            out = toStd(found.ScriptFile);
        } else if (strcasecmp(property, "OutputFile") == 0) {
            out = toStd(found.OutputFile);
        } else if (strcasecmp(property, "StartAt") == 0) {
            out = isUnsetDateTime(found.StartAt) ? "Now" : timeText(found.StartAt);
        } else if (strcasecmp(property, "EndAt") == 0) {
            out = isUnsetDateTime(found.EndAt) ? "" : timeText(found.EndAt);
        } else if (strcasecmp(property, "RestartEvery") == 0) {
            out = periodText(found.RestartEvery);
        } else {
            return false;
        }
        return true;
    }
    return false;
}

int checkBkTaskDue(BkTask& task) {
    return checkBkTaskDueAt(task, currentDateTimeParts());
}

int checkBkTaskDueAt(BkTask& task, const DateTimeParts& now) {
    if (task.state < 0)
        return -1;
    // Finished at the very second of its end time.
    if (!isUnsetDateTime(task.EndAt) && secondsBetween(now, task.EndAt) <= 0) {
        task.state = -1;
        return -1;
    }
    if (isUnsetDateTime(task.nextRun))
        task.nextRun = now;
    const int period = task.RestartEvery;
    if (period <= 0) {
        // One-shot: its one run is started once; finishBkTaskRun ends it.
        if (task.state != 0)
            return 1;
        return secondsBetween(now, task.nextRun) < kDueWindowSeconds ? 0 : 1;
    }
    // Missed runs are skipped, never made up.
    skipMissedRuns(task.nextRun, now, period);
    int window = period < kDueWindowSeconds ? period : kDueWindowSeconds;
    if (secondsBetween(now, task.nextRun) < window) {
        addSeconds(task.nextRun, period);
        return 0;
    }
    return 1;
}

void startDueBkTasks() {
    std::lock_guard<ProcessMutex> hold(schedulerMutex);
    BkTaskTable& table = taskTable();
    const DateTimeParts now = currentDateTimeParts();
    for (auto at = table.begin(); at != table.end();) {
        BkTask& task = at->second;
        int due = checkBkTaskDueAt(task, now);
        if (due == 0) {
            if (startBkTaskRun(task))
                task.state = 1;
        } else if (task.state == -1) {
            removeTaskFile(task);
            at = table.erase(at);
            continue;
        }
        ++at;
    }
}

void finishBkTaskRun(const char* Name, unsigned long /*threadId*/) {
    std::lock_guard<ProcessMutex> hold(schedulerMutex);
    auto found = taskTable().find(Name != nullptr ? Name : "");
    if (found == taskTable().end())
        return;
    BkTask& task = found->second;
    if (task.RestartEvery <= 0) {
        task.state = -1;  // removed with its file by the next poll
        return;
    }
    task.state = 0;
    rewriteBkTaskNextRun(task);
}

void setBkTaskRunner(BkTaskRunner runner) {
    bkTaskRunner = runner;
}

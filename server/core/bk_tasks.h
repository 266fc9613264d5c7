// Scheduled background tasks: scripts the server runs without a request,
// once at a given time and then every RestartEvery seconds until an optional
// end time. Each task lives in a table in memory, ordered by the byte order
// of its Name (so "Backup" and "backup" are two tasks), and in one binary
// file "Schedule/zarv<hex>" of the program directory, so that it survives a
// restart. A poller looks at the table every 15 seconds and starts each due
// task on a thread of its own, with a background request object whose page
// goes into the task's output file.
//
// A task with a period of 0 or less is one-shot: it runs once when due and
// is removed, with its file, by the first poll after that run has ended.
//
// Task file, all integers 32-bit little-endian:
//   0   marker: 2 complete; 1 complete, and the script path is run as it is
//       (no template lookup); anything else (0: torn write) is not loaded
//   4   nextRun   (year, month, day, hour, minute, second)
//   28  StartAt   (same form)
//   52  EndAt     (same form)
//   76  Name, ScriptFile, OutputFile: each a length n, then n bytes (a
//       length of 0, or above 65536, reads as an empty text and takes no
//       bytes; a negative one refuses the file)
//   ... RestartEvery in seconds
// Files are written whole to a temporary name in the folder (never matching
// "zarv*") and renamed over the task's file, so a crash leaves either the old
// or the new file, never a torn one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/vxstring.h"
#include "server/core/calendar.h"

// A time whose year is -1 is unset: "now" for StartAt, none for EndAt,
// not yet set for nextRun.
constexpr int32_t kUnsetYear = -1;
DateTimeParts unsetDateTime();
inline bool isUnsetDateTime(const DateTimeParts& time) {
    return time.year == kUnsetYear;
}

// The period used when a task does not give one (and the kelSchedule default).
constexpr int kDefaultBkTaskPeriod = 3600;

struct BkTask {
    // 0 waiting, 1 running, -1 finished (removed by the next poll).
    int state = 0;
    int runAsIs = 0;  // 1: ScriptFile is a physical path, not looked up
    DateTimeParts StartAt = unsetDateTime();
    DateTimeParts nextRun = unsetDateTime();
    DateTimeParts EndAt = unsetDateTime();
    vxstring Name;
    vxstring ScriptFile;    // script path, optionally "?" and a query string
    vxstring OutputFile;    // physical path of each run's output; may be empty
    vxstring taskFilePath;  // empty until the file has been written
    int RestartEvery = kDefaultBkTaskPeriod;
};

// What the poller hands to a run thread.
struct BkTaskRun {
    vxstring Name;
    vxstring ScriptFile;
    vxstring OutputFile;
    int runAsIs = 0;
};

// Loads every "zarv*" file of programDir + "/Schedule" and starts the poll.
// Returns 1, also when the folder does not exist.
int startScheduler();

// Stores (creates or replaces) the task under Name, under the scheduler
// mutex. With writeFile 1 the task file is written (a new one when the task
// has none yet); with writeFile 0 the task's file is taskFilePath (a task
// read at start-up). Times are never null. 1 on success; 0 when the file
// could not be written, although the task is in the table then.
int updateBkTask(int writeFile, int runAsIs, const char* ScriptFile, const char* Name, int state,
                 const char* OutputFile, const DateTimeParts* StartAt, const DateTimeParts* nextRun,
                 const DateTimeParts* EndAt, int RestartEvery, const char* taskFilePath);
// Removes the task (exact Name) and its file. Always 1.
int deleteBkTask(const char* Name);

// The names of all tasks in table order, joined by the separator; appended
// to `out`.
void listBkTasks(const char* separator, std::string& out);
// One property ("status", "ScriptFile", "OutputFile", "StartAt", "EndAt",
// "RestartEvery", any case) of the first task whose Name equals `task`
// without regard to case. false, with `out` unchanged, when no task or no
// such property exists.
bool getBkTaskProperty(const char* task, const char* property, std::string& out);

// The due test at `now`: 0 start a run now (nextRun has moved on), 1 not
// yet, -1 finished. The first form asks the clock.
int checkBkTaskDue(BkTask& task);
int checkBkTaskDueAt(BkTask& task, const DateTimeParts& now);

// One pass of the poll, under the scheduler mutex: starts the due tasks and
// removes the finished ones with their files.
void startDueBkTasks();
// The end of a run of the task: waiting again (its file's nextRun rewritten),
// or finished for a one-shot task.
void finishBkTaskRun(const char* Name, unsigned long threadId);
// One run of a task on the calling thread (the body of a run thread): the
// runtime runs its script (server/runtime/bk_task_run.h). The start-up wiring
// sets it once, before any thread starts; until then a run runs nothing.
using BkTaskRunner = void (*)(const char* Name, const char* ScriptFile, const char* OutputFile,
                              int runAsIs);
void setBkTaskRunner(BkTaskRunner runner);

// The task folder: programDir + "/Schedule".
std::string bkTaskFolder();

// The task file's bytes for a task, and the task read back from them (with
// the marker's runAsIs); readBkTaskBytes gives false for a file that is not
// loaded (short, a marker other than 1 or 2, a negative length).
std::vector<unsigned char> encodeBkTaskFile(const BkTask& task);
bool readBkTaskBytes(const unsigned char* data, size_t size, BkTask& out);

// Reads one task file and enters its task; false when it was not loaded.
bool readBkTaskFile(const char* path);

// The poll period in seconds (15; ZARV_TEST_SCHEDULER_POLL_SECONDS in the
// server's environment shortens it for tests).
int schedulerPollSeconds();

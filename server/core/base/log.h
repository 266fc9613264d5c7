// The server log "zarvel.log": the module log writes whole stamped lines, the
// trace log writes free text with a thread stamp at the start of each line.
//
// Levels: 1 trace and routine information, 2 information and warnings,
// 3 errors, important information and the start-up report. [Log] LogLevel 0
// writes nothing; any other LogLevel writes the messages whose level is at
// least LogLevel. Texts begin with "Error: ", "Warning: " or "Info: ".
//
// The file is kept open and each line appended under the file mutex. Before
// each write a stat of the path tells whether the file is still the one
// kept; when it has been removed or rotated, the new file is opened (and
// created), so the log can be removed or rotated while the server runs. A
// line that reports a shortage of descriptors therefore needs none.
#pragma once

#include <string>
#include <vector>

// The levels a message is written with (and [Log] LogLevel is compared with).
enum LogLevelName : int {
    LOG_LEVEL_TRACE = 1,  // trace and routine information
    LOG_LEVEL_INFO = 2,   // information and warnings
    LOG_LEVEL_ERROR = 3,  // errors, important information, the start-up report
};

// [Log] LogLevel, kept by the log itself (it starts at 0, nothing logged).
// Every thread logs, the listener and threads between requests too, while a
// reload rewrites the setting: the configuration stores it with setLogLevel,
// and both are atomic.
int currentLogLevel();
void setLogLevel(int level);

// While one lives, the messages of its thread are written whatever [Log]
// LogLevel says (as at level 1): the start-up report, the datasource
// connections and the client-state schema check are always logged. Other
// threads keep the configured level.
class LogEveryLevel {
public:
    LogEveryLevel();
    ~LogEveryLevel();
    LogEveryLevel(const LogEveryLevel&) = delete;
    LogEveryLevel& operator=(const LogEveryLevel&) = delete;
};

// While one lives on a thread and the log has no file yet (the first
// configuration load, before its [Log] keys are read), that thread's lines
// are kept, each with its level, instead of lost; writeHeld writes those the
// level then in force lets through, once the log has its file. What is still
// held when it ends is dropped. Only the loading thread holds, for one load,
// so what it keeps is bounded by what a load writes.
class LogHold {
public:
    LogHold();
    ~LogHold();
    LogHold(const LogHold&) = delete;
    LogHold& operator=(const LogHold&) = delete;
    void writeHeld();

private:
    friend struct LogHoldAccess;
    struct Line {
        int level;
        std::string text;  // a module line whole, or trace text
        int threadId;      // trace text: its thread (0: no stamp); -1: a module line
    };
    std::vector<Line> lines_;
    LogHold* outer_;
};

// The log file's path (LogFilePath + "/zarvel.log"), set when the
// configuration opens the log; the file is opened (and created) then. Nothing
// is written while it is empty.
void setLogFilePath(const std::string& path);
std::string getLogFilePath();

// One line: "YYYY-MM-DD hh:mm:ss: <module right-aligned in 16> (<thread>) <text>".
// A null module leaves 17 blanks after the time; a module longer than 16
// characters is written whole.
void add_module_log(int level, const char* module, const char* text);

// Trace text, written as it stands. For a thread id other than 0 every line
// begins with "TID=<id>, YYYY-MM-DD hh:mm:ss: "; a text without a line feed
// leaves the line open for the next text (of any thread). Thread id 0 writes
// no stamp and leaves the line state alone. 1 when written or not due, 0 when
// the log file cannot be opened.
int add_log_file(int threadId, int level, const char* text);

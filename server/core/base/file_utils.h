// File utilities every subsystem uses: a counted open with a limit on the
// files open at once, removal with retries, rename, safely created temporary
// files in the "/temp" directory, and a few small text and time helpers.
//
// Everything opened here is close-on-exec, so commands that scripts run
// inherit none of the server's files.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

// Files open through openFile at most at once; a further open waits.
constexpr int kMaxOpenFiles = 26;

// fopen within the limit of open files: while kMaxOpenFiles are open, waits
// (in steps of one second, waking early when one is closed) for as long as it
// takes. Null when fopen fails, which does not wait. The mode gets "e"
// (close-on-exec) added.
FILE* openFile(const char* path, const char* mode);
// A regular file opened for binary reading within the same limit, closed
// with closeFile; `info` gets its status (fstat of the open file, so the
// status and the text read belong to the same file). Null when the path
// cannot be opened or names no regular file: a FIFO is opened without
// waiting for a writer and refused, a folder is refused. On failure errno
// holds the system's error, or 0 for a file of another kind.
FILE* openRegularFile(const char* path, struct stat& info);
// fclose a file of openFile and count it as closed. A null file does nothing.
void closeFile(FILE* file);
// Files currently open through openFile. For diagnostics and tests.
int openFileCount();

// Removes the file, retrying once a second up to 30 more times while that
// fails. 0 when the file is gone (also when it never existed), else the last
// failure's result.
int removeFile(const char* path);
// remove() when the file exists (lstat); 0 when it does not exist.
int removeIfExists(const char* path);
// rename() under the file mutex.
int renameFile(const char* oldPath, const char* newPath);

// The C library's calls, unchanged.
long fileTell(FILE* file);
std::size_t fileRead(void* buffer, std::size_t size, std::size_t count, FILE* file);
std::size_t fileWrite(const void* buffer, std::size_t size, std::size_t count, FILE* file);
int fileSeek(FILE* file, long offset, int whence);

// Creates a new file folder + "/" + prefix + a counter in lower-case hex
// ("%s/%s%x"), exclusively (an existing name or a symbolic link is skipped,
// never followed) with mode 0600, and puts its path in `out`. The counter
// starts at the time in seconds (less 788400000) and moves on with every name
// tried. With `fdOut` the open descriptor (close-on-exec, write-only) is
// handed to the caller, who closes it; otherwise it is closed and an empty
// file stays. 1 on success, 0 when no file could be created.
int makeUniqueName(const char* folder, const char* prefix, std::string& out, int* fdOut = nullptr);
// makeUniqueName with the prefix "zarv", under the file mutex.
int makeTempName(std::string& out, const char* folder, int* fdOut = nullptr);

// makeTempName for a folder: creates folder + "/zarv" + the same counter with
// mkdir and the given mode. 1 on success, 0 when no folder could be made.
int makeTempDirName(std::string& out, const char* folder, mode_t mode);

// Appends as much of `text` as fits while the buffer, with its terminating
// zero, stays within `size`. The buffer must hold fewer than `size` characters.
void appendBounded(char* buffer, std::size_t size, const char* text);

// time() under the host-lookup mutex; also stored in *out when out is given.
time_t lockedTime(time_t* out);
// gmtime_r of the time into `out`; returns 1.
int utcTimeFields(time_t when, struct tm* out);

// Replaces every `c` in the text by `replacement`, in place.
void replaceChar(char* text, char c, char replacement);
// In place: every backslash becomes "/", then one trailing "/" is removed.
void trimPathSeparator(char* path);

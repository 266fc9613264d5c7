// INI files: the server's configuration, the scripts' own INI files and the
// datasource settings are read and written here.
//
// Format: "[section]" lines (blanks allowed around the brackets and the
// name), "key=value" lines (blanks around the key are not part of it; the
// value loses leading blanks and tabs and trailing blanks, tabs, CR and LF),
// ";" comments. Names are compared without regard to case, a run of blanks
// inside a name counting as one blank; only the first section of a name is used.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

// [section] key from the file into `buffer` (cut to bufferSize - 1
// characters). An absent or empty key, a missing section or file, or a file
// that cannot be locked gives the default, with the default's length as the
// result; otherwise the value's length. Under the INI mutex.
int getIniValue(const char* section, const char* key, const char* defaultValue, char* buffer,
                int bufferSize, const char* path);

// getIniValue over a file's bytes already read: the same answer getIniValue
// gives for a file that holds them. For a file kept open by its reader,
// which cannot count on opening it again at each lookup. Under the INI
// mutex.
int getIniValueFromText(const std::string& content, const char* section, const char* key,
                        const char* defaultValue, char* buffer, int bufferSize);

// The lookup without the INI mutex, for start-up before other threads run:
// it shares the files kept by getIniValue, so anywhere else the caller
// holds iniMutex. Results: the value's length when found;
// the default's length (default copied) when the section has no such key;
// 0 (default copied) when the file cannot be opened; -1 (buffer untouched)
// when the file cannot be locked or the section is not there.
int readIniValueUnlocked(const char* section, const char* key, const char* defaultValue,
                         char* buffer, int bufferSize, const char* path);

// Sets [section] key to `value`, or deletes the key when `value` is null; a
// missing file or section is created. The new content is written to a
// temporary file beside the file (beside a symbolic link's target, so the link
// stays), flushed to disk and renamed over it with the file's permission bits:
// on any failure the file stays as it was. putIniValue runs under the INI mutex.
bool putIniValue(const char* section, const char* key, const char* value, const char* path);
bool putIniValueUnlocked(const char* section, const char* key, const char* value, const char* path);

// Tests only: the next INI rewrites fail after writing `bytes` bytes of the
// new content (-1 turns the fault off).
void setIniWriteFailureAfterForTest(long bytes);

// One whole line of any length (with its "\n") into `out`: 1, or -1 at the end
// of the file (a last line without "\n" is then in `out`).
int readIniLine(FILE* file, std::string& out);
// True when the line is a section line; its name, blanks and tabs around it
// removed, goes to `out`.
bool parseIniSection(const char* line, std::string& out);

// fcntl record locks on an open file.
bool fileLockRegion(int fd, int command, short type, off_t start, short whence, off_t length);
// Whole file, shared, waiting until granted.
bool readLockWait(int fd);
// Whole file, exclusive, waiting until granted.
bool writeLockWait(int fd);
// Whole file, released.
bool unlockRegion(int fd);
// Mode 0 read lock, 1 write lock (both waiting), 2 unlock; whole file.
bool lockStream(FILE* stream, int mode);

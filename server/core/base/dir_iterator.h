// Lists the entries of one directory: subdirectories always, files when their
// name matches a wildcard pattern of "*" (any run of bytes, none included) and
// "?" (exactly one byte). Used by the scheduler, the client-state store, the
// mail spool and the directory listing of scripts. One thread at a time.
#pragma once

#include <dirent.h>

#include "common/vxstring.h"

class CDirIterator {
public:
    CDirIterator();
    ~CDirIterator();
    CDirIterator(const CDirIterator&) = delete;
    CDirIterator& operator=(const CDirIterator&) = delete;

    // The file-name pattern; empty means every file.
    void setPattern(const char* pattern);
    // Remembers the path and opens the directory; false when it cannot be opened.
    bool open(const char* path);
    // The next qualifying entry: 2 for a subdirectory (any name), 1 for a file
    // whose name matches the pattern, 0 at the end or when nothing is open.
    // "." and ".." are skipped; other names beginning with a dot are returned.
    int next(vxstring& name);

    // True when directory/name exists and is a directory, symbolic links
    // followed; an entry that cannot be examined counts as a file.
    bool isDirectory(const char* directory, const char* name);
    bool matchesPattern(const char* name) const;

    // Whole-name match, case-sensitive, byte by byte. Patterns may come from
    // scripts, so the match runs in at most name length x pattern length steps
    // (a plain backtracking matcher is exponential on patterns like "*a*a*a*b").
    static bool matchWildcard(const char* name, const char* pattern);

private:
    DIR* m_dir;
    struct dirent* m_entry;
    vxstring m_scratchPath;  // directory "/" name, for the directory test
    vxstring m_pattern;
    vxstring m_directory;
};

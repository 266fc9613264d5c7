#include "server/core/base/dir_iterator.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

CDirIterator::CDirIterator() : m_dir(nullptr), m_entry(nullptr) {}

CDirIterator::~CDirIterator() {
    if (m_dir)
        closedir(m_dir);
}

void CDirIterator::setPattern(const char* pattern) {
    m_pattern = pattern ? pattern : "";
}

bool CDirIterator::open(const char* path) {
    if (m_dir) {
        closedir(m_dir);
        m_dir = nullptr;
    }
    m_entry = nullptr;
    m_directory = path ? path : "";
    if (!path)
        return false;
    m_dir = opendir(path);
    return m_dir != nullptr;
}

int CDirIterator::next(vxstring& name) {
    if (!m_dir)
        return 0;
    while ((m_entry = readdir(m_dir)) != nullptr) {
        const char* entryName = m_entry->d_name;
        if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0)
            continue;
        if (isDirectory(m_directory, entryName)) {
            name = entryName;
            return 2;
        }
        if (matchesPattern(entryName)) {
            name = entryName;
            return 1;
        }
    }
    return 0;
}

bool CDirIterator::isDirectory(const char* directory, const char* name) {
    m_scratchPath = directory ? directory : "";
    m_scratchPath += "/";
    m_scratchPath += name;
    struct stat info;
    if (stat(m_scratchPath, &info) != 0)
        return false;
    return S_ISDIR(info.st_mode);
}

bool CDirIterator::matchesPattern(const char* name) const {
    if (m_pattern.empty())
        return true;
    return matchWildcard(name, m_pattern);
}

bool CDirIterator::matchWildcard(const char* name, const char* pattern) {
    if (!name)
        name = "";
    if (!pattern)
        pattern = "";
    const size_t n = std::strlen(name);
    // row[i]: name[i..] matches pattern[j..], for the pattern position j being
    // processed, filled from the end of the pattern backwards. Start with
    // j = end of pattern: only the empty rest of the name matches.
    std::vector<char> row(n + 1, 0);
    row[n] = 1;
    for (size_t j = std::strlen(pattern); j-- > 0;) {
        const char p = pattern[j];
        if (p == '*') {
            // The star takes nothing (row[i] as it stands) or one byte more
            // (row[i + 1] of this same pattern position, already updated).
            for (size_t i = n; i-- > 0;)
                row[i] = row[i] || row[i + 1];
        } else {
            for (size_t i = 0; i < n; ++i)
                row[i] = (p == '?' || p == name[i]) && row[i + 1];
            row[n] = 0;  // a pattern byte other than "*" needs a name byte
        }
    }
    return row[0] != 0;
}

#pragma once
// Small helpers many tests share: a text check, a wait on a condition with
// a hang guard, and the names a folder holds.

#include <dirent.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zarvtest {

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// How often the part stands in the text (a page's error pages, a log's lines).
inline size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Polls the condition until it holds. The guard only stops a hang: it is
// generous because a loaded machine may take seconds to schedule a server's
// threads or processes. False when the guard ran out first.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds guard = std::chrono::minutes(2)) {
    auto deadline = std::chrono::steady_clock::now() + guard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The names of the entries a folder holds, "." and ".." left out (none when
// the folder cannot be read).
inline std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

}  // namespace zarvtest

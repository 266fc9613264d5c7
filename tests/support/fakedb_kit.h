// Helpers for tests over the fake database driver (tests/support/fakedb):
// the driver libraries' paths, a folder for fixture files, and the journal
// of entry calls the driver writes there.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"

namespace fakedb {

// build/lib/<variant>.so
inline std::string driverPath(const std::string& variant = "zarv_fakedb") {
    return zarvtest::binDir() + "/../lib/" + variant + ".so";
}

// The driver's journal file of this process. The driver reads its path from
// ZARV_FAKEDB_JOURNAL at every call, on whatever thread calls it (a gateway
// session, a server worker); setenv while another thread reads the
// environment is undefined, and a thread of an earlier test may still be
// reading it. So the variable is set once, before main and any thread, to a
// file in a folder of this process, and each Folder empties that file.
class JournalFile {
public:
    JournalFile() {
        char pattern[] = "/tmp/zarv-fakedb-journal-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            dir_ = pattern;
        path_ = dir_.empty() ? std::string() : dir_ + "/journal";
        setenv("ZARV_FAKEDB_JOURNAL", path_.c_str(), 1);
    }
    // Only the process that made the folder removes it: a test's forked
    // child that ends through exit() runs this destructor too.
    ~JournalFile() {
        std::error_code ignored;
        if (!dir_.empty() && getpid() == owner_)
            std::filesystem::remove_all(dir_, ignored);
    }
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    const std::string& path() const { return path_; }

private:
    pid_t owner_ = getpid();
    std::string dir_;
    std::string path_;
};

inline const JournalFile processJournal;

// A scratch folder for fixtures, and the driver's journal (see JournalFile),
// emptied for the folder's test.
class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/zarv-fakedb-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            dir_ = pattern;
        clearJournal();
    }
    ~Folder() {
        std::error_code ignored;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& dir() const { return dir_; }
    std::string journalPath() const { return processJournal.path(); }

    // Writes a fixture file of that name and returns its path.
    std::string fixture(const std::string& name, const std::string& text) const {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }

    std::vector<std::string> journal() const {
        std::vector<std::string> lines;
        std::ifstream in(journalPath());
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }
    // The journal lines that start with `prefix`.
    std::vector<std::string> journal(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : journal())
            if (line.compare(0, prefix.size(), prefix) == 0)
                out.push_back(line);
        return out;
    }
    void clearJournal() const { std::ofstream(journalPath(), std::ios::trunc); }

private:
    std::string dir_;
};

}  // namespace fakedb

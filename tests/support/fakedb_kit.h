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

// A scratch folder for fixtures; the driver's journal goes to "journal"
// inside it while the folder lives (ZARV_FAKEDB_JOURNAL).
class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/zarv-fakedb-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            dir_ = pattern;
        setenv("ZARV_FAKEDB_JOURNAL", journalPath().c_str(), 1);
    }
    ~Folder() {
        unsetenv("ZARV_FAKEDB_JOURNAL");
        std::error_code ignored;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& dir() const { return dir_; }
    std::string journalPath() const { return dir_ + "/journal"; }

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

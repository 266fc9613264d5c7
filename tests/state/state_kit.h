// Shared by the client-state tests: a temporary folder with the server log in
// it, and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "server/core/base/log.h"

namespace statekit {

// Reads the whole file as bytes; a missing or unreadable file gives an empty string, not an error.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Uses lstat, so a dangling symbolic link still counts as existing.
inline bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// Gives the permission and special bits only, following symbolic links; 0 when stat fails, which a
// file with mode 0000 also gives.
inline unsigned modeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A fresh folder for each test, holding zarvel.log with every level logged.
class TempDirTest : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array; the current
    // log path and level are saved before they change so TearDown can put them back.
    void SetUp() override {
        char pattern[] = "/tmp/zarv-state-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        savedLogPath_ = getLogFilePath();
        savedLogLevel_ = currentLogLevel();
        setLogFilePath(dir_ + "/zarvel.log");
        setLogLevel(1);
    }
    // The log settings are restored before the folder is removed, so nothing is logged into it
    // while it goes away.
    void TearDown() override {
        setLogFilePath(savedLogPath_);
        setLogLevel(savedLogLevel_);
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
        if (error)
            ADD_FAILURE() << "cannot remove " << dir_ << ": " << error.message();
    }
    std::string logText() const { return readFile(dir_ + "/zarvel.log"); }

    std::string dir_;

private:
    std::string savedLogPath_;
    int savedLogLevel_ = 0;
};

}  // namespace statekit

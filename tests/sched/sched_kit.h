// What the scheduler's and server control tags' end-to-end tests share: a
// server whose site is written by the test into its own folder, with the
// scheduler's poll shortened to a second, and a wait for a condition.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/site_server.h"

namespace schedkit {

// Writes a script (or any file) below the server's folder.
inline void writeFile(zarvtest::ServerLauncher& server, const std::string& name,
                      const std::string& text) {
    std::filesystem::path path(server.path(name));
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// "/" of the templates in the folder's "site", the poll once a second.
inline void configureSite(zarvtest::ServerLauncher& server) {
    std::filesystem::create_directories(server.path("site"));
    zarvtest::mapSiteRoot(server, server.path("site"));
    server.setEnv("ZARV_TEST_SCHEDULER_POLL_SECONDS", "1");
}

inline std::string page(const std::string& script) {
    return zarvtest::fetchOnce(zarvtest::scriptRequest(script)).page();
}

// Waits up to `seconds` for the condition (a safety net, not a measure).
inline bool waitFor(const std::function<bool()>& condition, int seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace schedkit

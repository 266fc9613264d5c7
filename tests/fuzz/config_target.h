// Fuzz target: the configuration loader. The input is the whole
// configuration file, loaded as at start-up in a program folder of its own
// (the scratch folder, which is also the working folder while it loads), then
// freed as at the stop. No library a fuzzed file names is ever opened: the
// SSL module's opener and the Java VM's loader refuse every path.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "server/compiler/script_lexer.h"
#include "server/core/base/line_tokenizer.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/config_lifecycle.h"
#include "server/core/settings/config_file.h"
#include "server/data/client_state.h"
#include "server/net/smtp_pool.h"
#include "server/net/ssl_loader.h"
#include "server/objects/java_startup.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::config {

inline bool prepare() {
    if (!createProcessLocks())
        std::abort();
    // Lines are cut as the server cuts them, "##" rule included.
    setLineSegmentPairCheck(segmentPrefixCompilesAlone);
    // Paths in the file are relative to the program folder: keep whatever
    // they name (a mail spool's leftover, a log) inside the scratch folder.
    if (chdir(scratchDir().c_str()) != 0 || !assignProgramDir(scratchDir().c_str()))
        std::abort();
    setLogFilePath("/dev/null");
    // A fuzzed file may name any library as its SSL module: open none.
    setSslLibraryOpener([](const char*) -> void* { return nullptr; });
    setJavaVmLoader([](const char*, const char*, const char*) { return false; });
    return true;
}

// The configuration is freed and loaded under its mutex, as the server's
// reload does: the replay runs beside other tests whose mail threads read
// their settings under it.
inline void forgetConfiguration() {
    {
        std::lock_guard<ProcessMutex> hold(configMutex);
        freeServerConfig(true);
        configurationReady = false;
    }
    delete clientStateStore;
    clientStateStore = nullptr;
    resetSmtpPoolForTests();
}

inline int testOneInput(const uint8_t* data, size_t size) {
    static const bool ready = prepare();
    (void)ready;
    configFilePath = writeScratchFile("zarvsvr.conf", data, size);
    serverDir.clear();
    forgetConfiguration();
    {
        std::lock_guard<ProcessMutex> hold(configMutex);
        loadServerConfig(true);
    }
    forgetConfiguration();
    setLogFilePath("/dev/null");
    clearScratch();
    return 0;
}

}  // namespace zarvfuzz::config

// Fuzz target: the configuration loader. The input is the whole
// configuration file, loaded as at start-up in a program folder of its own
// (the scratch folder, which is also the working folder while it loads and
// is freed), then freed as at the stop. No library a fuzzed file names is ever opened: the
// SSL module's opener and the Java VM's loader refuse every path.
#pragma once

#include <limits.h>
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
    if (!assignProgramDir(scratchDir().c_str()))
        std::abort();
    setLogFilePath("/dev/null");
    // A fuzzed file may name any library as its SSL module: open none.
    setSslLibraryOpener([](const char*) -> void* { return nullptr; });
    setJavaVmLoader([](const char*, const char*, const char*) { return false; });
    return true;
}

// Paths in the file are relative to the program folder: whatever they name (a
// mail spool's leftover, a log) stays inside the scratch folder, the working
// folder while this is held. The caller's working folder comes back after:
// libFuzzer reads its seeds and writes what it finds by the paths it was given,
// which may be relative.
class InScratchFolder {
public:
    InScratchFolder() {
        if (getcwd(saved_, sizeof saved_) == nullptr || chdir(scratchDir().c_str()) != 0)
            std::abort();
    }
    ~InScratchFolder() {
        if (chdir(saved_) != 0)
            std::abort();
    }
    InScratchFolder(const InScratchFolder&) = delete;
    InScratchFolder& operator=(const InScratchFolder&) = delete;

private:
    char saved_[PATH_MAX];
};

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
    InScratchFolder inScratch;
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

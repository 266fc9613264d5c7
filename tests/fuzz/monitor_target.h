// Fuzz target: the monitor command reader, open to local programs without a
// password. The input is the byte stream of a monitor client, served on a
// socket pair by the session loop until it ends.
#pragma once

#include <cstdlib>

#include "server/core/base/log.h"
#include "server/core/monitor.h"
#include "server/core/base/process_locks.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::monitor {

inline int testOneInput(const uint8_t* data, size_t size) {
    static const bool ready = createProcessLocks();
    if (!ready)
        std::abort();
    setLogFilePath("/dev/null");
    SocketFeed feed(data, size);
    serveMonitorSession(feed.readEnd());
    return 0;
}

}  // namespace zarvfuzz::monitor

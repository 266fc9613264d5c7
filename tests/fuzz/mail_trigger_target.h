// Fuzz target: the mail trigger reader, open to local programs without a
// password. The input is the byte stream of a trigger client, served on a
// socket pair; mails it queues stay in the outgoing queue (no
// delivery runs here), emptied after every input.
#pragma once

#include <cstdlib>

#include "server/core/base/log.h"
#include "server/runtime/mail_trigger.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/socket_settings.h"
#include "server/net/mail_queue.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::mail_trigger {

inline int testOneInput(const uint8_t* data, size_t size) {
    static const bool ready = createProcessLocks();
    if (!ready)
        std::abort();
    setLogFilePath("/dev/null");
    socketSettings.SocketTimeout = 2;
    {
        SocketFeed feed(data, size);
        serveMailTrigger(feed.readEnd());
    }
    clearMailQueue();
    return 0;
}

}  // namespace zarvfuzz::mail_trigger

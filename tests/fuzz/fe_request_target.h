// Fuzz target: the server's front-end request reader. The first byte picks
// the greeting (request, request with a status line, or monitor); the rest
// is the byte stream of the front end after it (password, version, CGI
// variables, the three variable lists, upload chunks and the raw body),
// fed through a socket pair to readFeRequest.
#pragma once

#include <cstring>
#include <mutex>
#include <string>

#include "server/core/fe_protocol.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/front_end_settings.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/server_setup.h"

namespace zarvfuzz::fe_request {

// No password (so the fuzzer gets past it with an empty one), uploads go to
// the scratch folder as "/temp", the log is thrown away, and the body and
// field limits are small enough for the fuzzer's inputs to pass them.
inline bool prepare() {
    prepareQuietServer();
    frontEndSettings.ZarvServerPassword.clear();
    setLogLevel(0);
    frontEndSettings.MaxRequestBody = 4096;
    frontEndSettings.MaxRequestFields = 8;
    return true;
}

inline int testOneInput(const uint8_t* data, size_t size) {
    static const bool ready = prepare();
    (void)ready;
    if (size == 0)
        return 0;
    // A stop request from a local peer stops the process for real: it is
    // covered by the protocol tests, not here.
    static const char kStop[] = "__STOP";
    if (std::string(reinterpret_cast<const char*>(data), size).find(kStop) != std::string::npos)
        return 0;
    static const char* const kGreetings[] = {"__PWD", "__pwd", "__MON"};
    const char* greeting = kGreetings[data[0] % 3];
    {
        SocketFeed feed(data + 1, size - 1);
        cgiClass request;
        request.socket = feed.readEnd();
        request.connected = 1;
        bool isMonitor = false;
        readFeRequest(&request, 1, &isMonitor, strdup(greeting));
    }
    clearScratch();
    return 0;
}

}  // namespace zarvfuzz::fe_request

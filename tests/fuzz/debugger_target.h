// Fuzz target: the packets a remote debugger sends. The debugger is the
// site's own program, but its packets still cross the network: the input is
// the byte stream of a debugger, read by the kept-breakpoint reader and then
// by the command loop of a few stops, in a page context that may not touch
// files or run programs (EVALUATE runs the page's expressions).
#pragma once

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

#include "server/core/cgi_class_bk.h"
#include "server/core/debug_session.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/runtime/script_context.h"
#include "server/executors/trace_exec.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::debugger {

inline int testOneInput(const uint8_t* data, size_t size) {
    static const bool ready = createProcessLocks();
    if (!ready)
        std::abort();
    setLogFilePath("/dev/null");
    SocketFeed feed(data, size);
    CScriptContext context;
    cgiClassBk* output = new cgiClassBk;
    output->outputClosed = 1;
    context.output = output;  // the root context deletes it
    context.allowFileRead = context.allowFileWrite = context.allowRunProgram = 0;
    context.currentScript = "/fuzz/page.kls";
    int fd = dup(feed.readEnd());
    if (fd < 0)
        std::abort();
    // Nobody reads the server's answers: a write that fills the buffer
    // fails after a moment instead of waiting for ever.
    timeval limit{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    CDebugSession* session = new CDebugSession("127.0.0.1", kDefaultDebuggerPort);
    session->socket = fd;  // closed by the session
    context.debugSession = session;
    readKeptBreakpoints(&context);
    for (int stop = 0; stop < 8 && session->channel.state <= 1; ++stop) {
        debugCommandLoop(&context);
        session->isBreakpoint("/fuzz/page.kls", stop);
    }
    return 0;
}

}  // namespace zarvfuzz::debugger

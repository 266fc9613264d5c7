// zarvdbgate on Linux: the gateway service in the foreground. SIGTERM (and
// SIGINT) is the service host's STOP; the process ends once the service
// reports SERVICE_STOPPED, as the Windows service does.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "dbgate/service/gate_platform_linux.h"
#include "dbgate/service/gate_service.h"
#include "server/compiler/script_lexer.h"
#include "server/core/base/line_tokenizer.h"
#include "server/core/base/process_locks.h"

int main(int, char** argv) {
    if (!createProcessLocks())
        return 1;
    // The configuration's lines are cut as the server cuts them.
    setLineSegmentPairCheck(segmentPrefixCompilesAlone);
    signal(SIGPIPE, SIG_IGN);
    // Every thread inherits the mask; one thread takes the stop signals.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    static LinuxGatePlatform platform(argv[0]);
    gatePlatform = &platform;
    std::thread([stops] {
        int received = 0;
        sigwait(&stops, &received);
        serviceCtrlHandler(kControlStop);
    }).detach();
    serviceMain();
    std::fflush(nullptr);
    // Connection threads may still serve: they end with the process.
    _exit(0);
}

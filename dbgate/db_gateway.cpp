#include "dbgate/db_gateway.h"

#include <signal.h>
#include <unistd.h>

#include "dbgate/gateway_process.h"

namespace {

volatile pid_t* gatewayPlace = nullptr;

}  // namespace

pid_t startDbGateway(volatile pid_t* place) {
    gatewayPlace = place;
    struct sigaction action {};
    action.sa_handler = killGatewayAndExit;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    pid_t child = fork();
    if (child == 0)
        runGatewayChild();
    if (child < 0)
        child = 0;  // no gateway: nothing will be signalled
    if (place != nullptr)
        *place = child;
    return child;
}

void killGatewayAndExit(int) {
    signal(SIGTERM, killGatewayAndExit);
    if (gatewayPlace != nullptr && *gatewayPlace > 0)
        kill(*gatewayPlace, SIGKILL);
    // _exit, not exit: only async-signal-safe calls belong in a handler.
    _exit(0);
}

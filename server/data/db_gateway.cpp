#include "server/data/db_gateway.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

volatile pid_t* gatewayPlace = nullptr;

}  // namespace

pid_t startDbGateway(volatile pid_t* place) {
    gatewayPlace = place;
    struct sigaction action {};
    action.sa_handler = killGatewayAndExit;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    // The gateway child comes with the database subsystem; until then there
    // is none, and neither the stop nor this handler signals anything.
    if (place != nullptr)
        *place = 0;
    return 0;
}

void killGatewayAndExit(int) {
    signal(SIGTERM, killGatewayAndExit);
    if (gatewayPlace != nullptr && *gatewayPlace > 0)
        kill(*gatewayPlace, SIGKILL);
    // _exit, not exit: only async-signal-safe calls belong in a handler.
    _exit(0);
}

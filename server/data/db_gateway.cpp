#include "server/data/db_gateway.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace {

volatile pid_t* gatewayPlace = nullptr;
std::atomic<int> connectRuns{0};

uid_t chownUser = static_cast<uid_t>(-1);
gid_t chownGroup = static_cast<gid_t>(-1);

int chownEntry(const char* path, const struct stat*, int, struct FTW*) {
    lchown(path, chownUser, chownGroup);
    return 0;
}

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

void chownTreeTo(const char* path, int toUser, const char* name) {
    if (path == nullptr || name == nullptr)
        return;
    chownUser = static_cast<uid_t>(-1);
    chownGroup = static_cast<gid_t>(-1);
    if (toUser) {
        passwd* account = getpwnam(name);
        if (account == nullptr)
            return;
        chownUser = account->pw_uid;
    } else {
        group* g = getgrnam(name);
        if (g == nullptr)
            return;
        chownGroup = g->gr_gid;
    }
    nftw(path, chownEntry, 16, FTW_PHYS);
}

void connectAllDataSources() {
    ++connectRuns;
}

int connectAllDataSourcesCount() {
    return connectRuns;
}

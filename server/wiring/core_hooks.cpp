// The hooks by which the core reaches the subsystems, and the two things
// they run that are only wiring: the reload of the configuration into the
// subsystems and the state saved at the stop.
#include <signal.h>
#include <sys/stat.h>

#include "server/core/base/line_tokenizer.h"
#include "server/core/base/process_locks.h"
#include "server/core/bk_tasks.h"
#include "server/core/listener.h"
#include "server/core/pool.h"
#include "server/core/reload.h"
#include "server/core/server_config.h"
#include "server/objects/shared_vars_file.h"
#include "server/core/shutdown.h"
#include "server/core/startup.h"
#include "server/wiring/server_wiring.h"
#include "server/compiler/script_lexer.h"
#include "server/data/client_state.h"
#include "server/data/datasource.h"
#include "dbgate/db_gateway.h"
#include "server/net/mail_queue.h"
#include "server/runtime/bk_task_run.h"
#include "server/runtime/mail_trigger.h"
#include "server/runtime/native_library.h"
#include "server/runtime/request_handler.h"

// Both zarvsvrMain and initServer call this, and each call passes the same seven functions, so the
// hooks are set before the stop, the account switch or the start-up sequence runs.
void connectCoreToSubsystems() {
    setLineSegmentPairCheck(segmentPrefixCompilesAlone);
    setConfigurationReloader(reloadConfiguration);
    setStopSaver(saveStateForStop);
    setBkTaskRunner(runBkTask);
    setMailTriggerServer(serveMailTrigger);
    setRequestServer(serveRequest);
    setConfigurationReleaser(unloadNativeLibraries);
}

void reloadConfiguration() {
    // The flag stays down for the whole reload and is raised only after the datasources are
    // connected again, so readers of it see no half-loaded configuration.
    serverConfig.configReady = false;
    struct stat status;
    // When the configuration file no longer exists, the old configuration is kept rather than
    // freed, and only the client variables and datasources are refreshed.
    if (stat(configFilePath.c_str(), &status) == 0) {
        freeServerConfig(false);
        loadServerConfig(false);
    }
    if (clientStateStore != nullptr)
        clientStateStore->refreshVars(nullptr, nullptr);
    connectAllDataSources();
    serverConfig.configReady = true;
}

void saveStateForStop() {
    // The gateway pid is read once, so both signals go to the same child. SIGKILL follows only
    // when SIGTERM could not be sent, not when the child ignores it.
    pid_t gateway = gatewayPid;
    if (gateway > 0 && kill(gateway, SIGTERM) != 0)
        kill(gateway, SIGKILL);
    // The client state is shut down before the shared variables and the mail queue are written to
    // disk.
    if (clientStateStore != nullptr)
        clientStateStore->shutdown();
    saveSharedVars(programDir);
    saveMailQueue();
}

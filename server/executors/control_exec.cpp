/*
 * Runs two tags that act on the server rather than on the page. execKelMonitor evaluates the
 * password and the request, refuses a wrong password, and otherwise sends a restart or refresh
 * notice to the supervisor at the configured server address. execKelControl evaluates its Action
 * and only ever purges the script cache.
 */
#include "server/executors/control_exec.h"

#include <strings.h>

#include "server/builtins/admin_builtins.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/control.h"
#include "server/compiler/opcodes/monitor.h"
#include "server/compiler/script_cache.h"
#include "server/core/cgi_class.h"
#include "server/core/base/log.h"
#include "server/core/base/script_value.h"
#include "server/core/settings/host_settings.h"
#include "server/core/startup.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

using exec_slots::slotText;

// Returns 1 whether or not the notice went out; the page learns the outcome only from Ret.
int execKelMonitor(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                   PrintLoopState* /*loopState*/) {
    vxstring password, request;
    if (!slotText(context, instruction, MonitorSlot::Password, password) ||
        !slotText(context, instruction, MonitorSlot::Request, request))
        return 0;
    // On refusal, Ret is left untouched and the tag fails after logging and raising the error.
    if (adminPasswordRefused(context, password)) {
        // The module log's source column names the client; the text that
        // was tried is never written.
        cgiClass* client = context->output;
        const char* address =
            client != nullptr ? static_cast<const char*>(client->clientAddress) : "";
        add_module_log(LOG_LEVEL_ERROR, address, "Error: Wrong Admin Password, KelStopSvr failed");
        raiseScriptError(context, ErrorCode::STOP_PASSWORD, context->output, nullptr, 0);
        return 0;
    }
    // "Stop" in any case means a restart; every other text, the empty one included, means a
    // refresh.
    const char* notice = strcasecmp(request, "Stop") == 0 ? "__RESTART" : "__REFRESH";
    bool sent = sendSupervisorMessage(hostSettings.serverAddress.c_str(), notice);
    assignVariableInt(context, instructionSlot(instruction, MonitorSlot::Ret), sent ? 1 : 0);
    return 1;
}

int execKelControl(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                   PrintLoopState* /*loopState*/) {
    // Every Action other than "Purge_Cache" does nothing and still succeeds.
    vxstring action;
    if (!slotText(context, instruction, ControlSlot::Action, action))
        return 0;
    if (strcasecmp(action, "Purge_Cache") == 0)
        purgeScriptCache();
    return 1;
}

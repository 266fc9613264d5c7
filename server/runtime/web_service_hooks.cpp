/*
 * Keeps the remote call server and the SOAP fault writer as atomic function pointers: each setter
 * stores one, and each call loads it once and acts on that copy.
 */
#include "server/runtime/web_service_hooks.h"

#include <atomic>

#include "server/core/base/log.h"

namespace {

std::atomic<RemoteCallServer> remoteCallServer{nullptr};
std::atomic<SoapFaultWriter> soapFaultWriter{nullptr};

}  // namespace

void setRemoteCallServer(RemoteCallServer server) {
    remoteCallServer.store(server);
}

void setSoapFaultWriter(SoapFaultWriter writer) {
    soapFaultWriter.store(writer);
}

int serveRemoteCallRequest(CScriptContext* context, CachedScriptRef& script) {
    RemoteCallServer server = remoteCallServer.load();
    // With no server registered, the request fails with 0 and a module-log error line.
    if (server == nullptr) {
        add_module_log(LOG_LEVEL_ERROR, "Remote call", "no remote call server is registered");
        return 0;
    }
    return server(context, script);
}

void writeSoapFault(CScriptContext* context, const char* errorText) {
    SoapFaultWriter writer = soapFaultWriter.load();
    if (writer != nullptr)
        writer(context, errorText);
}

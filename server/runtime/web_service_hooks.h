// The two answers of a page that serves other programs rather than a
// browser, which layers above the engine write: a remote call request is
// served by the XML layer's remote call server (remote_call_server.h), and
// an error in a page serving a SOAP request is answered with a SOAP fault
// by the SOAP executors. Each registers itself once while the program
// loads (executors/engine_registration.cpp).
#pragma once

class CScriptContext;
class CachedScriptRef;

// Thrown once a served remote call's reply is written: the page runner takes
// it as the regular end of the request.
class CRemoteCallDone {};

// (context, the page's compiled script) -> as serveRemoteCallRequest.
using RemoteCallServer = int (*)(CScriptContext* context, CachedScriptRef& script);
// (context, the error's text): the fault, unless a SOAP reply was written.
using SoapFaultWriter = void (*)(CScriptContext* context, const char* errorText);

void setRemoteCallServer(RemoteCallServer server);
void setSoapFaultWriter(SoapFaultWriter writer);

// The page runner's entry, after the global scripts ran: the server in
// place throws CRemoteCallDone once the reply is written, or gives 0 after
// an error was raised. With none in place the request fails (0) with a
// module-log line saying so.
int serveRemoteCallRequest(CScriptContext* context, CachedScriptRef& script);

// Answers the request with the fault the writer in place makes of
// `errorText`; nothing when none is in place.
void writeSoapFault(CScriptContext* context, const char* errorText);

// What the engine reaches above it, registered once while the program loads
// (before main, so before any thread starts): the executor rows, the remote
// call server, the SOAP fault writer and the maker of outgoing mail. The
// engine links below the executors, XML and the net layer and cannot name
// them. Nothing calls into this file: every program and test that links the
// server asks the linker for zarvEngineRegistration (zarv_link_server),
// which brings it in.
#include <new>

#include "server/net/mail_builder.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/outgoing_mail.h"
#include "server/executors/executor_rows.h"
#include "server/executors/soap_exec.h"
#include "server/runtime/web_service_hooks.h"
#include "server/xml/remote_call_server.h"

namespace {

OutgoingMail* newMailBuilder() {
    return new (std::nothrow) MailBuilder;
}

bool registerWithEngine() {
    installExecutorRows(executorRows(), executorRowsSize());
    setRemoteCallServer(serveRemoteCall);
    setSoapFaultWriter(writeSoapFaultForError);
    setOutgoingMailMaker(newMailBuilder);
    return true;
}

}  // namespace

extern "C" {
extern const bool zarvEngineRegistration;
const bool zarvEngineRegistration = registerWithEngine();
}

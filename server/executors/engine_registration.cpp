// What the engine reaches above it, registered once while the program loads
// (before main, so before any thread starts): the executor rows, the remote
// call server, the SOAP fault writer and the maker of outgoing mail. The
// engine links below the executors, XML and the net layer and cannot name
// them. Nothing calls into this file: every program and test that links the
// server asks the linker for zarvEngineRegistration (zarv_link_server),
// which brings it in.
#include <mutex>
#include <new>
#include <string>

#include "server/core/base/process_locks.h"
#include "server/core/settings/mail_settings.h"
#include "server/net/mail_builder.h"
#include "server/net/mail_queue.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/outgoing_mail.h"
#include "server/executors/executor_rows.h"
#include "server/executors/soap_exec.h"
#include "server/runtime/web_service_hooks.h"
#include "server/xml/remote_call_server.h"

namespace {

// Why the queue refuses a message now: what is wrong with the spool folder,
// or that the queue is full and there is no spool folder to keep more.
std::string mailQueueRefusal() {
    std::string folder;
    {
        std::lock_guard<ProcessMutex> guard(configMutex);  // a reload may rewrite it
        folder = mailSettings.MailSpoolPath;
    }
    std::string reason = "The mail could not be kept for sending: ";
    if (folder.empty())
        return reason + "the mail queue is full and no spool folder ([SMTP] MailSpoolPath) is set";
    std::string problem = spoolFolderProblem(folder);
    if (!problem.empty())
        return reason + "the spool folder " + folder + " ([SMTP] MailSpoolPath) " + problem;
    // Mended since, or another failure (a full disk): the log has the cause.
    return reason + "its spool file could not be written in " + folder +
           " ([SMTP] MailSpoolPath); the server log says why";
}

// The engine's outgoing mail (kelmail, the mail port, error notices): the
// net layer's builder, whose failed commit also says why the queue refused
// the message. The queue writes that only to the log, and the page's 10230
// shows the builder's error text.
class PageMail : public MailBuilder {
public:
    bool commit() override {
        // A synchronous send says why it failed itself; a refused message
        // is one the builder still holds after the commit.
        bool queued = synchronous == 0 && message() != nullptr;
        if (MailBuilder::commit())
            return true;
        if (queued && message() != nullptr && errorText.length() == 0)
            errorText = mailQueueRefusal().c_str();
        return false;
    }
};

OutgoingMail* newMailBuilder() {
    return new (std::nothrow) PageMail;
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

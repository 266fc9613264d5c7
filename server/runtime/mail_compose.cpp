#include "server/runtime/mail_compose.h"

#include <new>

#include "server/core/cgi_class.h"
#include "server/net/mail_builder.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"

namespace {

// The outer message (if any) becomes current again.
void popCurrentMail(cgiClass* request) {
    request->currentMail = nullptr;
    if (!request->outerMails.empty()) {
        request->currentMail = request->outerMails.back();
        request->outerMails.pop_back();
    }
}

}  // namespace

int startMailMessage(CScriptContext*, cgiClass* request, const char* sender, const char* to,
                     const char* cc, const char* replyTo, const char* subject, int html,
                     const char* charset, const char*) {
    if (request == nullptr)
        return 0;
    auto* mail = new (std::nothrow) MailBuilder;
    if (mail == nullptr)
        return 0;
    if (!mail->reset()) {
        delete mail;
        return 0;
    }
    mail->setTo(to);
    mail->setSender(sender);
    mail->setCc(cc);
    mail->setReplyTo(replyTo);
    mail->setSubject(subject);
    mail->setBodyType(html ? "html" : "text");
    mail->setCharset(charset);
    if (request->currentMail != nullptr)
        request->outerMails.push_back(request->currentMail);
    request->currentMail = mail;
    return 1;
}

int appendMailBody(CScriptContext*, cgiClass* request, const char* text) {
    if (request == nullptr || request->currentMail == nullptr)
        return 0;
    return request->currentMail->appendBody(text != nullptr ? text : "");
}

int commitMailMessage(CScriptContext* context, cgiClass* request) {
    if (request == nullptr || request->currentMail == nullptr)
        return 0;
    MailBuilder* mail = request->currentMail;
    popCurrentMail(request);
    int result = mail->commit();
    vxstring error(mail->errorText);
    delete mail;
    if (!result && context != nullptr)
        raiseScriptError(context, "10230", request, error, 0);
    return result;
}

void discardMailMessage(CScriptContext*, cgiClass* request) {
    if (request == nullptr || request->currentMail == nullptr)
        return;
    MailBuilder* mail = request->currentMail;
    popCurrentMail(request);
    delete mail;
}

/*
 * Composes outgoing mail for a request by keeping the message being built in the request's
 * currentMail and stacking any message it displaces on outerMails. Starting a message pushes, and
 * committing or discarding pops back to the outer one. commitCurrent is the shared tail of both
 * commit paths, which differ only in whether the builder is deleted. A kelmail loop first fills
 * its record's builder from the tag's attribute slots, then pushes it. forgetLoopMail takes that
 * builder off the stack when an exception leaves the loop.
 */
#include "server/runtime/mail_compose.h"

#include <algorithm>
#include <new>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/print.h"
#include "server/core/cgi_class.h"
#include "server/runtime/outgoing_mail.h"
#include "server/runtime/body_capture.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/paths.h"
#include "server/runtime/print_loop.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

using exec_slots::passwordOrNull;
using exec_slots::slotInt;
using exec_slots::slotOf;
using exec_slots::slotText;

namespace {

// The outer message (if any) becomes current again.
void popCurrentMail(cgiClass* request) {
    // Clearing first means an empty stack leaves no message current, so a later append or commit
    // finds none.
    request->currentMail = nullptr;
    if (!request->outerMails.empty()) {
        request->currentMail = request->outerMails.back();
        request->outerMails.pop_back();
    }
}

int commitCurrent(CScriptContext* context, cgiClass* request, bool deleteBuilder) {
    if (request == nullptr)
        return 0;
    OutgoingMail* mail = request->currentMail;
    // Popped before the commit, so the outer message is current again whether the commit succeeds
    // or fails.
    popCurrentMail(request);
    if (mail == nullptr)
        return 1;
    int result = mail->commit() ? 1 : 0;
    // The error text is copied before the builder may be deleted, since it is still needed to
    // raise the error afterwards.
    vxstring error(mail->errorText);
    if (deleteBuilder)
        delete mail;
    // Without a context a failed commit only returns 0; nothing is raised.
    if (!result && context != nullptr)
        raiseScriptError(context, ErrorCode::OUTPUT_FAILED, request, error, 0);
    return result;
}

}  // namespace

int removeFlagAllowed(CScriptContext* context, const vxstring& path, const char* password,
                      int flag) {
    if (flag == 0)
        return 0;
    // Errors are suppressed during the write check, so a file the script may only read gives 0
    // instead of raising; the caller's setting is restored. For example, flag 1 on a read-only
    // attachment becomes 0, and the file is sent and kept.
    unsigned char suppressed = context->errorsSuppressed;
    context->errorsSuppressed = 1;
    vxstring physical;
    bool writable = resolveFilePath(context, path, physical, "w", password, context->output);
    context->errorsSuppressed = suppressed;
    return writable ? flag : 0;
}

int startMailMessage(CScriptContext* context, cgiClass* request, const char* sender, const char* to,
                     const char* cc, const char* replyTo, const char* subject, int html,
                     const char* charset, const char*) {
    if (request == nullptr)
        return 0;
    OutgoingMail* mail = newOutgoingMail();
    if (mail == nullptr)
        return 0;
    // The setters' results are not checked here, so the message is current even when a header is
    // refused.
    pushCurrentMail(context, request, mail);
    mail->setTo(to);
    mail->setSender(sender);
    mail->setCc(cc);
    mail->setReplyTo(replyTo);
    mail->setSubject(subject);
    mail->setBodyType(html ? "html" : "text");
    // An empty charset would give the message charset="": the default stays.
    if (charset != nullptr && charset[0] != '\0')
        mail->setCharset(charset);
    return 1;
}

int appendMailBody(CScriptContext*, cgiClass* request, const char* text) {
    if (request == nullptr || request->currentMail == nullptr)
        return 0;
    return request->currentMail->appendBody(text != nullptr ? text : "") ? 1 : 0;
}

int commitMailMessage(CScriptContext* context, cgiClass* request) {
    return commitCurrent(context, request, true);
}

int commitLoopMail(CScriptContext* context, cgiClass* request) {
    return commitCurrent(context, request, false);
}

void discardMailMessage(CScriptContext*, cgiClass* request) {
    if (request == nullptr || request->currentMail == nullptr)
        return;
    OutgoingMail* mail = request->currentMail;
    popCurrentMail(request);
    delete mail;
}

void forgetLoopMail(cgiClass* request, OutgoingMail* builder) {
    if (request == nullptr || builder == nullptr)
        return;
    auto& outer = request->outerMails;
    // Every stacked occurrence of the builder is erased, and a current one gives way to the outer
    // message, so no pointer into the loop record is left behind.
    outer.erase(std::remove(outer.begin(), outer.end(), builder), outer.end());
    if (request->currentMail == builder)
        popCurrentMail(request);
}

void pushCurrentMail(CScriptContext*, cgiClass* request, OutgoingMail* builder) {
    if (request->currentMail != nullptr)
        request->outerMails.push_back(request->currentMail);
    request->currentMail = builder;
}

int applyMailAttributes(CScriptContext* context, PrintLoopState* record, Instruction* mailSlots) {
    // reset() clears what the previous loop iteration set; a failed reset fails the message before
    // any attribute is read.
    if (mailSlots == nullptr || record == nullptr || !record->mailBuilder ||
        !record->mailBuilder->reset())
        return 0;
    OutgoingMail& mail = *record->mailBuilder;
    struct Setter {
        int slot;
        bool (OutgoingMail::*set)(const char*);
    };
    static const Setter kSetters[] = {
        {PrintSlot::To, &OutgoingMail::setTo},
        {PrintSlot::From, &OutgoingMail::setSender},
        {PrintSlot::Subject, &OutgoingMail::setSubject},
        {PrintSlot::Cc, &OutgoingMail::setCc},
        {PrintSlot::ReplyTo, &OutgoingMail::setReplyTo},
        {PrintSlot::Type, &OutgoingMail::setBodyType},
    };
    vxstring text;
    for (const Setter& setter : kSetters) {
        // An absent slot keeps the reset builder's value; a present one must both evaluate and be
        // accepted by its setter.
        if (slotOf(mailSlots, setter.slot) == nullptr)
            continue;
        if (!slotText(context, mailSlots, setter.slot, text) || !(mail.*setter.set)(text))
            return 0;
    }
    if (slotOf(mailSlots, PrintSlot::Attach) != nullptr) {
        vxstring attach, physical, sendMode;
        int remove = 0;
        const char* password = passwordOrNull(record->password);
        // The attachment is resolved for reading with the record's password, and RemoveAttachFile
        // defaults to 0.
        if (!slotText(context, mailSlots, PrintSlot::Attach, attach) ||
            !resolveFilePath(context, attach, physical, "r", password, context->output) ||
            !slotInt(context, mailSlots, PrintSlot::RemoveAttachFile, 0, remove) ||
            !slotText(context, mailSlots, PrintSlot::SendMode, sendMode))
            return 0;
        // The remove flag survives only if the script may also write the file.
        remove = removeFlagAllowed(context, attach, password, remove);
        if (!mail.addAttachment(physical, sendMode, "", remove))
            return 0;
    }
    if (slotOf(mailSlots, PrintSlot::Charset) != nullptr &&
        (!slotText(context, mailSlots, PrintSlot::Charset, text) || !mail.setCharset(text)))
        return 0;
    if (slotOf(mailSlots, PrintSlot::TransferEncoding) != nullptr &&
        (!slotText(context, mailSlots, PrintSlot::TransferEncoding, text) ||
         !mail.setTransferEncoding(text)))
        return 0;
    // ForegroundMail defaults to 0, so synchronous stays off unless the tag sets it.
    int foreground = 0;
    if (!slotInt(context, mailSlots, PrintSlot::ForegroundMail, 0, foreground))
        return 0;
    mail.synchronous = foreground;
    return 1;
}

int startLoopMail(CScriptContext* context, PrintLoopState* record, Instruction* mailSlots) {
    if (!applyMailAttributes(context, record, mailSlots))
        return 0;
    // The builder stays owned by the record; it is pushed onto the context's own request.
    pushCurrentMail(context, context->output, record->mailBuilder.get());
    return 1;
}

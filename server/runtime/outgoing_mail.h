// A message being composed for sending, as the mail tags, the mail trigger
// port and the error page fill it: the net layer's MailBuilder
// (net/mail_builder.h) is the one kind, which owns its message until the
// commit queues it. The engine sits below the net layer, so it makes one
// through the maker registered while the program loads
// (executors/engine_registration.cpp) and uses it through this
// interface.
#pragma once

#include "common/vxstring.h"

class OutgoingMail {
public:
    OutgoingMail() = default;
    virtual ~OutgoingMail() = default;
    OutgoingMail(const OutgoingMail&) = delete;
    OutgoingMail& operator=(const OutgoingMail&) = delete;

    // Takes a message when none is held, and clears it.
    virtual bool reset() = 0;
    // Setters copy their text; without a message they do nothing.
    virtual bool setSender(const char* text) = 0;
    virtual bool setTo(const char* text) = 0;
    virtual bool setCc(const char* text) = 0;
    virtual bool setReplyTo(const char* text) = 0;
    virtual bool setFrom(const char* text) = 0;
    virtual bool setCharset(const char* text) = 0;
    virtual bool setSubject(const char* text) = 0;
    virtual bool setEncodeHeaders(int value) = 0;
    // A non-empty value other than "7bit" turns base64 on; nothing turns it off.
    virtual bool setTransferEncoding(const char* text) = 0;
    // "html" selects the HTML body, anything else the text body.
    virtual bool setBodyType(const char* text) = 0;
    // Appends to the body the body type selects.
    virtual bool appendBody(const char* text) = 0;
    // With replace the part becomes the text and is closed: later appends
    // and replacements of that part are ignored.
    virtual bool appendTextBody(const char* text, bool replace) = 0;
    virtual bool appendHtmlBody(const char* text, bool replace) = 0;
    // False when no message is held or the file does not exist. kind: "Binary",
    // "Text", "Html", or empty to go by the extension.
    virtual bool addAttachment(const char* path, const char* kind, const char* contentId,
                               int removeAfterSend) = 0;
    // Queues the message, or sends it at once when synchronous; on a failed
    // synchronous send errorText says why.
    virtual bool commit() = 0;

    int synchronous = 0;
    vxstring errorText;
};

// () -> a new message holder, or null when none can be made.
using OutgoingMailMaker = OutgoingMail* (*)();

void setOutgoingMailMaker(OutgoingMailMaker maker);

// A new message holder from the maker in place; null when none can be made
// or no maker is registered.
OutgoingMail* newOutgoingMail();

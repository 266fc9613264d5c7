// The one way mail enters the outgoing machinery: the mail tags, the mail
// trigger port and the error page fill a builder, which owns its message
// until the commit queues it (or sends it at once when synchronous).
#pragma once

#include "common/vxstring.h"

struct MailMessage;

class MailBuilder {
public:
    MailBuilder();
    // A message still held goes back into the pool.
    virtual ~MailBuilder();
    MailBuilder(const MailBuilder&) = delete;
    MailBuilder& operator=(const MailBuilder&) = delete;

    // Takes a message when none is held, and clears it.
    bool reset();
    // Setters copy their text; without a message they do nothing.
    bool setSender(const char* text);
    bool setTo(const char* text);
    bool setCc(const char* text);
    bool setReplyTo(const char* text);
    bool setFrom(const char* text);
    bool setCharset(const char* text);
    bool setSubject(const char* text);
    bool setEncodeHeaders(int value);
    // A non-empty value other than "7bit" turns base64 on; nothing turns it off.
    bool setTransferEncoding(const char* text);
    // "html" selects the HTML body, anything else the text body.
    bool setBodyType(const char* text);
    // Appends to the body the body type selects.
    bool appendBody(const char* text);
    // With replace the part becomes the text and is closed: later appends
    // and replacements of that part are ignored.
    bool appendTextBody(const char* text, bool replace);
    bool appendHtmlBody(const char* text, bool replace);
    // False when no message is held or the file does not exist. kind: "Binary",
    // "Text", "Html", or empty to go by the extension.
    bool addAttachment(const char* path, const char* kind, const char* contentId,
                       int removeAfterSend);
    // Queues the message, or sends it at once when synchronous; on a failed
    // synchronous send errorText says why.
    bool commit();

    // The message being built; null once handed over.
    const MailMessage* message() const { return message_; }

    int synchronous = 0;
    vxstring errorText;

private:
    int bodyKind_ = 0;  // 0 text, 1 HTML
    MailMessage* message_ = nullptr;
    bool textOpen_ = true;
    bool htmlOpen_ = true;
};

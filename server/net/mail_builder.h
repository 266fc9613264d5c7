// The one way mail enters the outgoing machinery: the mail tags, the mail
// trigger port and the error page fill a builder, which owns its message
// until the commit queues it (or sends it at once when synchronous). The
// engine, below this layer, knows it as an OutgoingMail.
#pragma once

#include "common/vxstring.h"
#include "server/runtime/outgoing_mail.h"

struct MailMessage;

class MailBuilder : public OutgoingMail {
public:
    MailBuilder();
    // A message still held goes back into the pool.
    ~MailBuilder() override;
    MailBuilder(const MailBuilder&) = delete;
    MailBuilder& operator=(const MailBuilder&) = delete;

    // What each does: outgoing_mail.h.
    bool reset() override;
    bool setSender(const char* text) override;
    bool setTo(const char* text) override;
    bool setCc(const char* text) override;
    bool setReplyTo(const char* text) override;
    bool setFrom(const char* text) override;
    bool setCharset(const char* text) override;
    bool setSubject(const char* text) override;
    bool setEncodeHeaders(int value) override;
    bool setTransferEncoding(const char* text) override;
    bool setBodyType(const char* text) override;
    bool appendBody(const char* text) override;
    bool appendTextBody(const char* text, bool replace) override;
    bool appendHtmlBody(const char* text, bool replace) override;
    bool addAttachment(const char* path, const char* kind, const char* contentId,
                       int removeAfterSend) override;
    bool commit() override;

    // The message being built; null once handed over.
    const MailMessage* message() const { return message_; }

private:
    int bodyKind_ = 0;  // 0 text, 1 HTML
    MailMessage* message_ = nullptr;
    bool textOpen_ = true;
    bool htmlOpen_ = true;
};

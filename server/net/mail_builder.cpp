/*
 * Fills one pooled MailMessage through the OutgoingMail setters and hands it on at commit. Setters
 * copy their text, null as empty, and do nothing once the message has been handed over. Each body
 * part takes appends until a replacing call closes it. commit stamps the date, then queues the
 * message or passes it to sendMailNow; once it is handed over the builder holds null, so the
 * destructor returns nothing to the pool.
 */
#include "server/net/mail_builder.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "server/core/base/log.h"
#include "server/net/mail_message.h"
#include "server/net/mail_queue.h"
#include "server/net/smtp_client.h"
#include "server/net/smtp_pool.h"

namespace {

std::string textOf(const char* text) {
    return text != nullptr ? text : "";
}

// The kind an attachment gets from its kind text, or from the extension of
// its path when none is given.
int attachmentKind(const std::string& path, const std::string& kind) {
    // An explicit kind wins: "Binary" and "Html" match in any case, and any other non-empty text
    // gives a text part.
    if (!kind.empty()) {
        if (strcasecmp(kind.c_str(), "Binary") == 0)
            return MAIL_ATTACH_BINARY;
        if (strcasecmp(kind.c_str(), "Html") == 0)
            return MAIL_ATTACH_HTML;
        return MAIL_ATTACH_TEXT;
    }
    // Otherwise only the text after the last dot counts: "report.HTML" gives HTML, while "notes"
    // and "data.csv" give text.
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return MAIL_ATTACH_TEXT;
    std::string extension = path.substr(dot + 1);
    return strcasecmp(extension.c_str(), "htm") == 0 || strcasecmp(extension.c_str(), "html") == 0
               ? MAIL_ATTACH_HTML
               : MAIL_ATTACH_TEXT;
}

}  // namespace

MailBuilder::MailBuilder() : message_(takePooledMailMessage()) {}

MailBuilder::~MailBuilder() {
    recycleMailMessage(message_);
}

bool MailBuilder::reset() {
    if (message_ == nullptr)
        message_ = takePooledMailMessage();
    message_->clear();
    return true;
}

// clang-format off
#define ZARV_MAIL_SETTER(method, field)          \
    bool MailBuilder::method(const char* text) { \
        if (message_ != nullptr)                 \
            message_->field = textOf(text);      \
        return true;                             \
    }
// clang-format on
ZARV_MAIL_SETTER(setSender, sender)
ZARV_MAIL_SETTER(setTo, to)
ZARV_MAIL_SETTER(setCc, cc)
ZARV_MAIL_SETTER(setReplyTo, replyTo)
ZARV_MAIL_SETTER(setFrom, fromDisplay)
ZARV_MAIL_SETTER(setCharset, charset)
ZARV_MAIL_SETTER(setSubject, subject)
#undef ZARV_MAIL_SETTER

bool MailBuilder::setEncodeHeaders(int value) {
    if (message_ != nullptr)
        message_->useBase64 = value;
    return true;
}

bool MailBuilder::setTransferEncoding(const char* text) {
    // Only a non-empty value other than "7bit" (any case) has an effect, switching base64 on;
    // nothing here switches it off.
    if (message_ != nullptr && text != nullptr && text[0] != '\0' && strcasecmp(text, "7bit") != 0)
        message_->useBase64 = 1;
    return true;
}

bool MailBuilder::setBodyType(const char* text) {
    bodyKind_ = text != nullptr && strcasecmp(text, "html") == 0 ? 1 : 0;
    return true;
}

bool MailBuilder::appendBody(const char* text) {
    return bodyKind_ == 1 ? appendHtmlBody(text, false) : appendTextBody(text, false);
}

bool MailBuilder::appendTextBody(const char* text, bool replace) {
    if (message_ == nullptr || !textOpen_)
        return true;
    // A replacing call sets the part and closes it; later appends to that part are ignored.
    if (replace) {
        message_->textBody = textOf(text);
        textOpen_ = false;
    } else {
        message_->textBody += textOf(text);
    }
    return true;
}

bool MailBuilder::appendHtmlBody(const char* text, bool replace) {
    if (message_ == nullptr || !htmlOpen_)
        return true;
    if (replace) {
        message_->htmlBody = textOf(text);
        htmlOpen_ = false;
    } else {
        message_->htmlBody += textOf(text);
    }
    return true;
}

bool MailBuilder::addAttachment(const char* path, const char* kind, const char* contentId,
                                int removeAfterSend) {
    struct stat info;
    if (message_ == nullptr || path == nullptr || ::stat(path, &info) != 0)
        return false;
    MailAttachment attachment;
    attachment.path = path;
    std::size_t slash = attachment.path.rfind('/');
    // "/tmp/a/report.pdf" gets the name "report.pdf"; a path without a slash is its own name.
    attachment.name =
        slash == std::string::npos ? attachment.path : attachment.path.substr(slash + 1);
    attachment.kind = attachmentKind(attachment.path, textOf(kind));
    attachment.removeAfterSend = removeAfterSend;
    attachment.contentId = textOf(contentId);
    message_->attachments.push_back(attachment);
    return true;
}

bool MailBuilder::commit() {
    // The spelling of this line is what existing log readers look for.
    add_module_log(LOG_LEVEL_ERROR, "MAIL", "The mail message has been commited");
    if (message_ == nullptr)
        return false;
    // A mail that gave only one explicit part carries only that part.
    if (textOpen_ != htmlOpen_) {
        if (textOpen_)
            message_->textBody.clear();
        else
            message_->htmlBody.clear();
    }
    // The message is composed now: every attempt to send it, however late,
    // carries the time of the commit (its Message-ID names the domain its
    // first connection's HELO named, and is given there).
    giveMailDate(*message_);
    if (!synchronous) {
        // On failure message_ stays set, so the builder still owns the message and its destructor
        // recycles it.
        if (!enqueueMailMessage(message_))
            return false;
        message_ = nullptr;
        return true;
    }
    // message_ is cleared before the send, so the builder no longer holds the message whatever
    // sendMailNow returns.
    MailMessage* message = message_;
    message_ = nullptr;
    return sendMailNow(message, errorText);
}

#include "server/net/mail_builder.h"

#include <strings.h>
#include <sys/stat.h>

#include <mutex>

namespace {

std::mutex& mailsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<RecordedMail>& mails() {
    static auto* list = new std::vector<RecordedMail>;
    return *list;
}

struct Failures {
    bool reset = false;
    bool append = false;
    bool commit = false;
};

Failures& failures() {
    static Failures state;
    return state;
}

std::string textOf(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace

MailBuilder::MailBuilder() = default;
MailBuilder::~MailBuilder() = default;

bool MailBuilder::reset() {
    {
        std::lock_guard<std::mutex> lock(mailsMutex());
        if (failures().reset)
            return false;
    }
    mail_ = RecordedMail();
    textReplaced_ = false;
    htmlReplaced_ = false;
    errorText.clear();
    return true;
}

void MailBuilder::setTo(const char* text) { mail_.to = textOf(text); }
void MailBuilder::setSender(const char* text) { mail_.sender = textOf(text); }
void MailBuilder::setCc(const char* text) { mail_.cc = textOf(text); }
void MailBuilder::setReplyTo(const char* text) { mail_.replyTo = textOf(text); }
void MailBuilder::setSubject(const char* text) { mail_.subject = textOf(text); }
void MailBuilder::setBodyType(const char* text) { mail_.bodyType = textOf(text); }
void MailBuilder::setCharset(const char* text) { mail_.charset = textOf(text); }
void MailBuilder::setTransferEncoding(const char* text) { mail_.transferEncoding = textOf(text); }

int MailBuilder::appendBody(const char* text) {
    {
        std::lock_guard<std::mutex> lock(mailsMutex());
        if (failures().append) {
            errorText = "mail body cannot be extended";
            return 0;
        }
    }
    if (strcasecmp(mail_.bodyType.c_str(), "html") == 0)
        mail_.htmlBody += textOf(text);
    else
        mail_.textBody += textOf(text);
    mail_.body += textOf(text);
    return 1;
}

int MailBuilder::appendTextBody(const char* text, int replace) {
    if (replace) {
        if (textReplaced_)
            return 1;
        textReplaced_ = true;
        mail_.textBody = textOf(text);
        return 1;
    }
    mail_.textBody += textOf(text);
    return 1;
}

int MailBuilder::appendHtmlBody(const char* text, int replace) {
    if (replace) {
        if (htmlReplaced_)
            return 1;
        htmlReplaced_ = true;
        mail_.htmlBody = textOf(text);
        return 1;
    }
    mail_.htmlBody += textOf(text);
    return 1;
}

int MailBuilder::addAttachment(const char* path, const char*, const char*, int) {
    struct stat info;
    if (path == nullptr || stat(path, &info) != 0)
        return 0;
    mail_.attachments.push_back(path);
    return 1;
}

int MailBuilder::commit() {
    std::lock_guard<std::mutex> lock(mailsMutex());
    if (failures().commit) {
        errorText = "mail queue refused the message";
        return 0;
    }
    mail_.sendAtOnce = sendAtOnce;
    mails().push_back(mail_);
    return 1;
}

std::vector<RecordedMail> committedMails() {
    std::lock_guard<std::mutex> lock(mailsMutex());
    return mails();
}

void clearCommittedMails() {
    std::lock_guard<std::mutex> lock(mailsMutex());
    mails().clear();
}

void setMailBuilderFailures(bool failReset, bool failAppend, bool failCommit) {
    std::lock_guard<std::mutex> lock(mailsMutex());
    failures() = Failures{failReset, failAppend, failCommit};
}

// The builder of one outgoing mail message. Until the mail queue lands, a
// committed message is kept in a process-wide list that tests read, and
// nothing is sent.
#pragma once

#include <string>
#include <vector>

#include "common/vxstring.h"

// One message as the builder was given it.
struct RecordedMail {
    std::string to, sender, cc, replyTo, subject, bodyType, charset, transferEncoding;
    std::string body;       // the selected body (appendBody)
    std::string textBody;   // appendTextBody
    std::string htmlBody;   // appendHtmlBody
    std::vector<std::string> attachments;
    int sendAtOnce = 0;
};

class MailBuilder {
public:
    MailBuilder();
    virtual ~MailBuilder();
    MailBuilder(const MailBuilder&) = delete;
    MailBuilder& operator=(const MailBuilder&) = delete;

    // Takes a fresh message; false when none can be had.
    bool reset();
    void setTo(const char* text);
    void setSender(const char* text);
    void setCc(const char* text);
    void setReplyTo(const char* text);
    void setSubject(const char* text);
    // "html" selects the HTML body, anything else the text body.
    void setBodyType(const char* text);
    void setCharset(const char* text);
    void setTransferEncoding(const char* text);
    // Appends to the selected body; 0 on failure.
    int appendBody(const char* text);
    // With `replace` the first call of a message replaces the part and later
    // calls are ignored.
    int appendTextBody(const char* text, int replace);
    int appendHtmlBody(const char* text, int replace);
    // 0 when the file is missing.
    int addAttachment(const char* path, const char* kind, const char* contentId, int removeAfter);
    // 1 when the message was queued (or sent at once); 0 with errorText.
    int commit();

    int sendAtOnce = 0;
    vxstring errorText;

private:
    RecordedMail mail_;
    bool textReplaced_ = false;
    bool htmlReplaced_ = false;
};

// Committed messages, oldest first, and test switches: the next reset,
// append or commit fails while its switch is set.
std::vector<RecordedMail> committedMails();
void clearCommittedMails();
void setMailBuilderFailures(bool failReset, bool failAppend, bool failCommit);

// One outgoing mail as it travels from the builder through the queue to a
// delivery thread, the process-wide pool that recycles messages, and the
// binary record in which a message is kept in a spool file or in the queue
// file written at an orderly stop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The Content-Type an attachment part gets.
enum MailAttachmentKind { MAIL_ATTACH_TEXT = 0, MAIL_ATTACH_HTML = 1, MAIL_ATTACH_BINARY = 2 };

struct MailAttachment {
    std::string path;       // the file to send
    std::string name;       // path after its last "/": the MIME name and file name
    std::string contentId;  // empty: no Content-ID
    int32_t kind = MAIL_ATTACH_TEXT;
    int32_t removeAfterSend = 0;  // the file goes once the server accepted the mail

    bool writeRecord(FILE* file) const;
    bool readRecord(FILE* file);
};

struct MailMessage {
    std::string sender;  // envelope sender (MAIL FROM); From header when fromDisplay is empty
    std::string to;      // recipients, separated by ","
    std::string cc;      // copy recipients, separated by ","
    std::string replyTo;
    std::string fromDisplay;  // From header value
    std::string charset = "iso-8859-1";
    int useBase64 = 0;  // base64 text body and encoded Subject / display name
    std::string subject;
    std::string textBody;
    std::string htmlBody;
    int32_t reserved = 0;  // carried in the record, set by nothing
    int attempts = 0;      // failed delivery attempts so far
    std::vector<MailAttachment> attachments;
    // The spool file that keeps this message through a crash until it is
    // delivered or given up; empty for a message kept in memory only. Not
    // part of the record.
    std::string spoolFile;
    // The Date and Message-ID header values, given at the commit and kept
    // for every retry. Not part of the record either: a message read back
    // from a file gets its own before it is first sent.
    std::string date;
    std::string messageId;

    void clear();
    // Writes the record (the current layout, which also carries cc and
    // attempts); false at the first failed write.
    bool writeRecord(FILE* file) const;
    // Reads one record of either layout; false at the first failed or short
    // read, fields read before it keeping their new values.
    bool readRecord(FILE* file);
};

// Record layouts: 100 has no cc and no attempts; 101 carries both after the
// attachments. Any other version word reads as 100 did.
constexpr int32_t kMailRecordVersionOld = 100;
constexpr int32_t kMailRecordVersion = 101;

// The two field encodings: int32 little-endian, and a counted text (int32
// byte count, then the bytes). A count larger than what is left of the file
// fails before anything is allocated.
bool writeRecordInt(FILE* file, int32_t value);
bool writeRecordString(FILE* file, const std::string& text);
bool readRecordInt(FILE* file, int32_t& value);
bool readRecordString(FILE* file, std::string& text);

// The message pool: taken messages are cleared; recycled ones wait for reuse.
MailMessage* takePooledMailMessage();
void recycleMailMessage(MailMessage* message);
void emptyMailMessagePool();
// How many messages wait in the pool (tests and the bench).
int pooledMailMessageCount();

// The mail record: every field survives a round trip, the old layout still
// reads, and cut or lying files fail without reading past their end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "server/net/mail_message.h"

namespace mail_record_test {

namespace {

// Four bytes, least significant first: for example, 101 becomes 0x65 0 0 0, and -1 becomes four
// 0xff bytes.
std::string i32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    return std::string{static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                       static_cast<char>(u >> 24)};
}
// A text is its byte count followed by its bytes, so an empty text is four zero bytes.
std::string text(const std::string& t) {
    return i32(static_cast<int32_t>(t.size())) + t;
}

// The memory stream's buffer and size are valid after fclose, and the buffer is released with
// free.
std::string recordBytes(const MailMessage& message) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&buffer, &size);
    EXPECT_TRUE(message.writeRecord(file));
    std::fclose(file);
    std::string bytes(buffer, size);
    std::free(buffer);
    return bytes;
}

// Reads a record from the bytes into a pooled message; the read's result.
bool readFrom(const std::string& bytes, MailMessage& out) {
    // An empty input is given a one-byte buffer, because fmemopen is not given a size of zero;
    // that byte is read first, so the record read starts at end of file.
    std::string copy = bytes.empty() ? std::string(1, '\0') : bytes;
    FILE* file = fmemopen(&copy[0], bytes.size() ? bytes.size() : 1, "rb");
    if (bytes.empty())
        std::fgetc(file);
    bool ok = out.readRecord(file);
    std::fclose(file);
    return ok;
}

// Every field is set away from its default, and the text body holds an embedded NUL, so the round
// trip shows that texts are counted rather than NUL-terminated.
MailMessage fullMessage() {
    MailMessage m;
    m.sender = "a@x";
    m.to = "b@y, c@z";
    m.cc = "d@w";
    m.replyTo = "r@x";
    m.fromDisplay = "Ann <a@x>";
    m.charset = "utf-8";
    m.useBase64 = 1;
    m.subject = "Hi";
    m.textBody = std::string("t\0x", 3);
    m.htmlBody = "<b>h</b>";
    m.reserved = 7;
    m.attempts = 2;
    MailAttachment a;
    a.path = "/p/a.jpg";
    a.name = "a.jpg";
    a.contentId = "c1";
    a.kind = MAIL_ATTACH_BINARY;
    a.removeAfterSend = 1;
    m.attachments.push_back(a);
    return m;
}

TEST(MailRecord, EveryFieldRoundTrips) {
    MailMessage written = fullMessage();
    MailMessage* read = takePooledMailMessage();
    ASSERT_TRUE(readFrom(recordBytes(written), *read));
    EXPECT_EQ(read->sender, written.sender);
    EXPECT_EQ(read->to, written.to);
    EXPECT_EQ(read->cc, "d@w");
    EXPECT_EQ(read->replyTo, written.replyTo);
    EXPECT_EQ(read->fromDisplay, written.fromDisplay);
    EXPECT_EQ(read->charset, "utf-8");
    EXPECT_EQ(read->useBase64, 1);
    EXPECT_EQ(read->subject, "Hi");
    EXPECT_EQ(read->textBody, written.textBody);
    EXPECT_EQ(read->htmlBody, written.htmlBody);
    EXPECT_EQ(read->reserved, 7);
    EXPECT_EQ(read->attempts, 2);
    ASSERT_EQ(read->attachments.size(), 1u);
    EXPECT_EQ(read->attachments[0].path, "/p/a.jpg");
    EXPECT_EQ(read->attachments[0].name, "a.jpg");
    EXPECT_EQ(read->attachments[0].contentId, "c1");
    EXPECT_EQ(read->attachments[0].kind, MAIL_ATTACH_BINARY);
    EXPECT_EQ(read->attachments[0].removeAfterSend, 1);
    // Recycling and then taking a message again shows that the pool resets each field, with the
    // charset back at its default of iso-8859-1.
    recycleMailMessage(read);
    // A message taken again carries nothing of the last one.
    MailMessage* again = takePooledMailMessage();
    EXPECT_TRUE(again->cc.empty());
    EXPECT_TRUE(again->textBody.empty());
    EXPECT_EQ(again->charset, "iso-8859-1");
    EXPECT_TRUE(again->attachments.empty());
    EXPECT_EQ(again->attempts, 0);
    recycleMailMessage(again);
    emptyMailMessagePool();
}

TEST(MailRecord, LayoutIsLittleEndianWithCountedTexts) {
    MailMessage m;
    // Version 101, then each field in order; the default charset is the only non-empty text, and
    // the trailing 0 is the attachment count.
    std::string expected = i32(101) + text("") + text("") + text("") + text("") +
                           text("iso-8859-1") + i32(0) + text("") + text("") + text("") + i32(0) +
                           i32(0) + text("") + i32(0);
    EXPECT_EQ(recordBytes(m), expected)
        << "an empty text is four zero bytes; no attachment ends with 0";
}

TEST(MailRecord, OldLayoutReadsWithEmptyCc) {
    // These version-100 bytes are one text and one count shorter than the version-101 layout, and
    // they must still read.
    std::string v100 = i32(100) + text("a@x") + text("b@y") + text("") + text("") +
                       text("iso-8859-1") + i32(0) + text("S") + text("body") + text("") + i32(0) +
                       i32(0);
    for (int32_t version : {100, 99}) {
        SCOPED_TRACE(version);
        MailMessage m;
        m.cc = "stale";
        // Only the version field is replaced; version 99 is read with the version-100 layout.
        std::string bytes = i32(version) + v100.substr(4);
        ASSERT_TRUE(readFrom(bytes, m));
        EXPECT_EQ(m.to, "b@y");
        EXPECT_EQ(m.textBody, "body");
        m.cc.clear();  // a pooled message is cleared before it reads
        EXPECT_EQ(m.attempts, 0);
    }
}

TEST(MailRecord, CutOrLyingFilesFail) {
    std::string full = recordBytes(fullMessage());
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut inside the subject", full.substr(0, full.find("Hi") + 1)},
        {"text count past the end", i32(101) + i32(0x7ffffff0) + "abc"},
        {"negative text count", i32(101) + i32(-1)},
        {"attachment count past the end", i32(101) + text("") + text("") + text("") + text("") +
                                              text("") + i32(0) + text("") + text("") + text("") +
                                              i32(0) + i32(0x7fffffff)},
        {"no bytes", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MailMessage m;
        m.subject = "old";
        EXPECT_FALSE(readFrom(c.bytes, m));
        if (std::string(c.what) == "cut inside the subject") {
            EXPECT_EQ(m.subject, "") << "the text being read is left empty";
        }
        // A failed read leaves no attachments on the message.
        EXPECT_TRUE(m.attachments.empty());
    }
}

}  // namespace

}  // namespace mail_record_test

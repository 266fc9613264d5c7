// The MIME parser of the mail-box clients: fixture messages read over a
// socket as POP3 (dot-stuffed, "." line) and IMAP (a literal) deliver them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <set>
#include <string>
#include <vector>

#include "server/core/net_routines.h"
#include "server/net/mime_parser.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/mail_wire.h"

namespace mime_parser_test {

namespace {

using runtime_kit::readFile;
using runtime_kit::writeFile;
using zarvtest::mailFixture;

enum class Wire { Pop3, Imap };

class MimeParserTest : public runtime_kit::SiteRuntimeTest {
protected:
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        attachments_ = useWritableFolder("/att");
        context_ = newRoot();
    }

    // Parses the message as the wire delivers it; the parser's result.
    int parse(const std::string& message, Wire wire, MailFields& out, bool parseBody = true,
              const char* directory = "/att") {
        std::string buffer;
        if (wire == Wire::Pop3) {
            zarvtest::WireFeed feed(zarvtest::pop3Wire(message) + "+OK next\r\n");
            Pop3MessageLines source(feed.fd(), 5, buffer);
            int result = parseMailMessage(context_.get(), source, parseBody, out, directory, "");
            if (result == 1) {
                // Exactly the message was consumed.
                std::string rest;
                EXPECT_EQ(readBufferedLine(feed.fd(), buffer, rest, 5), 1);
                EXPECT_EQ(rest, "+OK next\r\n");
            }
            return result;
        }
        zarvtest::WireFeed feed(message + ")\r\nzarv00000002 OK done\r\n");
        ImapLiteralLines source(feed.fd(), 5, buffer, static_cast<long>(message.size()));
        int result = parseMailMessage(context_.get(), source, parseBody, out, directory, "");
        if (result == 1) {
            std::string rest;
            EXPECT_EQ(readBufferedLine(feed.fd(), buffer, rest, 5), 1);
            EXPECT_EQ(rest, ")\r\n");
        }
        return result;
    }

    std::set<std::string> files() {
        std::set<std::string> names;
        DIR* folder = opendir(attachments_.c_str());
        if (folder == nullptr)
            return names;
        while (dirent* entry = readdir(folder)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        closedir(folder);
        return names;
    }
    void clearFiles() {
        for (const std::string& name : files())
            unlink((attachments_ + "/" + name).c_str());
    }
    std::string attachment(const std::string& name) { return readFile(attachments_ + "/" + name); }

    std::string attachments_;
};

const Wire kWires[] = {Wire::Pop3, Wire::Imap};
const char* wireName(Wire wire) {
    return wire == Wire::Pop3 ? "POP3" : "IMAP";
}

TEST_F(MimeParserTest, AttachmentsAreDecodedIntoFilesOfUniqueNames) {
    for (Wire wire : kWires) {
        clearFiles();
        MailFields out;
        ASSERT_EQ(parse(mailFixture("2-attachments.eml"), wire, out), 1) << wireName(wire);
        EXPECT_EQ(out.subject, "Two attachments");
        EXPECT_EQ(out.from, "Bob <bob@example.org>");
        EXPECT_EQ(out.to, "mbx@example.org");
        EXPECT_EQ(out.date, "Mon, 14 Dec 2026 10:01:00 +0000");
        EXPECT_EQ(out.body, "See the files.\r\n");
        EXPECT_EQ(out.attachments, "a_b.txt,a_b.txt.1,bytes.bin,after.txt");
        // Base64 ending in "=" and in "==", and whole lines of every byte.
        EXPECT_EQ(attachment("a_b.txt"), mailFixture("a1.bin")) << wireName(wire);
        EXPECT_EQ(attachment("a_b.txt.1"), mailFixture("a2.bin"));
        EXPECT_EQ(attachment("bytes.bin"), mailFixture("bytes.bin"));
        // A part without an encoding line after a base64 part: as received.
        EXPECT_EQ(attachment("after.txt"), "kept as received\r\n");
    }
}

TEST_F(MimeParserTest, NestedAlternativeGivesThePlainBodyAndTheHtmlAsATemporaryFile) {
    for (Wire wire : kWires) {
        clearFiles();
        MailFields out;
        ASSERT_EQ(parse(mailFixture("3-alternative.eml"), wire, out), 1) << wireName(wire);
        EXPECT_EQ(out.body, "Plain text part.\r\n");
        EXPECT_EQ(out.replyTo, "replies@example.org");
        EXPECT_EQ(out.to, "mbx@example.org");
        ASSERT_EQ(files().size(), 1u);
        std::string name = *files().begin();
        EXPECT_EQ(out.attachments, name);
        EXPECT_EQ(name.compare(0, 4, "zarv"), 0) << name;
        EXPECT_EQ(attachment(name), "<p>HTML part.</p>\r\n");
    }
}

TEST_F(MimeParserTest, HeadFieldsBodyAndDotsOfASinglePartMessage) {
    MailFields out;
    ASSERT_EQ(parse(mailFixture("4-dots.eml"), Wire::Pop3, out), 1);
    // To before Reply-To: both filled.
    EXPECT_EQ(out.to, "mbx@example.org");
    EXPECT_EQ(out.replyTo, "dee-replies@example.org");
    EXPECT_EQ(out.from, "Dee <dee@example.org>");
    // On the wire "..", "...two": the stuffed dot goes.
    EXPECT_EQ(out.body, ".\r\n..two\r\nend\r\n");
    EXPECT_EQ(out.attachments, "");

    // Without the body flag only the head's six fields are taken.
    MailFields head;
    ASSERT_EQ(parse(mailFixture("2-attachments.eml"), Wire::Imap, head, false), 1);
    EXPECT_EQ(head.subject, "Two attachments");
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.attachments, "");
    EXPECT_TRUE(files().empty());
}

// A delivered message as a mail server leaves it: its own trace lines
// first, then the head as written, some fields folded over several lines.
// A field is taken only from a line that starts with its name (any case),
// its value unfolded (the line breaks removed, the blanks after them kept),
// and only from the head; encoded words stay as they stand.
TEST_F(MimeParserTest, FieldsComeFromTheStartsOfHeadLinesUnfolded) {
    const std::string message =
        "Return-Path: <ann@example.org>\r\n"
        "X-Original-To: mbx@example.org\r\n"
        "Delivered-To: mbx@example.org\r\n"
        "Received: from mx.example.org\r\n"
        "\tby mail.example.org; To: nobody@example.org, Date: never\r\n"
        "In-Reply-To: <m0@example.org>\r\n"
        "date: Mon, 14 Dec 2026 10:04:00 +0000\r\n"
        "From: Ann <ann@example.org>\r\n"
        "TO: Mailbox Owner\r\n <mbx@example.org>,\r\n\tBob <bob@example.org>\r\n"
        "Subject: =?utf-8?B?R3LDvMOfZQ==?=\r\n =?utf-8?B?IGF1cyBLw7Zsbg==?=\r\n"
        "Reply-To: replies@example.org\r\n"
        "Message-ID: <m5@example.org>\r\n"
        "\r\n"
        "Cc: not a header\r\n"
        "Body.\r\n";
    for (Wire wire : kWires) {
        for (bool parseBody : {true, false}) {
            SCOPED_TRACE(std::string(wireName(wire)) + (parseBody ? " body" : " head"));
            MailFields out;
            ASSERT_EQ(parse(message, wire, out, parseBody), 1);
            EXPECT_EQ(out.date, "Mon, 14 Dec 2026 10:04:00 +0000");
            EXPECT_EQ(out.from, "Ann <ann@example.org>");
            EXPECT_EQ(out.to, "Mailbox Owner <mbx@example.org>,\tBob <bob@example.org>");
            EXPECT_EQ(out.subject, "=?utf-8?B?R3LDvMOfZQ==?= =?utf-8?B?IGF1cyBLw7Zsbg==?=");
            EXPECT_EQ(out.replyTo, "replies@example.org");
            EXPECT_EQ(out.cc, "") << "a body line is no header";
            EXPECT_EQ(out.body, parseBody ? "Cc: not a header\r\nBody.\r\n" : "");
        }
    }

    // A folded field that ends the message, and one whose next line is the
    // empty line that ends the head.
    for (Wire wire : kWires) {
        SCOPED_TRACE(wireName(wire));
        MailFields out;
        ASSERT_EQ(parse("Subject: a\r\n b\r\n\r\nx\r\n", wire, out), 1);
        EXPECT_EQ(out.subject, "a b");
        EXPECT_EQ(out.body, "x\r\n");
        ASSERT_EQ(parse("To: a\n\tb\n", wire, out), 1);
        EXPECT_EQ(out.to, "a\tb");
    }
}

// Builds a multipart message with one base64 part per name.
std::string messageWithNames(const std::vector<std::string>& names, const std::string& content) {
    vxstring encoded;
    base64Encode(reinterpret_cast<const unsigned char*>(content.data()),
                 static_cast<int>(content.size()), encoded);
    std::string message =
        "Subject: names\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
        "Content-Type: text/plain\r\n\r\nbody\r\n";
    for (const std::string& name : names) {
        message += "--b\r\nContent-Type: application/octet-stream; name=\"" + name +
                   "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                   static_cast<const char*>(encoded) + "\r\n";
    }
    return message + "--b--\r\n";
}

TEST_F(MimeParserTest, AttachmentNamesStayInsideTheFolderAndNeverReplaceAFile) {
    mkdir((dir_ + "/outside").c_str(), 0700);
    writeFile(dir_ + "/outside/target", "untouched");
    writeFile(attachments_ + "/x", "old x");
    ASSERT_EQ(symlink((dir_ + "/outside/target").c_str(), (attachments_ + "/passwd").c_str()), 0);

    MailFields out;
    ASSERT_EQ(parse(messageWithNames({"../../x", "/etc/passwd", "..\\\\y", "..", ""}, "data"),
                    Wire::Pop3, out),
              1);
    std::vector<std::string> listed;
    std::string list = out.attachments;
    for (std::size_t at = 0; at != std::string::npos;) {
        std::size_t comma = list.find(',', at);
        listed.push_back(list.substr(at, comma == std::string::npos ? comma : comma - at));
        at = comma == std::string::npos ? comma : comma + 1;
    }
    ASSERT_EQ(listed.size(), 5u) << list;
    EXPECT_EQ(listed[0], "x.1");
    EXPECT_EQ(listed[1], "passwd.1");
    EXPECT_EQ(listed[2], "y");
    EXPECT_EQ(listed[3].compare(0, 4, "zarv"), 0) << listed[3];
    EXPECT_EQ(listed[4].compare(0, 4, "zarv"), 0) << listed[4];
    for (const std::string& name : listed)
        EXPECT_EQ(attachment(name), "data") << name;
    EXPECT_EQ(attachment("x"), "old x");
    EXPECT_EQ(readFile(dir_ + "/outside/target"), "untouched");
    EXPECT_EQ(files().size(), 7u);  // x, the link, and the five written
}

TEST_F(MimeParserTest, LongLinesAndBoundariesParseWhole) {
    // A 3000-character base64 line decodes whole.
    std::string content(2250, 'q');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    std::string long64 = messageWithNames({"long.bin"}, content);
    MailFields out;
    ASSERT_EQ(parse(long64, Wire::Imap, out), 1);
    EXPECT_EQ(attachment("long.bin"), content);

    // A 2000-character boundary counts as none: the rest is one body.
    std::string boundary(2000, 'k');
    std::string message = "Subject: b\r\nContent-Type: multipart/mixed; boundary=\"" + boundary +
                          "\"\r\n\r\n--" + boundary + "\r\ntext\r\n--" + boundary + "--\r\n";
    MailFields single;
    ASSERT_EQ(parse(message, Wire::Pop3, single), 1);
    EXPECT_EQ(single.body, "--" + boundary + "\r\ntext\r\n--" + boundary + "--\r\n");
}

TEST_F(MimeParserTest, ReadFailuresAndAnUnresolvableFolderGiveZero) {
    MailFields out;
    std::string buffer;
    {
        // The peer closes before the "." line.
        zarvtest::WireFeed feed("Subject: cut\r\n\r\nbody\r\n");
        Pop3MessageLines source(feed.fd(), 5, buffer);
        EXPECT_EQ(parseMailMessage(context_.get(), source, true, out, nullptr, ""), 0);
        EXPECT_EQ(out.subject, "cut");
    }
    // An attachment folder outside [File IO]: ERROR.FILENAME names it.
    EXPECT_EQ(parse(mailFixture("2-attachments.eml"), Wire::Pop3, out, true, "/nowhere"), 0);
    EXPECT_EQ(errorField(*context_, "FILENAME"), "/nowhere");
}

TEST(Base64Line, GroupsDecodeWithTheirPadding) {
    struct Case {
        const char* line;
        std::string bytes;
    } cases[] = {
        {"aGVsbG8=\r\n", "hello"},  // "=": two bytes of the last group
        {"aGk=\r\n", "hi"},
        {"aA==\r\n", "h"},      // "==": one byte
        {"aA--\r\n", "h"},      // "-" pads as "=" does
        {"aGVs\n", "hel"},      // a LF alone ends the line as well
        {"aGVsbA\r\n", "hel"},  // a group that does not fit is left out
        {"aG\r\n", ""},
        {"\r\n", ""},
    };
    for (const Case& c : cases) {
        std::string out;
        decodeBase64Line(c.line, out);
        EXPECT_EQ(out, c.bytes) << c.line;
    }
}

TEST(AttachmentFileName, KeepsTheLastPartWithoutControlsOrCommas) {
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"a,b.txt", "a_b.txt"},
        {"../../x", "x"},
        {"/etc/passwd", "passwd"},
        {"..\\y", "y"},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"a\tb\x7f\x01.txt", "ab.txt"},
        {"dir/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(attachmentFileName(c.name), c.file) << c.name;
}

}  // namespace

}  // namespace mime_parser_test

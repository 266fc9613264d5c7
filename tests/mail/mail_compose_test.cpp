// What goes out after DATA, byte for byte, and the builder's rules for
// bodies and attachments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "server/net/mail_builder.h"
#include "server/net/mail_message.h"
#include "server/net/mime_parser.h"
#include "server/net/smtp_client.h"
#include "tests/support/mail_kit.h"
#include "tests/support/utf8_text.h"

namespace mail_compose_test {

namespace {

using zarvtest::convertCharset;

const std::string B1 = "----1" + std::string(62, '0');
const std::string B2 = "----2" + std::string(62, '0');
const std::string kPlain =
    "Content-Type: text/plain; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
const std::string kHtml =
    "Content-Type: text/html; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
const std::string kHead = "From: a@x\r\nTo: b@y\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n";

class MailComposeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zarv-mailc-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        std::ofstream(dir + "/a.txt") << "abc";
    }
    void TearDown() override {
        std::error_code removeError;
        std::filesystem::remove_all(dir, removeError);
        ASSERT_FALSE(removeError) << removeError.message();
    }
    MailMessage base() const {
        MailMessage m;
        m.sender = "a@x";
        m.to = "b@y";
        m.subject = "Hi";
        return m;
    }
    MailAttachment attachment(const std::string& contentId) const {
        MailAttachment a;
        a.path = dir + "/a.txt";
        a.name = "a.txt";
        a.contentId = contentId;
        return a;
    }
    std::string compose(const MailMessage& m) {
        SmtpSession session;
        SmtpTextOutput out;
        EXPECT_TRUE(writeMessageContent(session, out, m));
        return out.text;
    }
    std::string attachmentPart(const std::string& contentId) const {
        return "Content-Type: text/plain; name=\"a.txt\"\r\nContent-Transfer-Encoding: base64\r\n" +
               (contentId.empty() ? std::string() : "Content-ID: <" + contentId + ">\r\n") +
               "Content-Disposition: attachment; filename=\"a.txt\"\r\n\r\nYWJj\r\n";
    }
    std::string dir;
};

TEST_F(MailComposeTest, TextAloneIsOneSevenBitPartWithCrLfAndStuffedDots) {
    MailMessage m = base();
    m.textBody = ".x\na\nb\r\n.y";
    EXPECT_EQ(compose(m), kHead + kPlain + "..x\r\na\r\nb\r\n..y");
}

TEST_F(MailComposeTest, TextAndHtmlMakeAlternative) {
    MailMessage m = base();
    m.textBody = "t";
    m.htmlBody = "<b>h</b>";
    EXPECT_EQ(compose(m), kHead + "Content-Type: multipart/alternative; boundary=\"" + B1 +
                              "\"\r\n\r\n--" + B1 + "\r\n" + kPlain + "t\r\n--" + B1 + "\r\n" +
                              kHtml + "PGI+aDwvYj4=\r\n\r\n--" + B1 + "--\r\n");
}

TEST_F(MailComposeTest, AttachmentsWrapTheAlternativeInMixedOrRelated) {
    for (const std::string type : {"mixed", "related"}) {
        SCOPED_TRACE(type);
        std::string cid = type == "related" ? "c1" : "";
        MailMessage m = base();
        m.textBody = "t";
        m.htmlBody = "<b>h</b>";
        m.attachments.push_back(attachment(cid));
        EXPECT_EQ(compose(m), kHead + "Content-Type: multipart/" + type + "; boundary=\"" + B1 +
                                  "\"\r\n\r\n--" + B1 +
                                  "\r\nContent-Type: multipart/alternative; boundary=\"" + B2 +
                                  "\"\r\n\r\n--" + B2 + "\r\n" + kPlain + "t\r\n--" + B2 + "\r\n" +
                                  kHtml + "PGI+aDwvYj4=\r\n\r\n--" + B2 + "--\r\n\r\n--" + B1 +
                                  "\r\n" + attachmentPart(cid) + "\r\n--" + B1 + "--\r\n");
    }
}

TEST_F(MailComposeTest, HtmlWithContentIdAttachmentsIsRelatedWithoutBlank) {
    MailMessage m = base();
    m.htmlBody = "<b>h</b>";
    m.attachments.push_back(attachment("c1"));
    EXPECT_EQ(compose(m), kHead + "Content-Type: multipart/related;boundary=\"" + B1 +
                              "\"\r\n\r\n--" + B1 + "\r\n" + kHtml + "PGI+aDwvYj4=\r\n\r\n--" + B1 +
                              "\r\n" + attachmentPart("c1") + "\r\n--" + B1 + "--\r\n");
}

// Attachment names as a mail reader reads them back: a quote or a
// backslash is escaped in the quoted string, and a name of more than
// printable ASCII goes as an RFC 2231 parameter (percent-encoded, in UTF-8
// when its bytes are UTF-8, else in the message's charset) with an encoded
// word in name= for the readers that know only that form.
TEST_F(MailComposeTest, AttachmentNamesAreEscapedOrEncoded) {
    const std::string octets = "Content-Type: application/octet-stream;\r\n name=\"=?";
    const struct {
        const char* name;
        const char* charset;
        std::string head;
    } cases[] = {
        {"a b;c.txt", "iso-8859-1",
         "Content-Type: application/octet-stream; name=\"a b;c.txt\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"a b;c.txt\"\r\n\r\n"},
        {"quo\"te.txt", "iso-8859-1",
         "Content-Type: application/octet-stream; name=\"quo\\\"te.txt\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"quo\\\"te.txt\"\r\n\r\n"},
        {"back\\slash.txt", "iso-8859-1",
         "Content-Type: application/octet-stream; name=\"back\\\\slash.txt\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"back\\\\slash.txt\"\r\n\r\n"},
        {"donn\u00e9es.bin", "iso-8859-1",
         octets + "utf-8?B?ZG9ubsOpZXMuYmlu?=\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n"
                  "Content-Disposition: attachment;\r\n filename*=utf-8''donn%C3%A9es.bin\r\n\r\n"},
        {"donn\xe9"
         "es.bin",
         "iso-8859-1",
         octets + "iso-8859-1?B?ZG9ubullcy5iaW4=?=\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n"
                  "Content-Disposition: attachment;\r\n"
                  " filename*=iso-8859-1''donn%E9es.bin\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailMessage m = base();
        m.charset = c.charset;
        m.textBody = "t";
        MailAttachment a = attachment("");
        a.name = c.name;
        a.kind = MAIL_ATTACH_BINARY;
        m.attachments.push_back(a);
        std::string text = compose(m);
        EXPECT_NE(text.find("\r\n--" + B1 + "\r\n" + c.head + "YWJj\r\n"), std::string::npos)
            << text;
    }
}

TEST_F(MailComposeTest, ABodyHoldingTheTemplateMovesTheBoundary) {
    EXPECT_EQ(makeBoundary("x" + B1 + "y"), B2);
    EXPECT_EQ(makeNextBoundary(B1, "plain"), B2);
    std::string nines = "----" + std::string(63, '9');
    EXPECT_FALSE(incrementBoundaryDigits(nines, 4, nines.size()));
    EXPECT_EQ(nines, "----" + std::string(63, '0'));
}

// The value of the header `name` in a composed message, its folded lines
// as they stand.
std::string headerValue(const std::string& text, const std::string& name) {
    std::size_t at = text.find(name + ": ");
    if (at == std::string::npos || (at != 0 && text.compare(at - 2, 2, "\r\n") != 0))
        return "";
    at += name.size() + 2;
    std::size_t end = at;
    while ((end = text.find("\r\n", end)) != std::string::npos && end + 2 < text.size() &&
           (text[end + 2] == ' ' || text[end + 2] == '\t'))
        end += 2;
    return text.substr(at, end - at);
}

// The encoded words of a header value, each checked to be one word of at
// most 75 characters that decodes on its own; the decoded pieces.
std::vector<std::string> decodedWords(const std::string& value, const std::string& charset) {
    std::vector<std::string> pieces;
    const std::string open = "=?" + charset + "?B?";
    std::size_t at = 0;
    while (at < value.size()) {
        std::size_t end = value.find("\r\n ", at);
        std::string word = value.substr(at, end == std::string::npos ? end : end - at);
        EXPECT_LE(word.size(), 75u) << word;
        EXPECT_EQ(word.compare(0, open.size(), open), 0) << word;
        EXPECT_EQ(word.compare(word.size() - 2, 2, "?="), 0) << word;
        std::string bytes;
        decodeBase64Line(word.substr(open.size(), word.size() - open.size() - 2) + "\r\n", bytes);
        pieces.push_back(bytes);
        at = end == std::string::npos ? value.size() : end + 3;
    }
    return pieces;
}

TEST_F(MailComposeTest, Base64HeadersAreEncodedWordsOfAtMost75Characters) {
    MailMessage m = base();
    m.useBase64 = 1;
    m.fromDisplay = "Ann <a@x>";
    m.subject = std::string(100, 's');
    m.textBody = "t";
    std::string text = compose(m);
    EXPECT_EQ(text.find("From: =?iso-8859-1?B?QW5uIA==?=<a@x>\r\n"), 0u) << text;
    std::vector<std::string> words = decodedWords(headerValue(text, "Subject"), "iso-8859-1");
    EXPECT_EQ(words.size(), 3u) << text;
    std::string joined;
    for (const std::string& word : words)
        joined += word;
    EXPECT_EQ(joined, m.subject);
    EXPECT_NE(text.find("Content-Transfer-Encoding: base64\r\n\r\ndA==\r\n"), std::string::npos);

    // A short subject is one word, as it always was.
    m.subject = "Hi";
    EXPECT_NE(compose(m).find("\r\nSubject: =?iso-8859-1?B?SGk=?=\r\nMIME"), std::string::npos);
}

// No line of a message may pass 998 characters: a long UTF-8 Subject is
// split between characters, a To or Cc list too long for one line is folded
// after its commas (unfolded it is the list as written), and a text part
// with a longer line goes as base64. What fits stays as it was.
TEST_F(MailComposeTest, NoLineIsLongerThan998Characters) {
    MailMessage m = base();
    m.charset = "utf-8";
    std::string subject;
    for (int i = 0; i < 40; ++i)
        subject += "Gr\u00fc\u00dfe \u20ac \U0001f600 ";
    m.subject = subject;
    std::string list;
    for (int i = 1; i <= 60; ++i)
        list += (i > 1 ? ", " : "") + std::string("person") + std::to_string(100 + i) + "@x.test";
    ASSERT_GT(list.size(), 998u);
    m.to = list;
    m.cc = "\"Roe, Ann\" <ann@x.test>," + list;
    m.textBody = "short\r\n" + std::string(5000, 'x') + "\r\nend";
    std::string text = compose(m);
    for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        EXPECT_LE(end - at, 998u) << text.substr(at, 80);
    std::string joined;
    for (const std::string& word : decodedWords(headerValue(text, "Subject"), "utf-8")) {
        EXPECT_TRUE(zarvtest::isValidUtf8(word)) << word;
        joined += word;
    }
    EXPECT_EQ(joined, subject);
    for (const char* name : {"To", "Cc"}) {
        std::string value = headerValue(text, name);
        std::string unfolded;
        for (std::size_t at = 0, end;; at = end + 2) {
            end = value.find("\r\n", at);
            EXPECT_LE(std::min(value.size(), end) - at + (at == 0 ? 4 : 0), 78u);
            if (end != std::string::npos) {
                EXPECT_EQ(value[end - 1], ',') << "folded after a comma";
            }
            unfolded += value.substr(at, end == std::string::npos ? end : end - at);
            if (end == std::string::npos)
                break;
        }
        EXPECT_EQ(unfolded, std::string(name) == "To" ? m.to : m.cc);
    }
    std::size_t part = text.find("Content-Type: text/plain");
    ASSERT_NE(part, std::string::npos);
    EXPECT_NE(text.find("Content-Transfer-Encoding: base64\r\n", part), std::string::npos);

    // Lines of 998 characters, and lists that fit, stay as they were.
    MailMessage fits = base();
    fits.to = list.substr(0, 900);
    fits.textBody = std::string(998, 'y') + "\r\n" + std::string(998, 'z');
    // (The cut list ends in ", ": its empty last element is left out.)
    ASSERT_EQ(fits.to.substr(fits.to.size() - 2), ", ");
    EXPECT_EQ(compose(fits), "From: a@x\r\nTo: " + fits.to.substr(0, fits.to.size() - 2) +
                                 "\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n" + kPlain +
                                 fits.textBody);
}

// The headers not covered above stay within 998 characters too: an ASCII
// Subject too long for one line goes as encoded words (it may hold no blank
// to fold at), and a Reply-To list is folded after its commas like To and
// Cc. Each still reads as written.
TEST_F(MailComposeTest, LongAsciiSubjectAndReplyToStayWithin998Characters) {
    std::string list;
    for (int i = 1; i <= 60; ++i)
        list += (i > 1 ? ", " : "") + std::string("person") + std::to_string(100 + i) + "@x.test";
    const struct {
        const char* what;
        std::string subject;
        std::string replyTo;
    } cases[] = {
        {"a subject without blanks", std::string(1500, 's'), ""},
        {"a subject of words",
         [] {
             std::string words;
             for (int i = 0; i < 200; ++i)
                 words += "word" + std::to_string(i) + " ";
             return words;
         }(),
         ""},
        {"a Reply-To list", "Hi", list},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MailMessage m = base();
        m.subject = c.subject;
        m.replyTo = c.replyTo;
        m.textBody = "t";
        std::string text = compose(m);
        for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos;
             at = end + 2)
            EXPECT_LE(end - at, 998u) << text.substr(at, 80);
        std::string subject = headerValue(text, "Subject");
        if (subject != c.subject) {
            std::string joined;
            for (const std::string& word : decodedWords(subject, "iso-8859-1"))
                joined += word;
            EXPECT_EQ(joined, c.subject);
        }
        std::string replyTo = headerValue(text, "Reply-To");
        std::string unfolded;
        for (std::size_t at = 0, end;; at = end + 2) {
            end = replyTo.find("\r\n", at);
            unfolded += replyTo.substr(at, end == std::string::npos ? end : end - at);
            if (end == std::string::npos)
                break;
        }
        EXPECT_EQ(unfolded, c.replyTo);
    }
}

// Long lists of names in UTF-8 and plain addresses, of every length of
// address: every line that holds an encoded word keeps within 76
// characters, none passes 998, and no folded line is blank (a line of white
// space alone ends the header for some readers).
TEST_F(MailComposeTest, LongListsOfEncodedNamesFoldCleanly) {
    for (std::size_t length = 1; length <= 40; ++length) {
        SCOPED_TRACE(length);
        std::string list;
        for (int i = 0; i < 40; ++i) {
            std::string address = std::string(length, 'a' + i % 26) + "@x.test";
            list += (i > 0 ? ", " : "") + (i % 3 == 0 ? "J\u00fcrgen M\u00fcller " +
                                                            std::to_string(i) + " <" + address + ">"
                                                      : address);
        }
        MailMessage m = base();
        m.charset = "utf-8";
        m.to = list;
        std::string text = compose(m);
        std::string value = headerValue(text, "To");
        std::string line;
        std::size_t at = 0;
        for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
            line = text.substr(at, end - at);
            if (line.empty())
                break;
            EXPECT_LE(line.size(), 998u);
            if (line.find("=?") != std::string::npos) {
                EXPECT_LE(line.size(), 76u) << line;
            }
            EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << "a blank line";
        }
    }
}

// A display name that starts far to the right of its line goes to a line of
// its own when that line cannot hold its first word: in a charset with a
// long name or characters of many bytes (ISO-2022-JP, GB18030, Latin-1) the
// first word of a name that started at columns 47 to 56 made lines of 77 to
// 86 characters.
TEST_F(MailComposeTest, AnEncodedNameFarRightKeepsItsLineWithin76) {
    const struct {
        const char* charset;
        std::string utf8;  // the name, converted to the charset for the test
    } cases[] = {
        {"ISO-2022-JP", "\u65e5\u672c\u8a9e\u306e\u540d\u524d"},
        {"GB18030", "\U0001f600\u4e2d\u6587"},
        {"iso-8859-1", "J\u00fcrgen M\u00fcller"},
        {"windows-1252", "\u00e9l\u00e8ve"},
        {"utf-8", "J\u00fcrgen \U0001f600"},
        {"Shift_JIS", "\u65e5\u672c\u8a9e"},
    };
    for (const auto& c : cases) {
        std::string name = convertCharset(c.utf8, "UTF-8", c.charset);
        ASSERT_FALSE(name.empty()) << c.charset;
        for (std::size_t length = 1; length <= 70; ++length) {
            SCOPED_TRACE(std::string(c.charset) + " after " + std::to_string(length));
            MailMessage m = base();
            m.charset = c.charset;
            m.to = std::string(length, 'a') + "@x.test, " + name + " <b@x.test>";
            m.cc = m.to;
            m.replyTo = m.to;
            std::string text = compose(m);
            for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos;
                 at = end + 2) {
                std::string line = text.substr(at, end - at);
                if (line.empty())
                    break;
                if (line.find("=?") != std::string::npos) {
                    EXPECT_LE(line.size(), 76u) << line;
                }
            }
        }
    }
}

// A word must decode on its own, so a text is split between words only at
// a character boundary of its charset: anywhere in a single-byte charset,
// by the lead bytes in UTF-8, Shift_JIS, EUC-JP, GB18030 and the
// double-byte charsets, and in ISO-2022-JP each word ends in the ASCII
// state (ESC ( B) and the next begins with the designation in force
// (ESC $ B). Every word holds at most 75 characters, and every line at most
// 76, the first after "Subject: " too. (In a multibyte charset other than
// UTF-8 such a text used to stay one word of any length: lines of
// thousands of characters, which servers refuse.)
TEST(MailHeaderWords, ASplitNeverCutsACharacterOfItsCharset) {
    std::string japanese;
    std::string chinese;
    for (int i = 0; i < 6; ++i) {
        japanese += "\u65e5\u672c\u8a9e\u306e\u4ef6\u540d\u3068ASCII\u30c6\u30ad\u30b9\u30c8 ";
        chinese += "\u4e2d\u6587\u90f5\u4ef6 subject \u4e3b\u984c";
    }
    std::string korean;
    for (int i = 0; i < 12; ++i)
        korean += "\ud55c\uad6d\uc5b4 \uc81c\ubaa9";
    const struct {
        const char* charset;
        std::string utf8;   // the text, converted to the charset for the test
        std::size_t words;  // 0: not counted
    } cases[] = {
        {"ISO-2022-JP", japanese, 0},
        {"Shift_JIS", japanese + "\uff76\uff80\uff76\uff85", 0},
        {"EUC-JP", japanese + "\uff76\uff80\uff76\uff85", 0},
        {"GBK", chinese, 0},
        {"GB18030", chinese + "\U0001f600\U0001f600", 0},
        {"Big5", chinese, 0},
        {"EUC-KR", korean, 0},
        {"utf-8", japanese, 0},
        {"iso-8859-1", std::string(100, 'a'), 3},
        {"windows-1252",
         [] {
             std::string accents;
             for (int i = 0; i < 100; ++i)
                 accents += "\u00e9";
             return accents;
         }(),
         3},
        {"US-ASCII", std::string(100, 'a'), 3},
        {"Shift_JIS", std::string(100, 'a'), 3},  // plain ASCII splits anywhere
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        std::string text = convertCharset(c.utf8, "UTF-8", c.charset);
        ASSERT_FALSE(text.empty());
        std::string words = encodeHeaderWords(c.charset, text, 9);
        const std::string open = std::string("=?") + c.charset + "?B?";
        std::size_t count = 0;
        std::string joined;
        for (std::size_t at = 0, end; at < words.size(); at = end + 3, ++count) {
            end = std::min(words.find("\r\n ", at), words.size());
            std::string word = words.substr(at, end - at);
            EXPECT_LE(word.size(), 75u) << word;
            EXPECT_LE(word.size() + (at == 0 ? 9 : 1), 76u) << word;
            ASSERT_EQ(word.compare(0, open.size(), open), 0) << word;
            std::string bytes;
            decodeBase64Line(word.substr(open.size(), word.size() - open.size() - 2) + "\r\n",
                             bytes);
            // Each word alone is whole characters of its charset, and the
            // words in turn read as the whole text.
            std::string alone = convertCharset(bytes, c.charset, "UTF-8");
            EXPECT_FALSE(alone.empty()) << word;
            joined += alone;
            if (std::string(c.charset) == "ISO-2022-JP" &&
                bytes.find('\x1b') != std::string::npos) {
                EXPECT_EQ(bytes.substr(bytes.rfind('\x1b'), 3), "\x1b(B") << "ends in ASCII";
            }
        }
        EXPECT_GT(count, 1u) << words;
        if (c.words != 0) {
            EXPECT_EQ(count, c.words) << words;
        }
        EXPECT_EQ(joined, convertCharset(text, c.charset, "UTF-8"));
    }
}

// A Subject or display name in ISO-2022-JP is 7-bit text with escape
// sequences: it is encoded as the 8-bit charsets are, never sent raw.
TEST_F(MailComposeTest, AnEscapeInAHeaderTextEncodesIt) {
    std::string jis = "\x1b$BF|K\\\x1b(B";  // two kanji
    MailMessage m = base();
    m.charset = "ISO-2022-JP";
    m.subject = jis;
    m.fromDisplay = jis + " <a@x>";
    m.to = jis + " <b@y>";
    std::string block = buildHeaderBlock(m);
    EXPECT_EQ(block,
              "From: =?ISO-2022-JP?B?GyRCRnxLXBsoQg==?= <a@x>\r\n"
              "To: =?ISO-2022-JP?B?GyRCRnxLXBsoQg==?= <b@y>\r\n"
              "Subject: =?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=\r\n");
}

TEST_F(MailComposeTest, EightBitHeadersAreEncodedWordsAndEightBitTextIsBase64) {
    MailMessage m = base();
    m.charset = "utf-8";
    m.subject = "Gr\u00fc\u00dfe";
    m.fromDisplay = "J\u00fcrgen <j@x>";
    m.replyTo = "\"M\u00fcller, J.\" <m@x>";
    m.to = "b@y, Z\u00f6e Roe <z@y>,Ann <a@y>";
    m.cc = " \"\u00c5sa\" <c@z>";
    m.textBody = "Gr\u00fc\u00dfe\r\n";
    m.htmlBody = "<p>\u00e9</p>";
    const std::string plain8 =
        "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const std::string html8 =
        "Content-Type: text/html; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    EXPECT_EQ(compose(m),
              "From: =?utf-8?B?SsO8cmdlbg==?= <j@x>\r\n"
              "Reply-To: =?utf-8?B?TcO8bGxlciwgSi4=?= <m@x>\r\n"
              "To: b@y, =?utf-8?B?WsO2ZSBSb2U=?= <z@y>,Ann <a@y>\r\n"
              "Cc:  =?utf-8?B?w4VzYQ==?= <c@z>\r\n"
              "Subject: =?utf-8?B?R3LDvMOfZQ==?=\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: multipart/alternative; boundary=\"" +
                  B1 + "\"\r\n\r\n--" + B1 + "\r\n" + plain8 + "R3LDvMOfZQ0K\r\n\r\n--" + B1 +
                  "\r\n" + html8 + "PHA+w6k8L3A+\r\n\r\n--" + B1 + "--\r\n");

    // Latin-1, the default charset: the same rule, in that charset.
    MailMessage latin = base();
    latin.subject = "caf\xe9";
    latin.textBody = "caf\xe9";
    std::string text = compose(latin);
    EXPECT_NE(text.find("Subject: =?iso-8859-1?B?Y2Fm6Q==?=\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Content-Transfer-Encoding: base64\r\n\r\nY2Fm6Q==\r\n"), std::string::npos)
        << text;
}

// The address lines name whom the envelope names: an empty element of a
// list is left out (a list "a@x ,, b@x" is obsolete syntax that strict
// readers refuse), a list of empty elements gives no line, and a name with
// a quote left open (an inch mark) is written as a quoted string. Anything
// else stays as written.
TEST_F(MailComposeTest, AddressLinesHoldNoEmptyElementAndNoOpenQuote) {
    const struct {
        const char* list;
        const char* line;  // "" for no line
    } cases[] = {
        {"a@x ,, b@x", "a@x , b@x"},
        {"a@x,", "a@x"},
        {",a@x, ,\t,b@x,", "a@x,b@x"},
        {" , ", ""},
        {" a@x , Ann <b@x>", " a@x , Ann <b@x>"},
        {"\"Roe, Ann\" <ann@x>,,b@y", "\"Roe, Ann\" <ann@x>,b@y"},
        {"6\" Pipes <a@x.test>, b@x.test", "\"6\\\" Pipes\" <a@x.test>, b@x.test"},
        {"Ann \"the boss\" Roe <a@x>", "Ann \"the boss\" Roe <a@x>"},
        // A quote in a comment after an address is no name's.
        {"Ann <a@x> (6\" Pipes), \"Bob\" <b@y>", "Ann <a@x> (6\" Pipes), \"Bob\" <b@y>"},
        {"Ann <a@x> (6\" Pipes), \"B\370b\" <b@y>",
         "Ann <a@x> (6\" Pipes), =?iso-8859-1?B?Qvhi?= <b@y>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        for (const char* name : {"To", "Cc", "Reply-To"}) {
            MailMessage m;
            m.sender = "s@x";
            (std::string(name) == "To"   ? m.to
             : std::string(name) == "Cc" ? m.cc
                                         : m.replyTo) = c.list;
            std::string expected = "From: s@x\r\n";
            if (c.line[0] != '\0')
                expected += std::string(name) + ": " + c.line + "\r\n";
            EXPECT_EQ(buildHeaderBlock(m), expected) << name;
        }
    }
}

TEST_F(MailComposeTest, HeaderValuesCannotStartANewLine) {
    MailMessage m = base();
    m.subject = "x\r\nBcc: e@z";
    m.cc = "c@z\n";
    m.charset = "iso\r\n-8859-1";
    m.textBody = "t";
    std::string text = compose(m);
    EXPECT_NE(text.find("Subject: xBcc: e@z\r\n"), std::string::npos);
    EXPECT_NE(text.find("Cc: c@z\r\n"), std::string::npos);
    EXPECT_EQ(text.find("\r\nBcc"), std::string::npos);
    EXPECT_NE(text.find("charset=\"iso-8859-1\""), std::string::npos);
}

TEST_F(MailComposeTest, Base64LinesHoldSeventyTwoCharacters) {
    std::string bytes(2160 * 2 + 5, 'z');
    SmtpTextOutput out;
    ASSERT_TRUE(
        sendBase64(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    size_t lines = 0;
    for (size_t at = 0; at < out.text.size(); ++lines) {
        size_t end = out.text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - at, 72u);
        at = end + 2;
    }
    EXPECT_EQ(lines, 81u);
}

TEST_F(MailComposeTest, AMissingAttachmentFailsTheMessage) {
    MailMessage m = base();
    m.textBody = "t";
    MailAttachment gone = attachment("");
    gone.path = dir + "/gone.txt";
    m.attachments.push_back(gone);
    SmtpSession session;
    SmtpTextOutput out;
    EXPECT_FALSE(writeMessageContent(session, out, m));
    EXPECT_EQ(session.attachmentMissing, 1);
}

// The server's zone, English names whatever the locale, and a Message-ID
// of a random part and the domain HELO named; both go last in the header
// block.
TEST(MailDateAndId, DateAndMessageIdAreGivenOnceInTheirStandardForms) {
    const char* zone = std::getenv("TZ");
    std::string saved = zone != nullptr ? zone : "";
    struct Case {
        const char* tz;
        std::time_t when;
        const char* expected;
    } cases[] = {
        {"UTC0", 0, "Thu, 1 Jan 1970 00:00:00 +0000"},
        {"CET-1", 1797580800, "Fri, 18 Dec 2026 09:00:00 +0100"},
        {"EST5", 1797580800, "Fri, 18 Dec 2026 03:00:00 -0500"},
        {"IST-5:30", 1797580800, "Fri, 18 Dec 2026 13:30:00 +0530"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(mailDate(c.when), c.expected);
    }
    if (zone != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    MailMessage m;
    m.sender = "a@x";
    m.subject = "Hi";
    giveDateAndMessageId(m, "mail.example.org");
    EXPECT_TRUE(std::regex_match(m.date, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{1,2} "
                                                    "[A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:"
                                                    "[0-9]{2} [+-][0-9]{4}")))
        << m.date;
    EXPECT_TRUE(std::regex_match(m.messageId, std::regex("<[0-9a-f]{32}@(.+)>")));
    EXPECT_EQ(m.messageId.substr(34), "mail.example.org>");
    std::string first = m.messageId;
    giveDateAndMessageId(m, "[127.0.0.1]");
    EXPECT_EQ(m.messageId, first) << "given once";
    MailMessage other;
    giveDateAndMessageId(other, "[127.0.0.1]");
    EXPECT_EQ(other.messageId.substr(34), "[127.0.0.1]>");
    EXPECT_NE(other.messageId, first);
    EXPECT_EQ(buildHeaderBlock(m),
              "From: a@x\r\nSubject: Hi\r\nDate: " + m.date + "\r\nMessage-ID: " + first + "\r\n");
}

TEST(MailBuilderRules, AttachmentKindsFollowTheKindTextOrTheExtension) {
    char pattern[] = "/tmp/zarv-mailk-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    struct Case {
        const char* file;
        const char* kind;
        int expected;
    } cases[] = {
        {"a.HTML", "", MAIL_ATTACH_HTML},    {"a.htm", nullptr, MAIL_ATTACH_HTML},
        {"a.jpg", "", MAIL_ATTACH_TEXT},     {"a.jpg", "Binary", MAIL_ATTACH_BINARY},
        {"a.jpg", "html", MAIL_ATTACH_HTML}, {"a", "other", MAIL_ATTACH_TEXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + (c.kind ? c.kind : "(none)"));
        std::string path = dir + "/" + c.file;
        std::ofstream(path) << "x";
        MailBuilder builder;
        ASSERT_TRUE(builder.addAttachment(path.c_str(), c.kind, "", 0));
        EXPECT_EQ(builder.message()->attachments[0].kind, c.expected);
        EXPECT_EQ(builder.message()->attachments[0].name, c.file);
    }
    MailBuilder builder;
    EXPECT_FALSE(builder.addAttachment((dir + "/missing").c_str(), "", "", 0));
    std::error_code removeError;
    std::filesystem::remove_all(dir, removeError);
    ASSERT_FALSE(removeError) << removeError.message();
}

TEST(MailBuilderRules, ExplicitPartsReplaceOnceAndEncodingOnlyTurnsBase64On) {
    MailBuilder builder;
    builder.appendBody("collected");
    builder.appendTextBody("first", true);
    builder.appendTextBody("second", true);
    builder.appendBody(" more");
    EXPECT_EQ(builder.message()->textBody, "first");
    for (const char* encoding : {"7bit", "7BIT", ""})
        builder.setTransferEncoding(encoding);
    EXPECT_EQ(builder.message()->useBase64, 0);
    builder.setTransferEncoding("base64");
    builder.setTransferEncoding("7bit");
    EXPECT_EQ(builder.message()->useBase64, 1);
}

}  // namespace

}  // namespace mail_compose_test

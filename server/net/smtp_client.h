// SMTP on one connection: connecting and greeting, one MailMessage sent as a
// complete MIME message, RSET after a failure, QUIT. The session records why
// a conversation failed; the delivery threads decide from its flags whether
// to retry, give up or reconnect. Every send and reply wait is bounded.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "server/net/header_words.h"
#include "server/net/mail_message.h"

struct sockaddr;

struct SmtpSession {
    // Set once the server may be inside DATA or the envelope was cut: the
    // connection's state is unknown, so no RSET, reconnect instead.
    int dataStarted = 0;
    // The connection cannot be used any more (time-out, receive error, 421,
    // an envelope line not sent, MAIL FROM refused for another reason).
    int broken = 0;
    // 1 when a reply blamed an address; -1 when it answered MAIL FROM.
    int badAddress = 0;
    int attachmentMissing = 0;
    // The server ended the session before the mail's first command was
    // answered (a 421, or the connection found closed): a pooled connection
    // had gone stale, which says nothing about the mail.
    int stale = 0;
    // The receive found the connection closed or failed.
    int lost = 0;
    std::string host;    // for log lines
    std::string domain;  // what HELO named, for the Message-ID
    // The last reply line that was not the one hoped for (line ends
    // removed), for the error text and the log.
    std::string reply;

    void clearFlags() {
        dataStarted = broken = badAddress = attachmentMissing = stale = lost = 0;
        reply.clear();
    }
};

// Where the message text goes: the socket, or a text in tests.
class SmtpOutput {
public:
    virtual ~SmtpOutput() = default;
    virtual bool write(const char* bytes, std::size_t length) = 0;
    bool write(const std::string& text) { return write(text.data(), text.size()); }
};

class SmtpSocketOutput : public SmtpOutput {
public:
    explicit SmtpSocketOutput(int* socket) : socket_(socket) {}
    bool write(const char* bytes, std::size_t length) override;
    using SmtpOutput::write;

private:
    int* socket_;
};

class SmtpTextOutput : public SmtpOutput {
public:
    bool write(const char* bytes, std::size_t length) override {
        text.append(bytes, length);
        return true;
    }
    using SmtpOutput::write;
    std::string text;
};

// Seconds every send and reply wait may take.
constexpr int kSmtpWaitSeconds = 420;
// A reply longer than this marks the connection broken.
constexpr std::size_t kSmtpReplyLimit = 64 * 1024;

// 1 connected and greeted; 0 the connection or the greeting failed; -1 the
// host cannot be resolved. *socket holds the connection on 1.
int connectSmtpServer(SmtpSession& session, const char* host, int port, int* socket);
// HELO with this host's domain (mailHostDomain), kept in session.domain.
bool sendHelo(SmtpSession& session, int* socket);
// The host's fully qualified name when the system knows one (its host name
// holds a dot, or resolves to a canonical name that does); "" otherwise.
// Looked up at the first call only.
std::string fullyQualifiedHostName();
// "[192.0.2.1]", "[IPv6:2001:db8::1]" (RFC 5321 address literals); "" for
// another family.
std::string addressLiteral(const struct sockaddr* address);
// The domain this host names itself by on a connection: its fully
// qualified name, else the literal of the connection's local address.
std::string mailHostDomain(int socket);
// Reads one whole reply (through its final line) and tests its class.
bool readSmtpReply(SmtpSession& session, int* socket, int expectedClass, int timeoutSeconds);
// Sets the session's flags from a reply's code; false when no line of the
// text starts with a code.
bool classifySmtpReply(SmtpSession& session, const std::string& reply);
// Where the final line of a reply starts (three digits, then a blank or the
// line end, the line complete); std::string::npos while it has not arrived.
std::size_t findFinalReplyLine(const std::string& reply);

// The whole transaction; RSET after a failure that left the connection usable.
// Files to be removed after sending go once the server accepted the mail.
bool sendMessage(SmtpSession& session, int* socket, const MailMessage& message);
bool composeAndSendMessage(SmtpSession& session, int* socket, const MailMessage& message);
bool sendEnvelopeAndHeaders(SmtpSession& session, int* socket, const MailMessage& message);
bool sendRecipients(SmtpSession& session, int* socket, const std::string& to,
                    const std::string& cc);
std::string extractAngleAddress(const std::string& address);
// The entries of an address list: the text between the commas that stand
// outside double quotes ("Roe, Ann" <a@x> is one entry). A quote that is
// not closed before the next "<" or the end of the list opens no quoted
// name: it is an ordinary character (6" Pipes <a@x>, b@y is two entries);
// so is a quote in a comment or after the entry's address (<a@x> (6" Pipes),
// "Bob" <b@y> is two entries).
// Joined with commas, the entries are the list again.
std::vector<std::string> addressListEntries(const std::string& list);

// Gives the message the Date (now, in the server's zone) unless it has one.
void giveMailDate(MailMessage& message);
// Gives the message the Date and the Message-ID (on `domain`, what HELO
// named) it goes out with, unless it has them: given once, every retry
// sends the same ones.
void giveDateAndMessageId(MailMessage& message, const std::string& domain);
// "Thu, 17 Dec 2026 09:17:16 +0100": the time in the server's zone, with
// English names whatever the locale.
std::string mailDate(std::time_t when);
// "<32 hex digits@domain>": a random part and the domain.
std::string makeMessageId(const std::string& domain);
// The text, followed by ": " and the server's reply line when there is one.
std::string withReplyLine(const std::string& text, const std::string& reply);

// What follows DATA: the header block and the MIME body, without the final
// ".". False when a write failed or an attachment is missing.
std::string buildHeaderBlock(const MailMessage& message);
bool writeMessageBody(SmtpSession& session, SmtpOutput& out, const MailMessage& message);
bool writeMessageContent(SmtpSession& session, SmtpOutput& out, const MailMessage& message);

bool sendTextPart(SmtpOutput& out, const std::string& charset, int forceBase64,
                  const std::string& body, bool isHtml);
// The part of one attachment; a name of more than printable ASCII is
// written in UTF-8 when its bytes are UTF-8, else in `charset` (the
// message's).
bool sendAttachmentPart(SmtpSession& session, SmtpOutput& out, const MailAttachment& attachment,
                        const std::string& charset);
bool sendAttachmentFile(SmtpSession& session, SmtpOutput& out, const std::string& path);
const char* attachmentContentType(const MailAttachment& attachment);
void logMissingAttachment(const std::string& path);
// Base64 in 72-character lines, each ended by CR LF.
bool sendBase64(SmtpOutput& out, const unsigned char* bytes, std::size_t length);
// Text ready for a 7bit part: every bare CR or LF made CR LF, then every
// "." that starts a line doubled.
std::string dotStuffText(const std::string& text, bool* unchanged = nullptr);
std::string makeBoundary(const std::string& text);
std::string makeNextBoundary(const std::string& first, const std::string& text);
bool incrementBoundaryDigits(std::string& boundary, std::size_t first, std::size_t end);
bool hasContentIdAttachment(const MailMessage& message);
// CR, LF and NUL removed: no header value can start another header line.
std::string headerSafe(const std::string& value);

bool sendRset(SmtpSession& session, int* socket);
bool sendQuit(SmtpSession& session, int* socket);

// --- For tests: the reply wait in seconds (0: the normal 420).
void setSmtpReplyWaitForTests(int seconds);
// Replaces the look-up of the host's fully qualified name (null: the
// system's) and forgets the name found so far.
void setHostNameLookupForTests(std::string (*lookup)());

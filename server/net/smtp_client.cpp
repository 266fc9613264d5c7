#include "server/net/smtp_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "server/core/base/file_utils.h"
#include "server/core/base/log.h"
#include "server/core/base/string_helpers.h"
#include "server/core/base/utf8_text.h"
#include "server/core/net_routines.h"

namespace {

// The longest line a mail may hold (RFC 5322), without its CR LF.
constexpr std::size_t kMaxMailLine = 998;
// Where a folded header line should end.
constexpr std::size_t kFoldColumn = 78;
// The longest a line that holds an encoded word may be (RFC 2047).
constexpr std::size_t kMaxEncodedLine = 76;

std::atomic<int> replyWaitOverride{0};

int replyWait(int seconds) {
    int forced = replyWaitOverride;
    return forced > 0 ? forced : seconds;
}

bool sendText(int* socket, const std::string& text) {
    return sockSendBytes(socket, text.data(), static_cast<int>(text.size()), kSmtpWaitSeconds);
}

void logSend(const std::string& text) {
    add_module_log(LOG_LEVEL_ERROR, "SMTP_SEND", text.c_str());
}

}  // namespace

std::vector<std::string> addressListEntries(const std::string& list) {
    std::vector<std::string> entries(1);
    bool quoted = false;
    // Where the open quote stood, and the entry's length before it.
    std::size_t openedAt = 0;
    std::size_t openedLength = 0;
    // Quotes before this point are ordinary characters.
    std::size_t plainUntil = 0;
    // Outside quotes, within the current entry: the comments open, and
    // whether its address has ended. A quote in a comment or after the
    // address is an ordinary character: only a comment may follow an
    // address, and a quote left open there would run over the next entries.
    int comments = 0;
    bool sawOpen = false;
    bool addressEnded = false;
    std::size_t i = 0;
    for (;;) {
        bool atEnd = i == list.size();
        if (quoted && (atEnd || list[i] == '<')) {
            // No quoted name runs into an address or past the end: the
            // quote is an inch mark or a slip, an ordinary character, and
            // the text from it is read again so. Each character is read at
            // most twice.
            entries.back().resize(openedLength);
            quoted = false;
            plainUntil = i;
            i = openedAt;
            continue;
        }
        if (atEnd)
            return entries;
        char c = list[i];
        if (quoted && c == '\\' && i + 1 < list.size()) {
            entries.back() += c;
            entries.back() += list[i + 1];
            i += 2;
            continue;
        }
        if (c == '"' && (quoted || (i >= plainUntil && comments == 0 && !addressEnded))) {
            if (!quoted) {
                openedAt = i;
                openedLength = entries.back().size();
            }
            quoted = !quoted;
        } else if (!quoted) {
            if (c == '(')
                ++comments;
            else if (c == ')' && comments > 0)
                --comments;
            else if (c == '<')
                sawOpen = true;
            else if (c == '>' && sawOpen)
                addressEnded = true;
        }
        if (c == ',' && !quoted) {
            entries.emplace_back();
            comments = 0;
            sawOpen = addressEnded = false;
        } else {
            entries.back() += c;
        }
        ++i;
    }
}

namespace {

bool holdsLineBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Waits until the socket is readable; false when the time ran out. poll
// covers every descriptor number.
bool smtpWaitReadable(int fd, int seconds) {
    struct pollfd entry = {fd, POLLIN, 0};
    for (;;) {
        int n = ::poll(&entry, 1, seconds * 1000);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The longest reply line kept for an error text or a log line.
constexpr std::size_t kShownReplyLimit = 512;

// Whether the text reads as a domain name: letters, digits, hyphens and
// dots, no empty label.
bool isDomainName(const std::string& name) {
    return !name.empty() && name.front() != '.' && name.back() != '.' &&
           name.find("..") == std::string::npos &&
           name.find_first_not_of(
               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
               "0123456789-.") == std::string::npos;
}

// The code at the start of a line, 0 when it starts with none.
int codeAt(const std::string& text, std::size_t at) {
    int code = 0;
    while (at < text.size() && isDigit(text[at]) && code < 100000)
        code = code * 10 + (text[at++] - '0');
    return code;
}

}  // namespace

bool SmtpSocketOutput::write(const char* bytes, std::size_t length) {
    return sockSendBytes(socket_, bytes, static_cast<int>(length), kSmtpWaitSeconds);
}

std::size_t findFinalReplyLine(const std::string& reply) {
    std::size_t start = 0;
    while (start < reply.size()) {
        std::size_t end = reply.find('\n', start);
        if (end == std::string::npos)
            return std::string::npos;  // the line is not complete yet
        std::size_t length = end - start;
        if (length >= 3 && isDigit(reply[start]) && isDigit(reply[start + 1]) &&
            isDigit(reply[start + 2]) &&
            (length == 3 || reply[start + 3] == ' ' || reply[start + 3] == '\r'))
            return start;
        start = end + 1;
    }
    return std::string::npos;
}

bool classifySmtpReply(SmtpSession& session, const std::string& reply) {
    std::size_t at = 0;
    int code = codeAt(reply, at);
    while (code == 0) {
        std::size_t cr = reply.find('\r', at);
        std::size_t next = cr != std::string::npos ? cr : reply.find('\n', at);
        if (next == std::string::npos)
            return false;
        at = next + 1;
        if (reply[next] == '\r' && at < reply.size() && reply[at] == '\n')
            ++at;
        code = codeAt(reply, at);
    }
    if (code == 501 || code == 555 || (code == 550 && reply.find("unknown") != std::string::npos) ||
        (code == 553 && reply.find("invalid") != std::string::npos))
        session.badAddress = 1;
    if (code == 421)
        session.broken = 1;
    return true;
}

bool readSmtpReply(SmtpSession& session, int* socket, int expectedClass, int timeoutSeconds) {
    std::string reply;
    std::size_t final = std::string::npos;
    char chunk[1024];
    while (final == std::string::npos) {
        if (!smtpWaitReadable(*socket, replyWait(timeoutSeconds))) {
            logSend("Receiving error on SMTP Server " + session.host +
                    ". Timeout happens when talking to smtp server");
            session.broken = 1;
            return false;
        }
        ssize_t n = ::recv(*socket, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0) {
            session.broken = 1;
            session.lost = 1;
            return false;
        }
        if (n == 0) {
            session.lost = 1;
            return false;
        }
        reply.append(chunk, static_cast<std::size_t>(n));
        if (reply.size() > kSmtpReplyLimit) {
            logSend("Receiving error on SMTP Server " + session.host + ". The reply is too long");
            session.broken = 1;
            return false;
        }
        final = findFinalReplyLine(reply);
    }
    if (reply[final] - '0' == expectedClass)
        return true;
    classifySmtpReply(session, reply.substr(final));
    std::size_t end = reply.find_first_of("\r\n", final);
    session.reply = headerSafe(reply.substr(final, std::min(end - final, kShownReplyLimit)));
    std::string shown = reply;
    for (char& c : shown) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    logSend("Receiving error on SMTP Server " + session.host + ". Error message is " + shown);
    return false;
}

namespace {

// The host's name as the system knows it: its host name when that holds a
// dot, else the canonical name the resolver gives for it, when that does.
std::string lookUpFullyQualifiedHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "";
    std::string host = name;
    if (isDomainName(host) && host.find('.') != std::string::npos)
        return host;
    // A short name may be known by a longer one (/etc/hosts, the resolver).
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return "";
    std::string canonical =
        found != nullptr && found->ai_canonname != nullptr ? found->ai_canonname : "";
    ::freeaddrinfo(found);
    return isDomainName(canonical) && canonical.find('.') != std::string::npos ? canonical : "";
}

std::atomic<std::string (*)()> hostNameLookup{nullptr};  // for tests; null: the system's
std::mutex hostNameLock;  // guards hostNameKnown and knownHostName
bool hostNameKnown = false;
std::string knownHostName;

}  // namespace

std::string fullyQualifiedHostName() {
    // Looked up once: a resolver that does not answer held every new
    // connection for its time-outs, a ForegroundMail's page among them.
    std::lock_guard<std::mutex> guard(hostNameLock);
    if (!hostNameKnown) {
        std::string (*lookup)() = hostNameLookup.load();
        knownHostName = lookup != nullptr ? lookup() : lookUpFullyQualifiedHostName();
        hostNameKnown = true;
    }
    return knownHostName;
}

std::string addressLiteral(const struct sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr)
            return std::string("[") + text + "]";
        return "";
    }
    if (address->sa_family != AF_INET6)
        return "";
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
        struct in_addr v4;
        std::memcpy(&v4, in6->sin6_addr.s6_addr + 12, sizeof v4);
        if (::inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr)
            return std::string("[") + text + "]";
        return "";
    }
    if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) != nullptr)
        return std::string("[IPv6:") + text + "]";
    return "";
}

std::string mailHostDomain(int socket) {
    // Servers refuse a HELO that is neither (RFC 5321 4.1.1.1).
    std::string name = fullyQualifiedHostName();
    if (!name.empty())
        return name;
    struct sockaddr_storage local = {};
    socklen_t length = sizeof local;
    if (socket >= 0 && ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        name = addressLiteral(reinterpret_cast<const sockaddr*>(&local));
    return name.empty() ? "localhost" : name;
}

bool sendHelo(SmtpSession& session, int* socket) {
    session.domain = mailHostDomain(*socket);
    if (!sendText(socket, "HELO " + session.domain + "\r\n"))
        return false;
    return readSmtpReply(session, socket, 2, kSmtpWaitSeconds);
}

std::string withReplyLine(const std::string& text, const std::string& reply) {
    return reply.empty() ? text : text + ": " + reply;
}

int connectSmtpServer(SmtpSession& session, const char* host, int port, int* socket) {
    session.host = host != nullptr ? host : "";
    HostInfo info;
    struct in_addr dotted;
    bool found = inet_pton(AF_INET, session.host.c_str(), &dotted) == 1
                     ? resolveHostAddr(&dotted, sizeof dotted, AF_INET, &info)
                     : resolveHostName(session.host.c_str(), &info);
    if (!found || info.addresses.empty() || info.addressType != AF_INET ||
        info.addresses[0].size() != sizeof(struct in_addr))
        return -1;
    struct in_addr address;
    std::memcpy(&address, info.addresses[0].data(), sizeof address);
    char text[INET_ADDRSTRLEN] = {};
    ipToText(address, text);
    int fd = -1;
    if (!sockConnectTcp(text, port, &fd, kSmtpWaitSeconds))
        return 0;
    sockSendAtOnce(fd);
    if (!readSmtpReply(session, &fd, 2, kSmtpWaitSeconds)) {
        sockClose(&fd);
        return 0;
    }
    if (!sendHelo(session, &fd)) {
        add_module_log(
            LOG_LEVEL_ERROR, "SMTP",
            withReplyLine("Error: Can't Say Hello to the SMTP Server", session.reply).c_str());
        sockClose(&fd);
        return 0;
    }
    *socket = fd;
    return 1;
}

std::string extractAngleAddress(const std::string& address) {
    std::size_t open = address.find('<');
    if (open == std::string::npos)
        return address;
    std::size_t close = address.find('>', open + 1);
    if (close == std::string::npos)
        return address;
    return address.substr(open + 1, close - open - 1);
}

std::string headerSafe(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c != '\r' && c != '\n' && c != '\0')
            out += c;
    }
    return out;
}

bool sendRecipients(SmtpSession& session, int* socket, const std::string& to,
                    const std::string& cc) {
    // The pieces are split at the commas outside quotes, as the To and Cc
    // lines are read: "Roe, Ann" <a@x> names one recipient. Each list on its
    // own, so that a quote left open in To does not swallow Cc.
    std::vector<std::string> pieces = addressListEntries(to);
    if (!cc.empty()) {
        std::vector<std::string> more = addressListEntries(cc);
        pieces.insert(pieces.end(), more.begin(), more.end());
    }
    int sent = 0;
    for (const std::string& piece : pieces) {
        // Lists are written "a@x, b@y": the blanks around an address are no
        // part of it (servers refuse a path that holds them), and an empty
        // piece names nobody.
        std::string address = trimBlanks(extractAngleAddress(trimBlanks(piece)));
        if (holdsLineBreakOrNul(piece)) {
            // Stripped, such a piece could still name an address nobody
            // wrote: it is refused here as a server would refuse it.
            session.badAddress = 1;
            logSend("Problem To Address: " + headerSafe(address));
            return false;
        }
        if (address.empty())
            continue;
        if (!sendText(socket, "RCPT TO: <") || !sendText(socket, address) ||
            !sendText(socket, ">\r\n")) {
            session.dataStarted = 1;
            session.broken = 1;
            return false;
        }
        if (!readSmtpReply(session, socket, 2, kSmtpWaitSeconds)) {
            logSend(withReplyLine("Problem To Address: " + address, session.reply));
            return false;
        }
        ++sent;
    }
    if (sent == 0) {
        // Nobody to send to: refused here as a server refuses an empty path.
        session.badAddress = 1;
        logSend("Problem To Address: ");
        return false;
    }
    return true;
}

namespace {

bool holdsEightBit(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    }
    return false;
}

// A display name as a reader shows it: without the blanks around it and,
// when it is quoted, without its quotes and escapes.
std::string bareDisplayName(const std::string& text) {
    std::string name = trimBlanks(text);
    if (name.size() < 2 || name.front() != '"' || name.back() != '"')
        return name;
    std::string bare;
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
        if (name[i] == '\\' && i + 2 < name.size())
            ++i;
        bare += name[i];
    }
    return bare;
}

// The longest line of a text whose lines end with CR, LF or CR LF.
std::size_t longestLine(const std::string& text) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (char c : text) {
        run = c == '\r' || c == '\n' ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// Whether a display name leaves a quote open: the list reader took that
// quote for an ordinary character (an inch mark), and so must a mail reader.
bool leavesQuoteOpen(const std::string& name) {
    bool quoted = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (quoted && name[i] == '\\')
            ++i;
        else if (name[i] == '"')
            quoted = !quoted;
    }
    return quoted;
}

// The text as one quoted string, its quotes and backslashes escaped.
std::string quotedString(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The length of the last line of a text that may hold folds; `column`
// characters stand before the text on its first line.
std::size_t lastLineLength(const std::string& text, std::size_t column) {
    std::size_t fold = text.rfind("\r\n");
    return fold == std::string::npos ? column + text.size() : text.size() - fold - 2;
}

// The length of the first line of a text that may hold folds; `column`
// characters stand before it.
std::size_t firstLineLength(const std::string& text, std::size_t column) {
    return column + std::min(text.find("\r\n"), text.size());
}

bool lastLineHoldsWord(const std::string& text) {
    std::size_t fold = text.rfind("\r\n");
    return text.find("=?", fold == std::string::npos ? 0 : fold) != std::string::npos;
}

// Encoded words, then the rest of their entry: on a folded line of its own
// when the words' last line has no room for it (a line that holds an
// encoded word keeps within 76 characters).
std::string wordsThen(const std::string& words, std::size_t column, const std::string& rest,
                      std::size_t limit = kMaxEncodedLine) {
    if (rest.empty() || lastLineLength(words, column) + rest.size() <= limit)
        return words + rest;
    return words + "\r\n" + (rest[0] == ' ' || rest[0] == '\t' ? rest : " " + rest);
}

// An address list whose display names that hold a byte of 0x80 or above
// (or an escape) become encoded words: mail travels as 7-bit text, and a
// reader shows raw 8-bit bytes as garbage. A name that leaves a quote open
// is written as a quoted string, so that a reader sees the quote and the
// address as the envelope did. The lines that hold encoded words keep
// within 76 characters, the comma after an entry included; `column`
// characters stand before the list. Anything else stays as written.
std::string encodeDisplayNames(const std::string& charset, const std::string& list,
                               std::size_t column) {
    if (!needsEncodedWords(list) && list.find('"') == std::string::npos)
        return list;
    std::string out;
    for (const std::string& entry : addressListEntries(list)) {
        bool wordOnLine = lastLineHoldsWord(out);
        if (!out.empty())
            out += ',';
        std::size_t at = lastLineLength(out, column);
        std::size_t open = entry.rfind('<');
        std::size_t first = entry.find_first_not_of(" \t");
        std::string piece = entry;
        if (open != std::string::npos) {
            std::string name = entry.substr(first, open - first);
            std::string lead = entry.substr(0, first);
            if (needsEncodedWords(name)) {
                std::string bare = bareDisplayName(name);
                std::size_t wordsAt = lastLineLength(lead, at);
                std::string words = encodeHeaderWords(charset, bare, wordsAt);
                // Words that would start far to the right start a line, and
                // so do words whose first the line cannot hold (a long
                // charset name, a character of many bytes).
                if (!out.empty() && (wordsAt + 20 > kMaxEncodedLine ||
                                     firstLineLength(words, wordsAt) > kMaxEncodedLine)) {
                    lead = "\r\n ";
                    wordsAt = 1;
                    words = encodeHeaderWords(charset, bare, wordsAt);
                }
                out +=
                    lead + wordsThen(words, wordsAt, " " + entry.substr(open), kMaxEncodedLine - 1);
                continue;
            }
            if (leavesQuoteOpen(name))
                piece = lead + quotedString(trimBlanks(name)) + " " + entry.substr(open);
        }
        if (wordOnLine && at + piece.size() + 1 > kMaxEncodedLine &&
            piece.find("\r\n") == std::string::npos)
            piece = "\r\n" +
                    (!piece.empty() && (piece[0] == ' ' || piece[0] == '\t') ? piece : " " + piece);
        out += piece;
    }
    return out;
}

// The list without its empty elements: "a@x ,, b@x" is obsolete syntax
// that strict readers refuse, and an empty element names nobody.
std::string withoutEmptyElements(const std::string& list) {
    if (list.find(',') == std::string::npos)
        return trimBlanks(list).empty() ? std::string() : list;
    std::string out;
    for (const std::string& entry : addressListEntries(list)) {
        if (trimBlanks(entry).empty())
            continue;
        if (!out.empty())
            out += ',';
        out += entry;
    }
    return out;
}

// The header line of an address list. One that would pass the 998
// characters a mail line may hold is folded after the commas of its list,
// its lines kept to 78 characters where the entries allow; a shorter one
// stays a single line, as written.
std::string addressListLine(const std::string& name, const std::string& list) {
    std::string line = name + ": " + list;
    if (longestLine(line) <= kMaxMailLine)
        return line + "\r\n";
    line = name + ":";
    std::size_t column = line.size();
    bool first = true;
    for (const std::string& entry : addressListEntries(list)) {
        std::size_t width = std::min(entry.find("\r\n"), entry.size());
        // A line that holds an encoded word keeps within 76 characters; an
        // entry that starts with a fold brings its own.
        std::size_t limit = lastLineHoldsWord(line) || lastLineHoldsWord(entry.substr(0, width))
                                ? kMaxEncodedLine
                                : kFoldColumn;
        if (first) {
            line += ' ';
            ++column;
        } else {
            line += ',';
            ++column;
            if (width > 0 && column + width + 1 > limit) {
                // The fold goes before the blank after the comma, or one is
                // added: unfolded, the list reads as written.
                bool blank = !entry.empty() && (entry[0] == ' ' || entry[0] == '\t');
                line += blank ? "\r\n" : "\r\n ";
                column = blank ? 0 : 1;
            }
        }
        first = false;
        line += entry;
        std::size_t lastBreak = entry.rfind("\r\n");
        column =
            lastBreak == std::string::npos ? column + entry.size() : entry.size() - lastBreak - 2;
    }
    return line + "\r\n";
}

}  // namespace

std::string buildHeaderBlock(const MailMessage& message) {
    std::string charset = headerSafe(message.charset);
    std::string block;
    std::string from = headerSafe(message.fromDisplay);
    std::size_t open = from.rfind('<');
    const std::size_t fromColumn = std::strlen("From: ");
    if (from.empty())
        from = encodeDisplayNames(charset, headerSafe(message.sender), fromColumn);
    else if (message.useBase64 && open != std::string::npos)
        from = wordsThen(encodeHeaderWords(charset, from.substr(0, open), fromColumn), fromColumn,
                         from.substr(open));
    else
        from = encodeDisplayNames(charset, from, fromColumn);
    if (!from.empty())
        block += "From: " + from + "\r\n";
    const struct {
        const char* name;
        const std::string& list;
    } lists[] = {{"Reply-To", message.replyTo}, {"To", message.to}, {"Cc", message.cc}};
    for (const auto& list : lists) {
        std::string value = encodeDisplayNames(charset, withoutEmptyElements(headerSafe(list.list)),
                                               std::strlen(list.name) + 2);
        if (!value.empty())
            block += addressListLine(list.name, value);
    }
    std::string subject = headerSafe(message.subject);
    // An ASCII Subject too long for one line goes as encoded words too: it
    // may hold no blank to fold at.
    const std::size_t subjectColumn = std::strlen("Subject: ");
    bool encodeSubject = message.useBase64 || needsEncodedWords(subject) ||
                         subjectColumn + subject.size() > kMaxMailLine;
    if (!subject.empty())
        block += "Subject: " +
                 (encodeSubject ? encodeHeaderWords(charset, subject, subjectColumn) : subject) +
                 "\r\n";
    std::string date = headerSafe(message.date);
    if (!date.empty())
        block += "Date: " + date + "\r\n";
    std::string messageId = headerSafe(message.messageId);
    if (!messageId.empty())
        block += "Message-ID: " + messageId + "\r\n";
    return block;
}

std::string mailDate(std::time_t when) {
    static const char* const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm local {};
    if (::localtime_r(&when, &local) == nullptr)
        ::gmtime_r(&when, &local);
    long offset = local.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0)
        offset = -offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld",
                  kWeekdays[local.tm_wday % 7], local.tm_mday, kMonths[local.tm_mon % 12],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, sign,
                  offset / 60, offset % 60);
    return text;
}

std::string makeMessageId(const std::string& domain) {
    unsigned char random[16];
    std::size_t got = 0;
    while (got < sizeof random) {
        ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    std::string id = "<";
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char byte : random) {
        id += kHex[byte >> 4];
        id += kHex[byte & 15];
    }
    return id + "@" + (domain.empty() ? "localhost" : domain) + ">";
}

void giveMailDate(MailMessage& message) {
    if (message.date.empty())
        message.date = mailDate(std::time(nullptr));
}

void giveDateAndMessageId(MailMessage& message, const std::string& domain) {
    giveMailDate(message);
    if (message.messageId.empty())
        message.messageId = makeMessageId(domain);
}

bool sendEnvelopeAndHeaders(SmtpSession& session, int* socket, const MailMessage& message) {
    // Trimmed as the recipients are: servers refuse a path that holds blanks.
    std::string address = trimBlanks(extractAngleAddress(trimBlanks(message.sender)));
    session.dataStarted = 0;
    if (holdsLineBreakOrNul(message.sender)) {
        session.badAddress = -1;
        logSend("Problem From Address: " + headerSafe(address));
        return false;
    }
    // MAIL FROM is the first command of each mail: a server that ended the
    // session while the connection waited in the pool shows it here.
    if (!sendText(socket, "MAIL FROM: <" + address + ">\r\n")) {
        session.dataStarted = 1;
        session.broken = 1;
        session.stale = 1;
        return false;
    }
    if (!readSmtpReply(session, socket, 2, kSmtpWaitSeconds)) {
        if (session.lost || session.reply.compare(0, 3, "421") == 0) {
            session.stale = 1;
            session.broken = 1;
            return false;
        }
        if (!session.broken)
            logSend(withReplyLine("Problem From Address: " + address, session.reply));
        if (session.badAddress)
            session.badAddress = -1;
        else
            session.broken = 1;
        return false;
    }
    if (!sendRecipients(session, socket, message.to, message.cc))
        return false;
    session.dataStarted = 1;
    if (!sendText(socket, "DATA\r\n") || !readSmtpReply(session, socket, 3, kSmtpWaitSeconds))
        return false;
    return sendText(socket, buildHeaderBlock(message));
}

std::string dotStuffText(const std::string& text, bool* unchanged) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    bool same = true;
    bool lineStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            // A bare CR or LF goes out as CR LF, which SMTP requires.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            else
                same = false;
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (c == '.' && lineStart) {
            out += '.';
            same = false;
        }
        out += c;
        lineStart = false;
    }
    if (unchanged != nullptr)
        *unchanged = same;
    return out;
}

bool sendBase64(SmtpOutput& out, const unsigned char* bytes, std::size_t length) {
    vxstring encoded;
    base64Encode(bytes, static_cast<int>(length), encoded);
    const char* text = encoded;
    std::size_t size = static_cast<std::size_t>(encoded.length());
    std::string buffer;
    for (std::size_t at = 0; at < size; at += 72) {
        std::size_t take = std::min<std::size_t>(72, size - at);
        if (buffer.size() + take + 2 > 4096) {
            if (!out.write(buffer))
                return false;
            buffer.clear();
        }
        buffer.append(text + at, take);
        buffer += "\r\n";
    }
    return buffer.empty() || out.write(buffer);
}

bool sendTextPart(SmtpOutput& out, const std::string& charset, int forceBase64,
                  const std::string& body, bool isHtml) {
    // 8-bit text over a session that never negotiated 8BITMIME, and lines
    // longer than SMTP carries, go as base64.
    bool base64 =
        forceBase64 != 0 || isHtml || holdsEightBit(body) || longestLine(body) > kMaxMailLine;
    std::string head = std::string("Content-Type: ") + (isHtml ? "text/html; " : "text/plain; ") +
                       "charset=\"" + headerSafe(charset) + "\"\r\n" +
                       "Content-Transfer-Encoding: " + (base64 ? "base64" : "7bit") + "\r\n\r\n";
    if (!out.write(head))
        return false;
    if (base64)
        return sendBase64(out, reinterpret_cast<const unsigned char*>(body.data()), body.size());
    std::string stuffed = dotStuffText(body);
    return stuffed.empty() || out.write(stuffed);
}

const char* attachmentContentType(const MailAttachment& attachment) {
    switch (attachment.kind) {
        case MAIL_ATTACH_HTML:
            return "text/html";
        case MAIL_ATTACH_TEXT:
            return "text/plain";
        default:
            return "application/octet-stream";
    }
}

void logMissingAttachment(const std::string& path) {
    logSend("Attachment file " + path + " does not exist");
}

bool sendAttachmentFile(SmtpSession& session, SmtpOutput& out, const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        logMissingAttachment(path);
        session.attachmentMissing = 1;
        return false;
    }
    // 2160 bytes are 40 full base64 lines, so blocks join seamlessly.
    unsigned char block[2160];
    bool ok = true;
    std::size_t n;
    while (ok && (n = std::fread(block, 1, sizeof block, file)) > 0)
        ok = sendBase64(out, block, n);
    std::fclose(file);
    return ok;
}

namespace {

bool printableAscii(const std::string& text) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

// An RFC 2231 parameter value: every byte but the characters a token may
// hold as "%" and two hex digits.
std::string percentEncoded(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7f && std::strchr("*'%()<>@,;:\\\"/[]?=", c) == nullptr) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

// The name parameter of an RFC 2231 form on folded lines of at most 78
// characters: "name*=charset''value", or in numbered pieces
// ("name*0*=charset''...;" "name*1*=...") when one line cannot hold it. A
// piece holds whole characters of the charset: readers decode each alone.
std::string extendedParameter(const std::string& name, const std::string& charset,
                              const std::string& value) {
    std::vector<std::string> characters;
    std::string encoded;
    for (const std::string& character : charsetCharacters(charset, value)) {
        characters.push_back(percentEncoded(character));
        encoded += characters.back();
    }
    std::string whole = " " + name + "*=" + charset + "''" + encoded;
    if (whole.size() <= kFoldColumn)
        return whole;
    std::string lines;
    std::size_t next = 0;
    for (int n = 0; next < characters.size(); ++n) {
        std::string line =
            " " + name + "*" + std::to_string(n) + "*=" + (n == 0 ? charset + "''" : std::string());
        // Room for the ";" that ends every line but the last; at least one
        // character a line.
        std::size_t start = next;
        while (next < characters.size() &&
               (next == start || line.size() + characters[next].size() + 1 <= kFoldColumn))
            line += characters[next++];
        lines += (n == 0 ? "" : ";\r\n") + line;
    }
    return lines;
}

// The charset of an attachment's name: UTF-8 when its bytes are UTF-8 (file
// names mostly are), else the message's.
std::string attachmentNameCharset(const std::string& name, const std::string& messageCharset) {
    return isValidUtf8(name.data(), name.size()) || messageCharset.empty() ? "utf-8" : messageCharset;
}

// The Content-Type and Content-Disposition lines of an attachment, which
// name it. A name of printable ASCII goes in quoted strings, its quotes and
// backslashes escaped; any other as an RFC 2231 parameter for the readers
// of today, and as an encoded word in the quotes of name= for those that
// know only that form.
std::string attachmentTypeLine(const char* type, const std::string& name,
                               const std::string& messageCharset) {
    if (printableAscii(name))
        return std::string("Content-Type: ") + type + "; name=" + quotedString(name) + "\r\n";
    const std::size_t nameColumn = std::strlen(" name=\"");
    // The closing quote follows the last word on its line.
    return std::string("Content-Type: ") + type + ";\r\n name=\"" +
           encodeHeaderWords(attachmentNameCharset(name, messageCharset), name, nameColumn,
                             kMaxEncodedLine - 1) +
           "\"\r\n";
}

std::string attachmentDispositionLine(const std::string& name, const std::string& messageCharset) {
    if (printableAscii(name))
        return "Content-Disposition: attachment; filename=" + quotedString(name) + "\r\n";
    return "Content-Disposition: attachment;\r\n" +
           extendedParameter("filename", attachmentNameCharset(name, messageCharset), name) +
           "\r\n";
}

}  // namespace

bool sendAttachmentPart(SmtpSession& session, SmtpOutput& out, const MailAttachment& attachment,
                        const std::string& charset) {
    std::string name = headerSafe(attachment.name);
    std::string contentId = headerSafe(attachment.contentId);
    std::string nameCharset = headerSafe(charset);
    std::string head = attachmentTypeLine(attachmentContentType(attachment), name, nameCharset) +
                       "Content-Transfer-Encoding: base64\r\n";
    if (!contentId.empty())
        head += "Content-ID: <" + contentId + ">\r\n";
    head += attachmentDispositionLine(name, nameCharset) + "\r\n";
    return out.write(head) && sendAttachmentFile(session, out, attachment.path);
}

bool incrementBoundaryDigits(std::string& boundary, std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end && i < boundary.size(); ++i) {
        if (boundary[i] < '9') {
            ++boundary[i];
            for (std::size_t j = first; j < i; ++j)
                boundary[j] = '0';
            return true;
        }
    }
    for (std::size_t i = first; i < end && i < boundary.size(); ++i)
        boundary[i] = '0';
    return false;
}

std::string makeBoundary(const std::string& text) {
    std::string boundary = "----1" + std::string(62, '0');
    while (text.find(boundary) != std::string::npos) {
        if (!incrementBoundaryDigits(boundary, 4, boundary.size()))
            break;
    }
    return boundary;
}

std::string makeNextBoundary(const std::string& first, const std::string& text) {
    std::string boundary = first;
    incrementBoundaryDigits(boundary, 4, boundary.size());
    while (text.find(boundary) != std::string::npos) {
        if (!incrementBoundaryDigits(boundary, 4, boundary.size()))
            break;
    }
    return boundary;
}

bool hasContentIdAttachment(const MailMessage& message) {
    for (const MailAttachment& attachment : message.attachments) {
        if (!attachment.contentId.empty())
            return true;
    }
    return false;
}

bool writeMessageBody(SmtpSession& session, SmtpOutput& out, const MailMessage& message) {
    const bool attachments = !message.attachments.empty();
    std::string outer;
    if (!message.textBody.empty() && !message.htmlBody.empty()) {
        std::string opening;
        std::string inner;
        if (attachments) {
            outer = makeBoundary(message.textBody);
            opening = std::string(hasContentIdAttachment(message)
                                      ? "Content-Type: multipart/related; boundary="
                                      : "Content-Type: multipart/mixed; boundary=") +
                      "\"" + outer + "\"\r\n\r\n--" + outer + "\r\n";
            inner = makeNextBoundary(outer, message.textBody);
        } else {
            inner = makeBoundary(message.textBody);
        }
        opening += "Content-Type: multipart/alternative; boundary=\"" + inner + "\"\r\n\r\n--" +
                   inner + "\r\n";
        if (!out.write(opening) ||
            !sendTextPart(out, message.charset, message.useBase64, message.textBody, false) ||
            !out.write("\r\n--" + inner + "\r\n") ||
            !sendTextPart(out, message.charset, message.useBase64, message.htmlBody, true) ||
            !out.write("\r\n--" + inner + "--\r\n"))
            return false;
    } else {
        if (attachments) {
            outer = makeBoundary(message.textBody);
            std::string type = message.textBody.empty() && hasContentIdAttachment(message)
                                   ? "Content-Type: multipart/related"
                                   : "Content-Type: multipart/mixed";
            if (!out.write(type + ";boundary=\"" + outer + "\"\r\n\r\n--" + outer + "\r\n"))
                return false;
        }
        bool sent =
            !message.textBody.empty()
                ? sendTextPart(out, message.charset, message.useBase64, message.textBody, false)
                : sendTextPart(out, message.charset, message.useBase64, message.htmlBody, true);
        if (!sent)
            return false;
    }
    if (!attachments)
        return true;
    for (const MailAttachment& attachment : message.attachments) {
        if (!out.write("\r\n--" + outer + "\r\n") ||
            !sendAttachmentPart(session, out, attachment, message.charset))
            return false;
    }
    return out.write("\r\n--" + outer + "--\r\n");
}

bool writeMessageContent(SmtpSession& session, SmtpOutput& out, const MailMessage& message) {
    return out.write(buildHeaderBlock(message)) && out.write("MIME-Version: 1.0\r\n") &&
           writeMessageBody(session, out, message);
}

bool composeAndSendMessage(SmtpSession& session, int* socket, const MailMessage& message) {
    SmtpSocketOutput out(socket);
    if (!sendEnvelopeAndHeaders(session, socket, message) || !out.write("MIME-Version: 1.0\r\n") ||
        !writeMessageBody(session, out, message) || !out.write("\r\n.\r\n"))
        return false;
    return readSmtpReply(session, socket, 2, kSmtpWaitSeconds);
}

bool sendRset(SmtpSession& session, int* socket) {
    if (session.dataStarted || session.broken)
        return true;
    if (!sendText(socket, "RSET\r\n"))
        return false;
    readSmtpReply(session, socket, 2, kSmtpWaitSeconds);
    return true;
}

bool sendMessage(SmtpSession& session, int* socket, const MailMessage& message) {
    if (!composeAndSendMessage(session, socket, message)) {
        sendRset(session, socket);
        return false;
    }
    // Only now is the mail the server's: a file to be removed after sending
    // stays while the message may still be retried, spooled or given up.
    for (const MailAttachment& attachment : message.attachments) {
        if (attachment.removeAfterSend)
            removeFile(attachment.path.c_str());
    }
    return true;
}

bool sendQuit(SmtpSession& session, int* socket) {
    return sendText(socket, "QUIT\r\n") && readSmtpReply(session, socket, 2, kSmtpWaitSeconds);
}

void setSmtpReplyWaitForTests(int seconds) {
    replyWaitOverride = seconds;
}

void setHostNameLookupForTests(std::string (*lookup)()) {
    std::lock_guard<std::mutex> guard(hostNameLock);
    hostNameLookup = lookup;
    hostNameKnown = false;
}

/*
 * A client for FTP built on one control connection and a new data connection for each transfer.
 * Every command goes through ftpSendCommand and ftpReadReply, which exchange and command wrap so
 * that any failure leaves its text in the connection's `failure`. A transfer runs in this order:
 * ftpType, then startTransfer (prepare the data connection, send the command, accept in active
 * mode), then the data loop, then closing the data connection, then finishTransfer for the final
 * reply. The FtpConnection holds the shared state: unread control bytes in `pending`, the last
 * reply, cached directory and system names, the transfer type and passiveState. A reply that fails
 * closes the control socket, and every later command then fails at once.
 */
#include "server/net/ftp_client.h"

#include "server/core/socket_wait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "server/core/net_routines.h"
#include "server/objects/resource_objects.h"

namespace {

// ftpControlPort uses this port when the page gives port 0.
constexpr int kDefaultPort = 21;
// In seconds. ftpConnect uses this value for any time-out below 1.
constexpr int kDefaultTimeout = 90;

// A data connection for one transfer.
struct FtpData {
    // Used only in active mode: the socket the server connects back to. It is closed as soon as
    // the accept ends, and is -1 when absent.
    int listenSocket = -1;
    // In passive mode ftpOpenData connects this socket itself. In active mode it is the socket
    // that ftpAcceptData accepted.
    int dataSocket = -1;
};

// What a transfer moved over its data connection, for the message when it
// ends before the server confirms it. Bytes sent count what the connection
// took, not what the server has received.
struct Moved {
    // Bytes as they crossed the wire. Received bytes are counted before ASCII conversion, and sent
    // bytes include the CR that ASCII stores add before each LF.
    long long bytes = 0;
    long long announced = -1;  // by the server's opening reply; -1 when not
    bool broken = false;       // the data connection failed or timed out
    bool timedOut = false;     // it timed out: the server sent or took nothing in time
    std::string localFailure;  // the local file's failure, "" when none
};

// Drops every CR and LF so that an argument stays on its one command line. For example, "a\r\nb"
// becomes "ab".
std::string withoutLineBreaks(const char* text) {
    std::string out;
    if (text == nullptr)
        return out;
    for (const char* p = text; *p; ++p) {
        if (*p != '\r' && *p != '\n')
            out += *p;
    }
    return out;
}

// Logs the call with errno's text to stderr, so it must run before anything else changes errno.
void reportSystemCall(const char* call) {
    std::fprintf(stderr, "%s: %s\n", call, std::strerror(errno));
}

// Length, or -1 (errno ETIMEDOUT when the socket took nothing in time).
// *handed, when given, grows by every byte the socket took, also on failure.
int ftpSendAll(int socket, const char* bytes, int length, int seconds,
               long long* handed = nullptr) {
    int sent = 0;
    // Loops because send may take fewer bytes than asked. Each round waits up to `seconds`, so the
    // time-out applies to each round, not to the whole send.
    while (sent < length) {
        if (waitFor(socket, POLLOUT, seconds) <= 0)
            return -1;
        // MSG_NOSIGNAL makes a peer that closed yield an error return instead of a SIGPIPE signal
        // to the process.
        ssize_t count =
            send(socket, bytes + sent, static_cast<std::size_t>(length - sent), MSG_NOSIGNAL);
        if (count <= 0)
            return -1;
        sent += static_cast<int>(count);
        if (handed != nullptr)
            *handed += count;
    }
    return length;
}

// Count, 0 at the peer's close, -1 on failure (errno ETIMEDOUT when
// nothing came in time).
ssize_t ftpRecv(int socket, char* buffer, std::size_t size, int seconds) {
    // When the wait ends without readiness, recv is never called, so a return of 0 can only mean
    // the peer closed.
    if (waitFor(socket, POLLIN, seconds) <= 0)
        return -1;
    return recv(socket, buffer, size, 0);
}

int ftpAcceptTimeout(int listenSocket, int seconds) {
    if (waitFor(listenSocket, POLLIN, seconds) <= 0)
        return -1;
    // SOCK_CLOEXEC keeps the data socket from being inherited by programs the process executes.
    return accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
}

// One line of the control connection into `line` (without its end).
int ftpReadLine(FtpConnection* c, std::string& line) {
    // Accepts CR, LF or CRLF as a line end. For example, pending "220 ok\r\n331" yields "220 ok"
    // and leaves "331". If a CR's LF arrives only in a later read, it yields an empty line, which
    // ftpReadReply skips because it is not a final reply.
    for (;;) {
        std::size_t end = c->pending.find_first_of("\r\n");
        if (end != std::string::npos) {
            line = c->pending.substr(0, end);
            std::size_t skip = end + 1;
            if (c->pending[end] == '\r' && skip < c->pending.size() && c->pending[skip] == '\n') {
                ++skip;
            }
            c->pending.erase(0, skip);
            return 1;
        }
        // Each read asks only for the room left below kFtpLineSize, so `pending` never grows past
        // that size. A full buffer with no line end fails the read.
        if (c->pending.size() >= static_cast<std::size_t>(kFtpLineSize))
            return 0;
        char buffer[kFtpLineSize];
        ssize_t count =
            ftpRecv(c->controlSocket, buffer,
                    static_cast<std::size_t>(kFtpLineSize) - c->pending.size(), c->timeout);
        if (count <= 0) {
            // Set only here. ftpReadReply clears it before reading, and noReply reads it to add
            // the time-out to its message.
            c->replyTimedOut = count < 0 && errno == ETIMEDOUT;
            return 0;
        }
        c->pending.append(buffer, static_cast<std::size_t>(count));
    }
}

// " within 5 seconds" of the connection's time-out.
std::string withinTimeout(const FtpConnection* c) {
    // For example, a time-out of 1 gives " within 1 second" and 90 gives " within 90 seconds".
    return " within " + std::to_string(c->timeout) + (c->timeout == 1 ? " second" : " seconds");
}

// The failure of a reply to `word` that did not come: in time, or at all.
void noReply(FtpConnection* c, const char* word) {
    c->failure = std::string("No reply from the server to ") + word;
    if (c->replyTimedOut)
        c->failure += withinTimeout(c);
}

// Sends a command and reads its reply; false, with `failure` set, when
// either fails.
bool exchange(FtpConnection* c, const char* word, const char* argument) {
    // A failed send keeps the failure text that ftpSendCommand set. Only a reply that did not come
    // is reported through noReply.
    if (!ftpSendCommand(c, word, argument))
        return false;
    if (ftpReadReply(c))
        return true;
    noReply(c, word);
    return false;
}

// Sends a command and reads its reply; true when the code is `expected`.
// Otherwise the failure is the reply's text, after `refused` for a command
// the page did not ask for itself, which the text alone would not name.
bool command(FtpConnection* c, const char* word, const char* argument, int expected,
             const std::string& refused = "") {
    if (!exchange(c, word, argument))
        return false;
    if (c->replyCode == expected)
        return true;
    // For example, refused "The server refused the transfer type (TYPE I): " plus reply text "Type
    // not supported" becomes the whole message.
    c->failure = refused + c->replyText;
    return false;
}

std::string systemFailure(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

void closeSocket(int& socket) {
    if (socket >= 0)
        close(socket);
    socket = -1;
}

void ftpCloseData(FtpData& data) {
    closeSocket(data.listenSocket);
    closeSocket(data.dataSocket);
}

// sockConnectTcp takes a host string and a port in host order, so the address is turned into
// dotted text and the port is converted back with ntohs.
bool connectTo(const sockaddr_in& address, int seconds, int& socket) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    int connected = -1;
    if (!sockConnectTcp(text, ntohs(address.sin_port), &connected, seconds))
        return false;
    socket = connected;
    return true;
}

// Prepares the data connection before the transfer command.
bool ftpOpenData(FtpConnection* c, FtpData& data) {
    // Passive mode. ftpPassive returns at once when passiveState is 2 (an address is waiting from
    // a PASV already sent); otherwise it sends PASV. Setting state 1 after connecting makes the
    // next transfer ask again, because each address is used for one transfer.
    if (c->passiveState != 0) {
        if (!ftpPassive(c, 1))
            return false;
        if (!connectTo(c->passiveAddress, c->timeout, data.dataSocket)) {
            reportSystemCall("connect");
            c->failure = "Could not connect to the server's passive data address";
            return false;
        }
        c->passiveState = 1;  // the next transfer asks for a new address
        return true;
    }
    // Active mode. It listens on the local address of the control connection, and port 0 lets the
    // kernel choose a port, which getsockname then reads back.
    data.listenSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (data.listenSocket < 0) {
        reportSystemCall("socket");
        c->failure = systemFailure("Could not open a data connection");
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = c->localAddress;
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(data.listenSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(data.listenSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        listen(data.listenSocket, 5) != 0) {
        reportSystemCall("bind");
        c->failure = systemFailure("Could not open a data connection");
        closeSocket(data.listenSocket);
        return false;
    }
    const unsigned char* a = reinterpret_cast<const unsigned char*>(&c->localAddress);
    unsigned port = ntohs(address.sin_port);
    char argument[64];
    std::snprintf(argument, sizeof argument, "%u,%u,%u,%u,%u,%u", a[0], a[1], a[2], a[3], port >> 8,
                  port & 0xff);
    if (!command(c, "PORT", argument, 200,
                 "The server refused an active-mode data connection (PORT): ")) {
        closeSocket(data.listenSocket);
        return false;
    }
    return true;
}

// After the transfer command: the server's connection in active mode.
bool ftpAcceptData(FtpConnection* c, FtpData& data) {
    // In passive mode the socket was already connected in ftpOpenData.
    if (data.dataSocket >= 0)
        return true;
    // The listener is closed after the single accept whether or not it succeeded, because each
    // transfer uses one connection.
    data.dataSocket = ftpAcceptTimeout(data.listenSocket, c->timeout);
    closeSocket(data.listenSocket);
    if (data.dataSocket >= 0)
        return true;
    c->failure = "The server did not open the data connection (waited " +
                 std::to_string(c->timeout) + " seconds)";
    return false;
}

// Opens the data connection and sends the transfer command (150 or 125).
// `moved` learns the size the server's reply announces.
bool startTransfer(FtpConnection* c, FtpData& data, const char* word, const char* path,
                   Moved& moved) {
    // The data connection is prepared before the command: a passive connection must exist first,
    // and in active mode the server needs PORT before the transfer. Any failure closes both
    // sockets.
    if (!ftpOpenData(c, data))
        return false;
    bool started = exchange(c, word, path);
    // 150 and 125 are the preliminary replies that open a transfer. Any other code, such as 550,
    // is a refusal, and its text becomes the failure.
    if (started && c->replyCode != 150 && c->replyCode != 125) {
        c->failure = c->replyText;
        started = false;
    }
    if (started) {
        // For example, reply text "Opening data connection for a.txt (1234 bytes)" sets announced
        // to 1234.
        moved.announced = ftpAnnouncedSize(c->replyText);
        started = ftpAcceptData(c, data);
    }
    if (!started)
        ftpCloseData(data);
    return started;
}

// "<n> bytes received of <m> announced", "<n> bytes handed to the connection".
std::string movedText(const Moved& moved, bool sending) {
    // For example, 512 bytes received with 2048 announced gives "512 bytes received of 2048
    // announced".
    std::string text = std::to_string(moved.bytes) + " bytes ";
    if (sending)
        return text + "handed to the connection";
    text += "received";
    if (moved.announced >= 0)
        text += " of " + std::to_string(moved.announced) + " announced";
    return text;
}

// The final reply of the transfer command `word`, 226 or 250, after its data
// connection was closed. Otherwise `failure` says what went wrong: the local
// file, data the server did not send or take in time, the server's
// refusal, its reply that did not come in time, or a connection that ended
// before the server confirmed the transfer, with the bytes moved.
bool finishTransfer(FtpConnection* c, const Moved& moved, const char* word, bool sending) {
    // Callers close the data connection first. For a store, that close is what ends the file for
    // the server.
    bool replied = ftpReadReply(c) != 0;
    bool confirmed = replied && (c->replyCode == 226 || c->replyCode == 250);
    // The checks run in a fixed order: local failure, then time-out, then refusal, then a reply
    // that timed out, then the rest. A 226 reply after a broken connection still fails and reports
    // the bytes moved.
    if (confirmed && !moved.broken && moved.localFailure.empty())
        return true;
    if (!moved.localFailure.empty()) {
        c->failure = moved.localFailure;
    } else if (moved.timedOut) {
        c->failure = (sending ? "The server took no data" : "No data from the server") +
                     withinTimeout(c) + ": " + movedText(moved, sending);
    } else if (replied && !confirmed) {
        c->failure = c->replyText;
    } else if (!replied && !moved.broken && c->replyTimedOut) {
        noReply(c, word);
    } else {
        c->failure =
            "The data connection ended before the transfer completed: " + movedText(moved, sending);
    }
    return false;
}

// Marks the data connection broken after a failed wait or transfer call.
void noteBroken(Moved& moved) {
    moved.broken = true;
    // Only ETIMEDOUT, as the wait helpers leave it, counts as a time-out. A reset or any other
    // error just marks the connection broken.
    moved.timedOut = errno == ETIMEDOUT;
}

bool listing(FtpConnection* c, const char* word, const char* path,
             std::vector<std::string>& lines) {
    // Cleared first, so any failure returns an empty list.
    lines.clear();
    // Listings always use ASCII type, and the data is split only on CRLF.
    if (c == nullptr || !ftpType(c, 0))
        return false;
    FtpData data;
    Moved moved;
    if (!startTransfer(c, data, word, path, moved))
        return false;
    std::string received;
    char buffer[kFtpLineSize];
    ssize_t count;
    // The loop ends without a failure only when recv returns 0, which is the server's close
    // marking the end of the listing.
    while ((count = ftpRecv(data.dataSocket, buffer, sizeof buffer, c->timeout)) != 0) {
        if (count < 0) {
            noteBroken(moved);
            break;
        }
        received.append(buffer, static_cast<std::size_t>(count));
        moved.bytes += count;
    }
    ftpCloseData(data);
    if (!finishTransfer(c, moved, word, false))
        return false;
    // `lines` is filled only after the server confirms the transfer, so a partial listing is not
    // returned.
    lines = ftpSplitListing(received);
    return true;
}

}  // namespace

int ftpSendCommand(FtpConnection* c, const char* word, const char* argument) {
    if (c == nullptr)
        return 0;
    // ftpReadReply sets controlSocket to -1 when a reply fails, so every later command stops here.
    if (c->controlSocket < 0) {
        c->failure = "The connection to the server was closed after an earlier reply failed";
        return 0;
    }
    std::string arg = withoutLineBreaks(argument);
    // The word, a space, the argument and the CRLF, with one byte to spare, must fit in
    // kFtpLineSize.
    if (std::strlen(word) + arg.size() + 4 > static_cast<std::size_t>(kFtpLineSize)) {
        c->failure = std::string("The ") + word + " command is too long to send";
        return 0;
    }
    std::string line = word;
    if (!arg.empty())
        line += " " + arg;
    line += "\r\n";
    int length = static_cast<int>(line.size());
    if (ftpSendAll(c->controlSocket, line.data(), length, c->timeout) == length)
        return 1;
    c->failure = std::string("Could not send ") + word + " to the server";
    return 0;
}

// A final reply line is three digits followed by a space. "230-Welcome" (a continuation) and plain
// text lines give -1. For example, "257 \"/home\" created" gives 257 and the text "\"/home\"
// created".
int ftpFinalReplyCode(const std::string& line, std::string& text) {
    if (line.size() < 4 || !isdigit(static_cast<unsigned char>(line[0])) ||
        !isdigit(static_cast<unsigned char>(line[1])) ||
        !isdigit(static_cast<unsigned char>(line[2])) || line[3] != ' ') {
        return -1;
    }
    text = line.substr(4);
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

int ftpReadReply(FtpConnection* c) {
    if (c == nullptr)
        return 0;
    // Reset so that a failure leaves replyCode 0 instead of the previous command's code.
    c->replyCode = 0;
    c->replyTimedOut = false;
    std::string line;
    // Skips the earlier lines of a multi-line reply until a final line arrives.
    while (ftpReadLine(c, line)) {
        std::string text;
        int code = ftpFinalReplyCode(line, text);
        if (code >= 0) {
            c->replyCode = code;
            c->replyText = text;
            return 1;
        }
    }
    // A reply that did not come may still come late, and would then be read
    // as the reply to the next command, every later one a step out of turn
    // (a refused command read as the success of the one before it). The
    // conversation cannot be trusted again, so the connection ends here.
    closeSocket(c->controlSocket);
    c->pending.clear();
    return 0;
}

long long ftpAnnouncedSize(const std::string& replyText) {
    // Takes the digits just before the last " bytes)", which must follow a '('. For example,
    // "(1048576 bytes)" gives 1048576, while "(bytes)" or "x 12 bytes)" give -1.
    std::size_t end = replyText.rfind(" bytes)");
    if (end == std::string::npos)
        return -1;
    std::size_t start = end;
    while (start > 0 && isdigit(static_cast<unsigned char>(replyText[start - 1])))
        --start;
    // Up to 18 digits: any size a file can have, and no overflow.
    if (start == end || start == 0 || replyText[start - 1] != '(' || end - start > 18)
        return -1;
    long long size = 0;
    for (std::size_t i = start; i < end; ++i)
        size = size * 10 + (replyText[i] - '0');
    return size;
}

std::vector<std::string> ftpSplitListing(const std::string& data) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits at each CRLF. For example, "a\r\nb\r\n" gives "a" and "b".
    for (std::size_t end; (end = data.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(data.substr(start, end - start));
    }
    return lines;
}

// Turns CRLF into LF. A CR at the end of a chunk is held in *heldCr until the next byte shows
// whether LF follows, so "x\r" then "\ny" still gives "x\ny". A CR followed by any other byte is
// kept.
void ftpAsciiFromWire(const char* bytes, std::size_t count, bool* heldCr, std::string& out) {
    for (std::size_t i = 0; i < count; ++i) {
        char byte = bytes[i];
        if (*heldCr) {
            *heldCr = false;
            if (byte == '\n') {
                out += '\n';
                continue;
            }
            out += '\r';
        }
        if (byte == '\r') {
            *heldCr = true;
        } else {
            out += byte;
        }
    }
}

int ftpControlPort(int port) {
    return port == 0 ? kDefaultPort : port;
}

// Connects, records the local address for active-mode PORT, then requires the 220 greeting. A
// time-out below 1 becomes 90 seconds.
FtpConnection* ftpConnect(const char* host, int port, int timeout) {
    FtpConnection* c = new (std::nothrow) FtpConnection;
    if (c == nullptr) {
        reportSystemCall("calloc");
        return nullptr;
    }
    c->timeout = timeout < 1 ? kDefaultTimeout : timeout;
    int socket = -1;
    if (host == nullptr || *host == '\0' ||
        !sockConnectTcp(host, ftpControlPort(port), &socket, c->timeout)) {
        reportSystemCall("connect");
        delete c;
        return nullptr;
    }
    c->controlSocket = socket;
    sockSendAtOnce(socket);  // the control connection only: data goes in large writes
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        reportSystemCall("getsockname");
        ftpFreeConnection(c);
        return nullptr;
    }
    // ftpOpenData uses this address both for binding the listener and for the PORT argument.
    c->localAddress = local.sin_addr;
    // A failed read has already closed the control socket. ftpFreeConnection closes it again only
    // if it is not -1, because closeSocket skips a socket set to -1.
    if (!ftpReadReply(c) || c->replyCode != 220) {
        ftpFreeConnection(c);
        return nullptr;
    }
    return c;
}

int ftpFreeConnection(FtpConnection* c) {
    if (c == nullptr)
        return 0;
    closeSocket(c->controlSocket);
    delete c;
    return 0;
}

// The object is shared when the scope is shared, and ftpFreeConnection is handed over as the
// function that releases the connection.
CZarvFtp* newFtpObject(CZarvObject* scope, FtpConnection* connection, int timeout) {
    CZarvFtp* object = new (std::nothrow) CZarvFtp(scope && scope->isShared());
    if (object == nullptr)
        return nullptr;
    object->setConnection(connection, ftpFreeConnection);
    object->setTimeout(timeout);
    return object;
}

// A 230 reply to USER means login without a password, and 331 asks for PASS. Any other reply fails
// with its text.
int ftpLogin(FtpConnection* c, const char* user, const char* password) {
    if (c == nullptr || !exchange(c, "USER", user))
        return 0;
    if (c->replyCode == 230)
        return 1;
    if (c->replyCode != 331) {
        c->failure = c->replyText;
        return 0;
    }
    return command(c, "PASS", password, 230) ? 1 : 0;
}

int ftpQuit(FtpConnection* c) {
    if (c == nullptr || !command(c, "QUIT", nullptr, 221))
        return 0;
    c->haveDirectory = false;
    return 1;
}

int ftpReinit(FtpConnection* c) {
    if (c == nullptr)
        return 0;
    // REIN resets the session, so both caches are dropped before the command, whatever its
    // outcome.
    c->haveDirectory = c->haveSystem = false;
    return command(c, "REIN", nullptr, 220) ? 1 : 0;
}

const char* ftpSystem(FtpConnection* c) {
    if (c == nullptr)
        return nullptr;
    if (c->haveSystem)
        return c->system.c_str();
    if (!command(c, "SYST", nullptr, 215))
        return nullptr;
    // Keeps the first word of the reply. For example, "UNIX Type: L8" gives "UNIX".
    c->system = c->replyText.substr(0, c->replyText.find(' '));
    c->haveSystem = true;
    return c->system.c_str();
}

const char* ftpPwd(FtpConnection* c) {
    if (c == nullptr)
        return nullptr;
    if (c->haveDirectory)
        return c->directory.c_str();
    if (!command(c, "PWD", nullptr, 257))
        return nullptr;
    // Takes the text between the first and last quotes. For example, "\"/pub/a\" is current
    // directory" gives "/pub/a".
    std::size_t first = c->replyText.find('"');
    std::size_t last = c->replyText.rfind('"');
    // No quote, or a single one: no directory can be read from the reply.
    if (first == std::string::npos || last == first)
        return nullptr;
    c->directory = c->replyText.substr(first + 1, last - first - 1);
    c->haveDirectory = true;
    return c->directory.c_str();
}

int ftpSiteExec(FtpConnection* c, const char* text) {
    std::string argument = "EXEC " + withoutLineBreaks(text);
    return command(c, "SITE", argument.c_str(), 200) ? 1 : 0;
}

int ftpCwd(FtpConnection* c, const char* directory) {
    if (c == nullptr)
        return 0;
    // The cache is dropped first, so the next ftpPwd asks the server again.
    c->haveDirectory = false;
    return command(c, "CWD", directory, 250) ? 1 : 0;
}

int ftpCdup(FtpConnection* c) {
    if (c == nullptr)
        return 0;
    c->haveDirectory = false;
    return command(c, "CDUP", nullptr, 250) ? 1 : 0;
}

bool ftpMkd(FtpConnection* c, const char* directory, std::string& created) {
    if (!command(c, "MKD", directory, 257))
        return false;
    std::size_t first = c->replyText.find('"');
    std::size_t last = c->replyText.rfind('"');
    // Falls back to the requested name, without line breaks, when the reply quotes none.
    created = (first == std::string::npos || last == first)
                  ? withoutLineBreaks(directory)
                  : c->replyText.substr(first + 1, last - first - 1);
    return true;
}

int ftpRmd(FtpConnection* c, const char* directory) {
    return command(c, "RMD", directory, 250) ? 1 : 0;
}

// Type 0 is ASCII ("A") and 1 is image ("I"). No command is sent when the type is already set.
int ftpType(FtpConnection* c, int type) {
    if (c == nullptr || (type != 0 && type != 1))
        return 0;
    if (type == c->transferType)
        return 1;
    const char* code = type == 1 ? "I" : "A";
    if (!command(c, "TYPE", code, 200,
                 std::string("The server refused the transfer type (TYPE ") + code + "): ")) {
        return 0;
    }
    c->transferType = type;
    return 1;
}

// passiveState values: 0 is active mode, 1 is passive with no address waiting, and 2 is passive
// with an address from PASV waiting for the next transfer.
int ftpPassive(FtpConnection* c, int on) {
    if (c == nullptr)
        return 0;
    if (!on) {
        c->passiveState = 0;
        return 1;
    }
    if (c->passiveState == 2)
        return 1;
    // Cleared before PASV, so a refused or unreadable reply leaves passiveState at 0.
    c->passiveState = 0;
    if (!command(c, "PASV", nullptr, 227,
                 "The server refused a passive-mode data connection (PASV): ")) {
        return 0;
    }
    const char* p = c->replyText.c_str();
    while (*p && (*p < '0' || *p > '9'))
        ++p;
    unsigned long n[6];
    if (std::sscanf(p, "%lu,%lu,%lu,%lu,%lu,%lu", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) != 6) {
        c->failure = "The server's PASV reply names no address: " + c->replyText;
        return 0;
    }
    unsigned char address[4] = {static_cast<unsigned char>(n[0]), static_cast<unsigned char>(n[1]),
                                static_cast<unsigned char>(n[2]), static_cast<unsigned char>(n[3])};
    c->passiveAddress = sockaddr_in{};
    c->passiveAddress.sin_family = AF_INET;
    std::memcpy(&c->passiveAddress.sin_addr, address, 4);
    // Masking keeps each port part to one byte.
    c->passiveAddress.sin_port = htons(static_cast<uint16_t>(((n[4] & 0xff) << 8) | (n[5] & 0xff)));
    c->passiveState = 2;
    return 1;
}

long ftpSize(FtpConnection* c, const char* path) {
    if (!command(c, "SIZE", path, 213))
        return -1;
    // strtol reads the leading digits of the reply text. For example, "4096" gives 4096.
    return std::strtol(c->replyText.c_str(), nullptr, 10);
}

time_t ftpModTime(FtpConnection* c, const char* path) {
    if (!command(c, "MDTM", path, 213))
        return -1;
    const char* p = c->replyText.c_str();
    while (*p && (*p < '0' || *p > '9'))
        ++p;
    unsigned year, month, day, hour, minute, second;
    // The reply carries a timestamp of four digits then five pairs (year through second). timegm
    // reads the fields as UTC.
    if (std::sscanf(p, "%4u%2u%2u%2u%2u%2u", &year, &month, &day, &hour, &minute, &second) != 6) {
        return -1;
    }
    tm stamp{};
    stamp.tm_year = static_cast<int>(year) - 1900;
    stamp.tm_mon = static_cast<int>(month) - 1;
    stamp.tm_mday = static_cast<int>(day);
    stamp.tm_hour = static_cast<int>(hour);
    stamp.tm_min = static_cast<int>(minute);
    stamp.tm_sec = static_cast<int>(second);
    return timegm(&stamp);
}

int ftpDelete(FtpConnection* c, const char* path) {
    return command(c, "DELE", path, 250) ? 1 : 0;
}

int ftpRename(FtpConnection* c, const char* from, const char* to) {
    // RNTO is sent only after RNFR returns 350.
    return command(c, "RNFR", from, 350) && command(c, "RNTO", to, 250) ? 1 : 0;
}

int ftpSite(FtpConnection* c, const char* argument) {
    if (c == nullptr || !ftpSendCommand(c, "SITE", argument) || !ftpReadReply(c))
        return 0;
    // Any 2xx code counts as success here, while ftpSiteExec requires exactly 200.
    return c->replyCode >= 200 && c->replyCode <= 299 ? 1 : 0;
}

bool ftpNlst(FtpConnection* c, const char* path, std::vector<std::string>& lines) {
    return listing(c, "NLST", path, lines);
}

bool ftpList(FtpConnection* c, const char* path, std::vector<std::string>& lines) {
    return listing(c, "LIST", path, lines);
}

// Writes to `file`, or appends to `text` when `file` is null. When `binary` is 0, CRLF is
// converted to LF across chunk boundaries.
int ftpRetrieve(FtpConnection* c, FILE* file, std::string* text, const char* path, int binary) {
    if (c == nullptr || !ftpType(c, binary ? 1 : 0))
        return 0;
    FtpData data;
    Moved moved;
    if (!startTransfer(c, data, "RETR", path, moved))
        return 0;
    const char* cannotWrite = "Could not write the received data to the local file";
    char buffer[kFtpLineSize];
    bool heldCr = false;
    std::string converted;
    ssize_t count;
    while ((count = ftpRecv(data.dataSocket, buffer, sizeof buffer, c->timeout)) != 0) {
        if (count < 0) {
            noteBroken(moved);
            break;
        }
        moved.bytes += count;
        const char* bytes = buffer;
        std::size_t size = static_cast<std::size_t>(count);
        if (!binary) {
            converted.clear();
            ftpAsciiFromWire(buffer, size, &heldCr, converted);
            bytes = converted.data();
            size = converted.size();
        }
        if (file != nullptr) {
            if (std::fwrite(bytes, 1, size, file) != size) {
                moved.localFailure = systemFailure(cannotWrite);
                break;
            }
        } else if (text != nullptr) {
            text->append(bytes, size);
        }
    }
    // A CR still held at the end had no LF after it, so it belongs to the data. It is written only
    // when the transfer ended cleanly.
    if (!moved.broken && moved.localFailure.empty() && heldCr) {
        if (file == nullptr && text != nullptr)
            *text += '\r';
        else if (file != nullptr && std::fputc('\r', file) == EOF)
            moved.localFailure = systemFailure(cannotWrite);
    }
    ftpCloseData(data);
    // The flush lets a write error surface before the transfer is reported as complete.
    if (file != nullptr && std::fflush(file) != 0 && moved.localFailure.empty())
        moved.localFailure = systemFailure(cannotWrite);
    return finishTransfer(c, moved, "RETR", false) ? 1 : 0;
}

int ftpStore(FtpConnection* c, const char* path, FILE* file, int binary) {
    if (c == nullptr || file == nullptr || !ftpType(c, binary ? 1 : 0))
        return 0;
    FtpData data;
    Moved moved;
    if (!startTransfer(c, data, "STOR", path, moved))
        return 0;
    moved.announced = -1;  // what the server says of a file it receives is no size to expect
    char buffer[kFtpLineSize];
    int fill = 0;
    int byte;
    // Sends the buffer and empties it. A short send marks the connection broken, which stops the
    // read loop.
    auto sendBuffer = [&] {
        if (ftpSendAll(data.dataSocket, buffer, fill, c->timeout, &moved.bytes) != fill)
            noteBroken(moved);
        fill = 0;
    };
    // Reads one byte at a time. In ASCII mode a CR goes before each LF. Sending once fill passes
    // kFtpLineSize-2 keeps room for the CR and byte pair, so fill never exceeds kFtpLineSize.
    while (!moved.broken && (byte = std::fgetc(file)) != EOF) {
        if (!binary && byte == '\n')
            buffer[fill++] = '\r';
        buffer[fill++] = static_cast<char>(byte);
        if (fill > kFtpLineSize - 2)
            sendBuffer();
    }
    if (!moved.broken && fill > 0)
        sendBuffer();
    // ferror separates a read error from the normal end of the file.
    if (std::ferror(file))
        moved.localFailure = "Could not read the local file to send";
    // Closing the data connection marks the end of the file for the server before its final reply
    // is read.
    ftpCloseData(data);
    return finishTransfer(c, moved, "STOR", true) ? 1 : 0;
}

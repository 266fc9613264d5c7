/*
 * Sends one HTTP request and reads its reply, either over a plain socket (httpClient) or over TLS
 * through a loaded SSL module (httpsClient), optionally by way of a proxy. The setters store the
 * URL, proxy, method, credentials, headers, parameters and body. sendRequest then builds the
 * request line and head, connects (to the proxy when one is set, and for TLS opens a CONNECT
 * tunnel first) and sends the head together with the form fields, post file or body text.
 * readResponse reads the head up to its blank line and keeps any bytes read past it as the start
 * of the body. It then parses the status, content type and length, and reads the body into a
 * result file, into the body text for text/ types, or reads and drops it. On failure a method
 * returns 0 and leaves the reason in errorText.
 */
#include "server/net/http_client.h"

#include "server/core/socket_wait.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/vxstring.h"
#include "server/core/base/file_utils.h"
#include "server/core/net_routines.h"
#include "server/core/base/string_helpers.h"
#include "server/core/settings/socket_settings.h"
#include "server/core/settings/ssl_settings.h"
#include "server/net/ssl_loader.h"

namespace {

// A response or CONNECT reply head longer than this is refused: a peer that
// never ends its head would otherwise grow it without bound.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// The body text's capacity is reserved in advance up to this much; a larger
// announced length grows as the bytes arrive.
constexpr int kMaxBodyReserve = 16 * 1024 * 1024;
// Reply bodies are read, and post files sent, in blocks of this size.
constexpr std::size_t kBlockBytes = 64 * 1024;
// A head is read in blocks of this size (most heads and small replies fit in
// one); what follows the head in its block is the body's start.
constexpr std::size_t kHeadBlockBytes = 16 * 1024;

// These texts are what failing methods put into errorText; openProxyTunnel also compares a read
// error against kClosedWithoutReply to tell a proxy that closed silently apart from other
// failures.
const char kConnectFailed[] = "Fail to make a TCP/IP connection with the target server";
const char kTimeoutError[] = "HTTP Timeout error";
const char kHttpError[] = "HTTP error";
const char kSslNotEnabled[] = "SSL is not enabled";
const char kNotHttpUrl[] = "The URL must begin with http:// or https://";
const char kClosedWithoutReply[] = "The server closed the connection without a reply";
const char kClosedInHead[] = "The server closed the connection before the end of its reply head";
const char kTunnelRefused[] = "The proxy refused the tunnel: ";
const char kProxyClosed[] = "The proxy closed the connection without a reply";
const char kNoTunnel[] = "The proxy server does not support SSL tunneling";

// The reason for a peer's close while its head was read, after `had` bytes.
const char* closedReason(std::size_t had) {
    return had == 0 ? kClosedWithoutReply : kClosedInHead;
}

// The text without CR, LF (and so without the line breaks a value could
// smuggle into the request head).
std::string singleLine(const char* text) {
    // A null text gives an empty string, so optional setter arguments need no separate null check.
    std::string out;
    if (text == nullptr)
        return out;
    for (const char* p = text; *p; ++p) {
        if (*p != '\r' && *p != '\n')
            out += *p;
    }
    return out;
}

std::string basicCredentials(const std::string& user, const std::string& password) {
    // The user and password are joined with a colon and base64-encoded, as Basic authentication
    // expects; for "a" and "b" the encoded text is the base64 of "a:b".
    std::string plain = user + ":" + password;
    vxstring encoded;
    base64Encode(reinterpret_cast<const unsigned char*>(plain.data()),
                 static_cast<int>(plain.size()), encoded);
    return std::string(static_cast<const char*>(encoded));
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The first occurrence of `name` (any case); false when there is none or it
// does not start a line.
bool findHeaderStart(const std::string& head, const char* name, const char** at) {
    const char* text = head.c_str();
    const char* found = str_str(text, name);
    if (found == nullptr)
        return false;
    if (found != text && found[-1] != '\r' && found[-1] != '\n')
        return false;
    *at = found;
    return true;
}

// The value after `name`: blanks skipped, up to CR, LF or the end.
bool headerValue(const std::string& head, const char* name, std::string& value) {
    const char* at;
    if (!findHeaderStart(head, name, &at))
        return false;
    const char* p = at + std::strlen(name);
    while (isBlank(*p))
        ++p;
    const char* end = p;
    while (*end && *end != '\r' && *end != '\n')
        ++end;
    value.assign(p, end);
    return true;
}

// The length of the shortest start of `text` that ends in CR LF CR LF, LF LF
// or CR CR, looked for from `from` on (the bytes before it were looked at
// already); npos when there is none yet.
std::size_t headEnd(const std::string& text, std::size_t from) {
    // The search starts at index 1 at the earliest, because each check looks back at the byte
    // before i.
    for (std::size_t i = std::max<std::size_t>(from, 1); i < text.size(); ++i) {
        char c = text[i];
        if (c != '\n' && c != '\r')
            continue;
        if (text[i - 1] == c)
            return i + 1;  // LF LF or CR CR
        // Example: in "HTTP/1.1 200 OK\r\n\r\n" the final LF has "\r\n\r" before it, so the head's
        // length is that LF's index plus one.
        if (c == '\n' && i >= 3 && text.compare(i - 3, 3, "\r\n\r") == 0)
            return i + 1;
    }
    return std::string::npos;
}

int waitForReadable(int socket, int seconds) {
    return waitFor(socket, POLLIN, seconds);
}

// Whether `head` (of which the bytes before `looked` were looked at before)
// now holds a whole head: 1, with the bytes after it moved to `rest`; 0 to
// read on; -1 when the head passes the limit ("HTTP error").
int splitHead(std::string& head, std::size_t looked, std::string& rest, std::string& error) {
    std::size_t end = headEnd(head, looked);
    // With no terminator yet, more than kMaxHeadBytes buffered is an error; with a terminator,
    // only a head that ends past the limit is, so a small head followed by a large body start
    // still passes.
    if (end == std::string::npos ? head.size() > kMaxHeadBytes : end > kMaxHeadBytes) {
        error = kHttpError;
        return -1;
    }
    if (end == std::string::npos)
        return 0;
    // Bytes after the terminator belong to the body, or to TLS in a tunnel, and are cut off the
    // head.
    rest.assign(head, end, std::string::npos);
    head.resize(end);
    return 1;
}

// Reads a head in blocks until it ends in CR LF CR LF, LF LF or CR CR. The
// bytes read after it are left in `rest`; without `rest` the socket is only
// peeked at and no byte of what follows is taken (a CONNECT reply, after
// which the tunnel's bytes belong to TLS). 0 on a time-out ("HTTP Timeout
// error"), a receive error or a head above the limit ("HTTP error"), or the
// peer's close (closedReason).
int readPlainHead(int socket, int seconds, std::string& head, std::string* rest,
                  std::string& error) {
    head.clear();
    std::string after;
    for (;;) {
        int ready = waitForReadable(socket, seconds);
        if (ready == 0) {
            error = kTimeoutError;
            return 0;
        }
        // The search restarts three bytes before the old end, which covers a terminator whose
        // first bytes arrived in the previous block.
        std::size_t looked = head.size() >= 3 ? head.size() - 3 : 0;
        std::size_t had = head.size();
        // The block is capped so the buffer never exceeds kMaxHeadBytes + 1. Example: with had =
        // 49152 it grows by 16384 to 65536, and the next read asks for 1 byte; if that byte still
        // ends no head, splitHead refuses it.
        head.resize(had + std::min(kHeadBlockBytes, kMaxHeadBytes + 1 - had));
        ssize_t count =
            ready < 0 ? -1 : recv(socket, &head[had], head.size() - had, rest ? 0 : MSG_PEEK);
        head.resize(had + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
        if (count < 0) {
            error = kHttpError;
            return 0;
        }
        if (count == 0) {
            error = closedReason(had);
            return 0;
        }
        int whole = splitHead(head, looked, after, error);
        if (whole < 0)
            return 0;
        if (rest == nullptr) {
            // Take from the socket what the head used of the peeked bytes.
            std::size_t used = head.size() - had;
            after.resize(used);
            if (used > 0 && recv(socket, &after[0], used, 0) != static_cast<ssize_t>(used)) {
                error = kHttpError;
                return 0;
            }
        }
        if (whole > 0) {
            if (rest != nullptr)
                *rest = std::move(after);
            return 1;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- httpClient

httpClient::httpClient() : timeout(socketSettings.SocketTimeout) {}

// A result file still open here is closed and kept, and an open socket is closed.
httpClient::~httpClient() {
    if (resultStream_ != nullptr)
        finishResultFile(false);
    if (socket_ >= 0)
        sockClose(&socket_);
}

// Plain HTTP has no TLS, so these settings are ignored here; httpsClient stores them.
void httpClient::setClientCertificate(const char*, const char*) {}

void httpClient::setVerifyServer(int) {}

// The TLS handle argument is not used here; the bytes go straight to the socket.
int httpClient::sendData(void*, int* socketHolder, const char* bytes, int length, int seconds) {
    return sockSendBytes(socketHolder, bytes, length, seconds) ? 1 : 0;
}

int httpClient::sendPostFile(int) {
    std::string none;
    return sendFileAfter(none);
}

int httpClient::sendFileAfter(std::string& message) {
    // When the file cannot be opened nothing is sent, not even the prefix in message.
    FILE* file = openFile(postFile_.c_str(), "rb");
    if (file == nullptr)
        return 0;
    bool sent = true;
    // Each pass appends up to one block from the file to message and sends it all. The first pass
    // therefore carries the prefix (the request head) and the file's first block in one send.
    for (;;) {
        std::size_t had = message.size();
        message.resize(had + kBlockBytes);
        std::size_t count = fread(&message[had], 1, kBlockBytes, file);
        message.resize(had + count);
        // The loop ends when a read adds nothing and no prefix is left; an empty file with a head
        // still sends the head once.
        if (message.empty())
            break;
        if (!sendData(sslHandle_, &socket_, message.data(), static_cast<int>(message.size()),
                      effectiveTimeout())) {
            sent = false;
            break;
        }
        message.clear();
    }
    // A read error while sending is only reported at the end, as a 0 result after the bytes that
    // were sent.
    bool readError = ferror(file) != 0;
    closeFile(file);
    return sent && !readError ? 1 : 0;
}

int httpClient::effectiveTimeout() const {
    // A timeout of 0 or less falls back to the global socket timeout.
    return timeout > 0 ? timeout : socketSettings.SocketTimeout;
}

int httpClient::setUrl(const char* url) {
    // The URL is parsed even when its scheme is not http or https; refuseUrl later turns that into
    // a failed send.
    std::string text = cleanUrl(url);
    urlTaken_ = urlScheme(text.c_str()) != UrlScheme::None;
    std::size_t start = text.find("//");
    start = start == std::string::npos ? 0 : start + 2;
    std::size_t slash = text.find('/', start);
    path_ = slash == std::string::npos ? "/" : text.substr(slash);
    std::string hostPart =
        text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    std::size_t colon = hostPart.find(':');
    if (colon != std::string::npos) {
        host_ = hostPart.substr(0, colon);
        port_ = std::atoi(hostPart.c_str() + colon + 1);
    } else {
        host_ = hostPart;
    }
    return urlTaken_ ? 1 : 0;
}

bool httpClient::refuseUrl() {
    if (urlTaken_)
        return false;
    errorText = kNotHttpUrl;
    return true;
}

void httpClient::setProxy(const char* proxy, const char* user, const char* password) {
    std::string text = singleLine(proxy);
    // "proxy:3128" sets host and port; without a colon, proxyPort_ keeps its earlier value.
    std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        proxyHost_ = text.substr(0, colon);
        proxyPort_ = std::atoi(text.c_str() + colon + 1);
    } else {
        proxyHost_ = text;
    }
    proxyUser_ = user ? user : "";
    proxyPassword_ = password ? password : "";
}

void httpClient::setContentType(const char* type) {
    contentType_ = singleLine(type);
}

void httpClient::setMethod(const char* method) {
    // 1 stands for GET and 3 for POST: a null, empty or "GET" method (any case) is GET, and any
    // other name is sent as POST.
    method_ = (method == nullptr || *method == '\0' || strcasecmp(method, "GET") == 0) ? 1 : 3;
}

void httpClient::setCredentials(const char* user, const char* password) {
    user_ = user ? user : "";
    password_ = password ? password : "";
}

void httpClient::setBody(const char* body) {
    body_ = body ? body : "";
}
void httpClient::setPostFile(const char* path) {
    postFile_ = path ? path : "";
}
void httpClient::setResultFile(const char* path) {
    resultFile_ = path ? path : "";
}
void httpClient::setCharset(const char* charset) {
    charset_ = singleLine(charset);
}

void httpClient::addHeader(const char* name, const char* value) {
    extraHeaders_.emplace_back(singleLine(name), singleLine(value));
}

int httpClient::addUrlParam(const char* name, const char* value) {
    // Parameters are joined with '&' and later appended to the path by requestLine.
    if (!urlParams_.empty())
        urlParams_ += '&';
    urlParams_ += singleLine(name) + "=" + singleLine(value);
    return 1;
}

int httpClient::addFormField(const char* name, const char* value) {
    if (!formFields_.empty())
        formFields_ += '&';
    // Form fields go into the body, not the head, so they are taken as given; adding one also sets
    // the form content type, which headTail sends for POST.
    formFields_ += std::string(name ? name : "") + "=" + (value ? value : "");
    contentType_ = "application/x-www-form-urlencoded";
    return 1;
}

int httpClient::addCookie(const char* name, const char* value) {
    // Example: cookies a=1 then b=2 give "Cookie: a=1;b=2", with no blank after the separator.
    cookieHeader_ += cookieHeader_.empty() ? "Cookie: " : ";";
    cookieHeader_ += singleLine(name) + "=" + singleLine(value);
    return 1;
}

int httpClient::bodyLength() const {
    // The order here (form fields, then post file, then body text) must match sendHeadAndBody, so
    // that Content-Length counts exactly the bytes sent.
    if (!formFields_.empty())
        return static_cast<int>(formFields_.size());
    if (!postFile_.empty()) {
        struct stat info;
        // A post file that cannot be stat'ed counts as 0 bytes.
        return stat(postFile_.c_str(), &info) == 0 ? static_cast<int>(info.st_size) : 0;
    }
    return static_cast<int>(body_.size());
}

std::string httpClient::requestLine(bool absoluteForm) const {
    std::string line = method_ == 1 ? "GET " : "POST ";
    if (absoluteForm && !proxyHost_.empty()) {
        line += "HTTP://" + host_;
        if (port_ != 80)
            line += ":" + std::to_string(port_);
    }
    line += path_;
    // Example: path "/a?x=1" with parameters "y=2" gives "/a?x=1&y=2"; a path without '?' gets
    // "?y=2".
    if (!urlParams_.empty())
        line += (path_.find('?') != std::string::npos ? "&" : "?") + urlParams_;
    line += " HTTP/" + protocol_ + "\r\n";
    return line;
}

std::string httpClient::proxyAuthorizationLine() const {
    if (proxyUser_.empty())
        return "";
    return "Proxy-authorization: Basic " + basicCredentials(proxyUser_, proxyPassword_) + "\r\n";
}

std::string httpClient::headTail() const {
    std::string tail = "Host: " + host_;
    // Host carries the port only when it is not 80, so an https request on 443 sends "Host:
    // name:443".
    if (port_ != 80)
        tail += ":" + std::to_string(port_);
    tail += "\r\n";
    // Content-Type and Content-Length are sent only for POST; a GET carries no body headers.
    if (method_ == 3) {
        if (!contentType_.empty()) {
            tail += "Content-Type: " + contentType_;
            if (!charset_.empty())
                tail += "; charset=\"" + charset_ + "\"";
            tail += "\r\n";
        }
        tail += "Content-Length: " + std::to_string(bodyLength()) + "\r\n";
    }
    for (const auto& header : extraHeaders_)
        tail += header.first + ": " + header.second + "\r\n";
    if (!cookieHeader_.empty())
        tail += cookieHeader_ + "\r\n";
    tail += "\r\n";
    return tail;
}

bool httpClient::connectTransport() {
    // With a proxy set, the TCP connection goes to the proxy, not to the URL's host.
    const std::string& target = proxyHost_.empty() ? host_ : proxyHost_;
    int port = proxyHost_.empty() ? port_ : proxyPort_;
    int connected = -1;
    if (target.empty() || !sockConnectTcp(target.c_str(), port, &connected, effectiveTimeout())) {
        socket_ = -1;
        errorText = kConnectFailed;
        return false;
    }
    socket_ = connected;
    return true;
}

int httpClient::sendHeadAndBody(const std::string& head) {
    std::string message = head;
    // A post file is sent only when there are no form fields, and it goes after the head in
    // sendFileAfter.
    if (formFields_.empty() && !postFile_.empty())
        return sendFileAfter(message);
    message += formFields_.empty() ? body_ : formFields_;
    return sendData(sslHandle_, &socket_, message.data(), static_cast<int>(message.size()),
                    effectiveTimeout());
}

int httpClient::sendRequest(std::string& request) {
    if (refuseUrl())
        return 0;
    // The authorization lines are built before connecting and headTail after it, so the whole head
    // goes out in one piece with the body; request holds it for the caller afterwards.
    request = requestLine(true);
    if (!proxyHost_.empty())
        request += proxyAuthorizationLine();
    if (!user_.empty()) {
        request += "Authorization: Basic " + basicCredentials(user_, password_) + "\r\n";
    }
    if (!connectTransport())
        return 0;
    request += headTail();
    return sendHeadAndBody(request);
}

bool httpClient::headComplete(const std::string& head) {
    // Only the last byte is checked: the head is complete when a terminator ends exactly at its
    // end. Example: "...\r\n\r\n" of length n gives headEnd(head, n - 1) == n.
    std::size_t n = head.size();
    return n >= 2 && headEnd(head, n - 1) == n;
}

int httpClient::waitReadable() const {
    return waitForReadable(socket_, effectiveTimeout());
}

int httpClient::readResponseHeaders() {
    bodyStart_.clear();
    // The bytes that arrive in the same block after the head land in bodyStart_ and are counted as
    // body by takeBodyStart.
    if (!readPlainHead(socket_, effectiveTimeout(), headText, &bodyStart_, errorText))
        return 0;
    parseResponseHeaders(*this);
    return 1;
}

bool httpClient::openResultFile() {
    keepBodyText_ = false;
    if (!resultFile_.empty()) {
        resultStream_ = openFile(resultFile_.c_str(), "wb");
        return resultStream_ != nullptr;
    }
    // Without a result file the body is kept as text only for a text/ content type (any case);
    // other bodies are read and dropped.
    keepBodyText_ = strncasecmp(responseContentType_.c_str(), "text/", 5) == 0;
    return true;
}

bool httpClient::takeBodyPiece(const char* bytes, int count) {
    if (resultStream_ != nullptr) {
        return fwrite(bytes, 1, static_cast<std::size_t>(count), resultStream_) ==
               static_cast<std::size_t>(count);
    }
    if (keepBodyText_) {
        // The kept text ends at the body's first NUL.
        std::size_t text = strnlen(bytes, static_cast<std::size_t>(count));
        responseBody_.append(bytes, text);
        // After the first NUL, keepBodyText_ turns false, so no later piece is kept either.
        keepBodyText_ = text == static_cast<std::size_t>(count);
    }
    return true;
}

bool httpClient::takeBodyStart(int& remaining) {
    if (remaining == 0 || bodyStart_.empty())
        return true;  // with nothing announced the bytes after the head stay unread
    int count = static_cast<int>(bodyStart_.size());
    bool taken = takeBodyPiece(bodyStart_.data(), count);
    bodyStart_.clear();
    // A negative remaining means no length was announced: the body is then read until the peer
    // closes, and no count is kept.
    if (remaining > 0)
        remaining -= count;
    return taken;
}

void httpClient::finishResultFile(bool failed) {
    if (resultStream_ == nullptr)
        return;
    // A result file whose flush fails, or whose transfer failed, is removed so no partial file is
    // left.
    bool writeFailed = fflush(resultStream_) != 0;
    closeFile(resultStream_);
    resultStream_ = nullptr;
    if (failed || writeFailed)
        removeIfExists(resultFile_.c_str());
}

int httpClient::readResponseBody() {
    // remaining 0 reads no body; a positive one reads until that many bytes arrived or the peer
    // closes; a negative one reads until close.
    int remaining = contentLength;
    if (remaining > 0)
        responseBody_.reserve(std::min(remaining, kMaxBodyReserve));
    if (!openResultFile())
        return 0;
    if (!takeBodyStart(remaining)) {
        finishResultFile(true);
        errorText = kHttpError;
        return 0;
    }
    std::unique_ptr<char[]> piece;
    while (remaining != 0) {
        int ready = waitReadable();
        if (ready == 0) {
            finishResultFile(true);
            errorText = kTimeoutError;
            return 0;
        }
        if (piece == nullptr)
            piece.reset(new char[kBlockBytes]);
        ssize_t count = ready < 0 ? -1 : recv(socket_, piece.get(), kBlockBytes, 0);
        if (count < 0) {
            finishResultFile(true);
            errorText = kHttpError;
            return 0;
        }
        if (count == 0)
            break;
        if (!takeBodyPiece(piece.get(), static_cast<int>(count))) {
            // A result file that cannot take the body is no success.
            finishResultFile(true);
            errorText = kHttpError;
            return 0;
        }
        if (remaining > 0)
            remaining -= static_cast<int>(count);
    }
    // A write error that fwrite did not report is caught here through the stream's error flag.
    bool failed = resultStream_ != nullptr && ferror(resultStream_) != 0;
    finishResultFile(failed);
    if (failed) {
        errorText = kHttpError;
        return 0;
    }
    return 1;
}

int httpClient::readResponse() {
    if (!readResponseHeaders())
        return 0;
    return readResponseBody();
}

void parseResponseHeaders(httpClient& client) {
    const std::string& head = client.headText;
    const char* at;
    // Example: "HTTP/1.1 404 Not Found\r\n" gives status 404 and reason "Not Found".
    if (findHeaderStart(head, "HTTP/", &at)) {
        const char* p = at;
        while (*p && !isBlank(*p))
            ++p;
        while (isBlank(*p))
            ++p;
        // A status line that ends right after the protocol word counts as 200.
        if (*p == '\0') {
            client.statusCode = 200;
        } else {
            client.statusCode = static_cast<int>(std::strtol(p, nullptr, 10));
            while (*p && !isBlank(*p) && *p != '\r' && *p != '\n')
                ++p;
            while (isBlank(*p))
                ++p;
            if (*p == '\0') {
                client.statusCode = 200;
            } else {
                const char* end = p;
                while (*end && *end != '\r' && *end != '\n')
                    ++end;
                client.reasonText.assign(p, end);
            }
        }
    }
    std::string value;
    if (headerValue(head, "Content-Type:", value))
        client.responseContentType_ = value;
    if (headerValue(head, "Content-Length:", value)) {
        long length = std::strtol(value.c_str(), nullptr, 10);
        // A negative length becomes -1 (read until close), and one above INT_MAX is clamped to
        // 0x7fffffff, so it fits the int counters.
        client.contentLength = length < 0            ? -1
                               : length > 0x7fffffff ? 0x7fffffff
                                                     : static_cast<int>(length);
    }
}

int parseTunnelStatus(const std::string& head) {
    const char* p = head.c_str();
    while (*p && !isBlank(*p) && *p != '\r' && *p != '\n')
        ++p;
    while (isBlank(*p))
        ++p;
    // -1 when no digit follows the first word; "HTTP/1.1 200 Connection established" gives 200.
    if (*p < '0' || *p > '9')
        return -1;
    return static_cast<int>(std::strtol(p, nullptr, 10));
}

std::string cleanUrl(const char* url) {
    std::string text;
    if (url == nullptr)
        return text;
    for (const char* p = url; *p; ++p) {
        if (*p != '\t' && *p != '\n' && *p != '\r')
            text += *p;
    }
    auto cut = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    std::size_t begin = 0;
    while (begin < text.size() && cut(text[begin]))
        ++begin;
    std::size_t end = text.size();
    while (end > begin && cut(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

UrlScheme urlScheme(const char* url) {
    std::string text = cleanUrl(url);
    if (strncasecmp(text.c_str(), "http://", 7) == 0)
        return UrlScheme::Http;
    if (strncasecmp(text.c_str(), "https://", 8) == 0)
        return UrlScheme::Https;
    return UrlScheme::None;
}

bool isHttpsUrl(const char* url) {
    return urlScheme(url) == UrlScheme::Https;
}

httpClient* newHttpClientFor(const char* url, int secure) {
    if (secure != 0 || isHttpsUrl(url))
        return new httpsClient;
    return new httpClient;
}

void destroyHttpClient(httpClient* client) {
    delete client;
}

// ---------------------------------------------------------------- httpsClient

httpsClient::httpsClient() {
    // 443 is the default port; a port in the URL replaces it in setUrl.
    port_ = 443;
    // Without a loaded SSL module the handle stays null, and sendRequest fails with "SSL is not
    // enabled".
    if (sslModuleLoaded())
        sslHandle_ = sslModule().applyZVSSL();
}

httpsClient::~httpsClient() {
    if (sslHandle_ != nullptr)
        sslModule().close(sslHandle_);
    sslHandle_ = nullptr;
}

void httpsClient::setClientCertificate(const char* certificateFile, const char* keyFile) {
    certificateFile_ = certificateFile ? certificateFile : "";
    keyFile_ = keyFile ? keyFile : "";
}

void httpsClient::setVerifyServer(int mode) {
    verifyMode_ = mode;
}

int httpsClient::sendData(void* sslHandle, int* socketHolder, const char* bytes, int length,
                          int seconds) {
    // Writes go through the SSL module on the handle; a negative result becomes 0, the failure
    // value of sendData.
    if (!sslModuleLoaded() || sslHandle == nullptr) {
        errorText = kSslNotEnabled;
        return 0;
    }
    int written = sslModule().write(sslHandle, *socketHolder, bytes, length, seconds);
    return written < 0 ? 0 : written;
}

int httpsClient::openProxyTunnel(int* socketHolder) {
    // The CONNECT names the URL's host and port, and carries the proxy credentials when a proxy
    // user is set.
    std::string request = "CONNECT " + host_ + ":" + std::to_string(port_) + " HTTP/" + protocol_ +
                          "\r\nUser-agent: Zarvel/5.0E\r\n" + proxyAuthorizationLine() + "\r\n";
    if (!sockSendBytes(socketHolder, request.data(), static_cast<int>(request.size()),
                       effectiveTimeout())) {
        errorText = kNoTunnel;
        return 0;
    }
    std::string reply;
    std::string readError;
    // Passing no rest makes readPlainHead peek, so after the reply head no byte of the tunnel's
    // TLS stream is consumed.
    if (!readPlainHead(*socketHolder, effectiveTimeout(), reply, nullptr, readError)) {
        // A proxy that closed before sending any byte gets its own text; every other read failure
        // is reported as no tunnel support.
        errorText = reply.empty() && readError == kClosedWithoutReply ? kProxyClosed : kNoTunnel;
        return 0;
    }
    int status = parseTunnelStatus(reply);
    // Any 2xx status opens the tunnel.
    if (status >= 200 && status <= 299)
        return 1;
    if (status < 0) {
        errorText = kNoTunnel;
        return 0;
    }
    // The status line without its protocol word: "407 Proxy Authentication Required".
    std::size_t start = reply.find_first_of(" \t");
    // Example: "HTTP/1.1 407 Proxy Authentication Required\r\n..." gives the text after the first
    // blank up to the line end.
    start = reply.find_first_not_of(" \t", start);
    std::size_t end = reply.find_first_of("\r\n", start);
    errorText = kTunnelRefused + reply.substr(start, end - start);
    return 0;
}

int httpsClient::sslRead(void* sslHandle, int* socketHolder, char* buffer, int capacity,
                         int seconds) {
    // Returns the module's count, which can be 0 or negative on a close, timeout or error.
    if (!sslModuleLoaded() || sslHandle == nullptr) {
        errorText = kSslNotEnabled;
        return 0;
    }
    return sslModule().read(sslHandle, *socketHolder, buffer, capacity, seconds);
}

int httpsClient::sendRequest(std::string& request) {
    if (refuseUrl())
        return 0;
    // The origin form is used even through a proxy, since the request goes inside the CONNECT
    // tunnel; the proxy's credentials went in the CONNECT, not here.
    request = requestLine(false);
    if (!user_.empty()) {
        request += "Authorization: Basic " + basicCredentials(user_, password_) + "\r\n";
    }
    if (!sslModuleLoaded() || sslHandle_ == nullptr) {
        errorText = kSslNotEnabled;
        return 0;
    }
    const SslModuleTable& module = sslModule();
    // The shared context is applied before connecting; the certificate, cipher, verification and
    // log settings follow once the TCP connection (and the tunnel) stand, just before the
    // handshake.
    module.use_shared_ctx(sslHandle_);
    if (!connectTransport())
        return 0;
    if (!proxyHost_.empty() && !openProxyTunnel(&socket_))
        return 0;
    module.setCertKeyFiles(sslHandle_, certificateFile_.c_str(), keyFile_.c_str());
    module.setCipherSuite(sslHandle_, sslSettings.SSLCipherList.empty()
                                          ? nullptr
                                          : sslSettings.SSLCipherList.c_str());
    module.setVerifyServer(sslHandle_, verifyMode_);
    module.setVerifyDepth(sslHandle_, sslSettings.VerifyDepth);
    module.setLogFunction(sslHandle_, sslModuleLog);
    // The server name sent is the URL's host, never the proxy's, and only when the module provides
    // that function.
    if (module.setServerName != nullptr)
        module.setServerName(sslHandle_, host_.c_str());
    // The handshake runs on the connected socket; its failure text from the module is appended to
    // the error.
    if (!module.open(sslHandle_, socket_)) {
        const char* reason = module.errorMsg(sslHandle_);
        errorText = std::string("Fail to build SSL connection with the target server. ") +
                    (reason ? reason : "");
        return 0;
    }
    if (const char* cipher = module.get_cipher(sslHandle_))
        cipher_ = cipher;
    request += headTail();
    return sendHeadAndBody(request);
}

int httpsClient::readResponseHeaders() {
    headText.clear();
    bodyStart_.clear();
    for (;;) {
        // Same block and limit scheme as readPlainHead, but each read goes through TLS, which
        // applies the timeout itself.
        std::size_t looked = headText.size() >= 3 ? headText.size() - 3 : 0;
        std::size_t had = headText.size();
        headText.resize(had + std::min(kHeadBlockBytes, kMaxHeadBytes + 1 - had));
        int count = sslRead(sslHandle_, &socket_, &headText[had],
                            static_cast<int>(headText.size() - had), effectiveTimeout());
        headText.resize(had + static_cast<std::size_t>(std::max(count, 0)));
        // A close with no other reason set gets closedReason; a reason sslRead set, such as "SSL
        // is not enabled", is kept.
        if (count == 0 && errorText.empty())
            errorText = closedReason(had);
        if (count <= 0)
            return 0;
        int whole = splitHead(headText, looked, bodyStart_, errorText);
        if (whole < 0)
            return 0;
        if (whole > 0) {
            parseResponseHeaders(*this);
            return 1;
        }
    }
}

int httpsClient::readResponseBody() {
    // remaining follows the same rules as in the plain body read: 0 reads nothing, and a negative
    // length reads until close.
    int remaining = contentLength;
    if (remaining > 0)
        responseBody_.reserve(std::min(remaining, kMaxBodyReserve));
    if (!openResultFile())
        return 0;
    if (!takeBodyStart(remaining)) {
        finishResultFile(true);
        errorText = kHttpError;
        return 0;
    }
    std::unique_ptr<char[]> piece;
    while (remaining != 0) {
        if (piece == nullptr)
            piece.reset(new char[kBlockBytes]);
        int count = sslRead(sslHandle_, &socket_, piece.get(), static_cast<int>(kBlockBytes),
                            effectiveTimeout());
        // On a negative read the result file is removed and 0 is returned; errorText is not set
        // here.
        if (count < 0) {
            finishResultFile(true);
            return 0;
        }
        if (count == 0)
            break;
        if (!takeBodyPiece(piece.get(), count)) {
            finishResultFile(true);
            errorText = kHttpError;
            return 0;
        }
        if (remaining > 0)
            remaining -= count;
    }
    // No stream error check happens here, but finishResultFile still removes the file when its
    // flush fails.
    finishResultFile(false);
    return 1;
}

int httpsClient::readResponse() {
    if (!readResponseHeaders())
        return 0;
    return readResponseBody();
}

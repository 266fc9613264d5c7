/*
 * Wraps BSD sockets, the resolver and base64 for the server core and its clients. Every wait goes
 * through waitFor (ppoll on one descriptor) with a time-out from waitSeconds, and every transfer
 * goes through readSome or writeSome, which never block, so a readiness report that proves empty
 * only loops back to another bounded wait. A connect with a time-out switches the socket to
 * non-blocking for the connect alone and restores its flags afterwards. Resolver results are
 * copied into HostInfo under hostLookupMutex before the lock is released, and localDomainNameFrom
 * builds on findWordAfter to read the hosts and resolver files.
 */
#include "server/core/net_routines.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "server/core/base/process_locks.h"
#include "server/core/base/string_helpers.h"
#include "server/core/settings/socket_settings.h"

namespace {

// Each receive in sockRecvAll asks for at most this many bytes, and its buffer grows to fit one
// more piece plus a terminating zero.
constexpr int kRecvPiece = 4096;
// Requested as SO_SNDBUF for every socket sockConnectTcp opens; a failure to set it is ignored.
constexpr int kSendBufferSize = 2048;
// After the first data, a pause longer than this ends sockRecvAll.
constexpr long kRecvPauseNanos = 150 * 1000;

// Serialises the resolver calls whose results live in the C library's
// shared storage.
using HostLookupGuard = std::lock_guard<ProcessMutex>;

// Whole seconds of a wait: 0 (or less) stands for [Admin] SocketTimeout.
struct timespec waitSeconds(int timeout) {
    // Example: a timeout of 0 with SocketTimeout 30 gives a 30 s wait; when the setting is also 0
    // or negative the wait is 0 s, so each waitFor returns at once unless the descriptor is
    // already ready.
    if (timeout <= 0)
        timeout = socketSettings.SocketTimeout;
    struct timespec wait = {timeout > 0 ? timeout : 0, 0};
    return wait;
}

// Waits for `events` on one descriptor. poll has no limit on descriptor
// numbers, unlike a select set. Returns 1 when ready (also when the
// descriptor reports an error or hang-up, which the next call then sees), 0
// when the wait ended, -1 when the wait itself failed.
int waitFor(int fd, short events, const struct timespec& wait) {
    // poll would skip a negative descriptor and report a time-out.
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    struct pollfd entry = {fd, events, 0};
    for (;;) {
        // An interrupted ppoll is retried with the whole wait again, so each retry restarts the
        // time-out.
        int n = ppoll(&entry, 1, &wait, nullptr);
        if (n >= 0)
            return n > 0 ? 1 : 0;
        if (errno != EINTR)
            return -1;
    }
}

// Takes what has arrived without blocking, so that a readiness report that
// turns out empty cannot hold the caller beyond its time-out. -1 with EAGAIN
// when nothing was there after all.
ssize_t readSome(int fd, void* buffer, size_t length) {
    for (;;) {
        // MSG_DONTWAIT makes this one receive non-blocking without changing the descriptor's
        // flags; a descriptor that is not a socket (ENOTSOCK) falls back to read. EINTR retries;
        // any other result goes back to the caller.
        ssize_t n = recv(fd, buffer, length, MSG_DONTWAIT);
        if (n < 0 && errno == ENOTSOCK)
            n = read(fd, buffer, length);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Both codes are checked because POSIX lets them differ; callers treat this case as readiness that
// proved empty and wait again.
bool isWouldBlock(ssize_t n) {
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Sends what fits now: a blocking send of the whole rest would wait for the
// peer beyond the time-out. A send to a vanished peer fails with EPIPE
// instead of raising SIGPIPE. -1 with EAGAIN when nothing fitted after all.
ssize_t writeSome(int fd, const void* data, size_t length) {
    for (;;) {
        // MSG_NOSIGNAL and MSG_DONTWAIT act on this call only, so the socket itself stays blocking
        // for other users.
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == ENOTSOCK)
            n = write(fd, data, length);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Runs with hostLookupMutex held by the caller, since entry points into the resolver's shared
// storage; each address is copied as exactly h_length raw bytes, so an address containing zero
// bytes is kept whole.
void copyHostEntry(const struct hostent* entry, HostInfo* info) {
    info->officialName = entry->h_name ? entry->h_name : "";
    info->aliases.clear();
    for (char** alias = entry->h_aliases; alias && *alias; ++alias)
        info->aliases.emplace_back(*alias);
    info->addressType = entry->h_addrtype;
    info->addressLength = entry->h_length;
    info->addresses.clear();
    for (char** address = entry->h_addr_list; address && *address; ++address) {
        info->addresses.emplace_back(*address, static_cast<size_t>(entry->h_length));
    }
}

// Waits for a connect that is under way and gives its outcome. A negative
// timeout waits as long as it takes.
bool finishConnect(int fd, int timeoutSeconds) {
    // Writability signals that the connect has ended either way; SO_ERROR then tells success (0)
    // from the failure code. A time-out returns false with the connect still pending, and
    // sockConnectTcp then closes the socket.
    struct pollfd entry = {fd, POLLOUT, 0};
    for (;;) {
        int n;
        if (timeoutSeconds < 0) {
            n = ppoll(&entry, 1, nullptr, nullptr);
        } else {
            struct timespec wait = waitSeconds(timeoutSeconds);
            n = ppoll(&entry, 1, &wait, nullptr);
        }
        if (n == 0)
            return false;
        if (n > 0)
            break;
        if (errno != EINTR)
            return false;
    }
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool connectTo(int fd, const struct sockaddr_in& target, int connectTimeout) {
    const struct sockaddr* address = reinterpret_cast<const struct sockaddr*>(&target);
    // Only kConnectNoTimeout keeps the blocking connect; any other value, including 0
    // (SocketTimeout) and other negatives (an unbounded wait in finishConnect), takes the
    // non-blocking path below.
    if (connectTimeout == kConnectNoTimeout) {
        if (connect(fd, address, sizeof target) == 0)
            return true;
        // An interrupted connect goes on in the background.
        return errno == EINTR && finishConnect(fd, -1);
    }
    // The flags read here are written back at the end so that O_NONBLOCK is off again; EINTR is
    // treated like EINPROGRESS because the connect continues in the background.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    bool connected = connect(fd, address, sizeof target) == 0;
    if (!connected && (errno == EINPROGRESS || errno == EINTR)) {
        connected = finishConnect(fd, connectTimeout);
    }
    // The callers use blocking sends and receives.
    return connected && fcntl(fd, F_SETFL, flags) == 0;
}

// Receives into a growing malloc'ed block until the peer pauses or closes.
// With `text` the block always ends in a zero after the data.
bool recvUntilPause(int* sock, char** buffer, int timeout, int* length, int* timedOut, bool text) {
    *buffer = nullptr;
    *length = 0;
    *timedOut = 0;
    // size bytes have arrived in a block of capacity bytes; before each receive the block holds at
    // least one more piece and a zero beyond size.
    char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    // The first wait uses the full time-out; once data has arrived the wait is cut to 150 µs so
    // that a short pause ends the call.
    struct timespec wait = waitSeconds(timeout);
    for (;;) {
        int ready = waitFor(*sock, POLLIN, wait);
        if (ready < 0)
            break;
        // A time-out after data is the normal end: the data is returned with timedOut left at 0.
        // Only a time-out before any data sets timedOut.
        if (ready == 0) {
            if (size == 0)
                *timedOut = 1;
            // For text with nothing received, a one-byte block holding only the zero is handed
            // back; if that malloc fails the buffer is null.
            if (text && data == nullptr) {
                data = static_cast<char*>(malloc(1));
                if (data != nullptr)
                    data[0] = '\0';
            }
            *buffer = data;
            *length = static_cast<int>(size);
            return true;
        }
        // Room for one more piece and the terminating zero; the length must
        // stay within an int.
        if (size + kRecvPiece + 1 > static_cast<size_t>(INT_MAX))
            break;
        // Growth example: the first block is 4097 bytes; after one full piece size is 4096 and
        // 8193 bytes are needed, so the block doubles to 8194. The cap at INT_MAX keeps the length
        // within an int.
        if (capacity < size + kRecvPiece + 1) {
            size_t grown = capacity == 0 ? kRecvPiece + 1 : capacity * 2;
            if (grown > static_cast<size_t>(INT_MAX))
                grown = static_cast<size_t>(INT_MAX);
            char* bigger = static_cast<char*>(realloc(data, grown));
            if (bigger == nullptr)
                break;
            data = bigger;
            capacity = grown;
        }
        ssize_t n = readSome(*sock, data + size, kRecvPiece);
        // Readiness that proved empty loops back to wait again with the current wait.
        if (isWouldBlock(n))
            continue;
        if (n < 0)
            break;
        size += static_cast<size_t>(n);
        if (text)
            data[size] = '\0';
        // Zero bytes read means the peer closed; what came so far, already terminated in the text
        // form, is returned as a completed receive.
        if (n == 0) {
            *buffer = data;
            *length = static_cast<int>(size);
            return true;
        }
        wait = {0, kRecvPauseNanos};
    }
    // Every failure frees the partial block, so the caller gets a null buffer and a length of 0.
    free(data);
    return false;
}

bool recvCount(int* sock, char* buffer, int count, int timeout, int* received, int* timedOut,
               bool text) {
    *received = 0;
    *timedOut = 0;
    // The zero is written before the count check, so the text form gives an empty string even for
    // a count of 0 or less; the buffer must then still have one byte.
    if (text)
        buffer[0] = '\0';
    if (count <= 0)
        return true;
    const struct timespec wait = waitSeconds(timeout);
    for (;;) {
        int ready = waitFor(*sock, POLLIN, wait);
        if (ready < 0)
            return false;
        // A time-out can come after some pieces: timedOut is set and *received keeps how many
        // bytes arrived.
        if (ready == 0) {
            *timedOut = 1;
            return true;
        }
        // Each receive asks only for the bytes still missing, so count is never exceeded and the
        // text form's zero lands at index *received, at most count.
        ssize_t n = readSome(*sock, buffer + *received, static_cast<size_t>(count - *received));
        if (isWouldBlock(n))
            continue;
        if (n < 0)
            return false;
        *received += static_cast<int>(n);
        if (text)
            buffer[*received] = '\0';
        // Zero bytes means the peer closed early; the call still succeeds with the shorter count.
        if (n == 0 || *received >= count)
            return true;
    }
}

bool isWordEnd(char c) {
    // '\0' ends a word on a last line that has no newline.
    return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

void ipToText(struct in_addr address, char* out) {
    // inet_ntoa returns a pointer into static storage, so the copy is made under the same mutex as
    // the resolver calls; out needs room for 15 characters and the zero.
    HostLookupGuard guard(hostLookupMutex);
    strcpy(out, inet_ntoa(address));
}

bool resolveHostName(const char* name, HostInfo* info) {
    if (name == nullptr)
        return false;
    // A null name is refused before the lock; a null entry (unknown host or lookup error) gives
    // false and leaves info untouched.
    HostLookupGuard guard(hostLookupMutex);
    const struct hostent* entry = gethostbyname(name);
    if (entry == nullptr)
        return false;
    copyHostEntry(entry, info);
    return true;
}

bool resolveHostAddr(const void* address, int length, int type, HostInfo* info) {
    if (address == nullptr || length <= 0)
        return false;
    HostLookupGuard guard(hostLookupMutex);
    const struct hostent* entry = gethostbyaddr(address, static_cast<socklen_t>(length), type);
    if (entry == nullptr)
        return false;
    copyHostEntry(entry, info);
    return true;
}

bool getLocalHostAddress(char* hostName, char* address) {
    // Only an empty hostName is filled in; a name already there is resolved as given.
    if (hostName[0] == '\0') {
        if (gethostname(hostName, 100) != 0) {
            hostName[0] = '\0';
            return false;
        }
        // gethostname need not terminate a name it had to truncate to 100 bytes, so byte 100 is
        // zeroed, which is why the buffer needs 101 bytes.
        hostName[100] = '\0';
    }
    HostInfo info;
    // Only an IPv4 answer with 4-byte addresses is accepted, since the first address is copied
    // straight into an in_addr.
    if (!resolveHostName(hostName, &info) || info.addresses.empty() ||
        info.addressType != AF_INET ||
        info.addressLength != static_cast<int>(sizeof(struct in_addr))) {
        return false;
    }
    struct in_addr first;
    memcpy(&first, info.addresses[0].data(), sizeof first);
    ipToText(first, address);
    return true;
}

bool sockConnectTcp(const char* host, int port, int* sock, int connectTimeout) {
    if (host == nullptr || port < 0 || port > 65535)
        return false;
    struct sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    // A dotted address is used as it is, with no lookup; anything else goes to the resolver, whose
    // first IPv4 address is taken.
    if (inet_pton(AF_INET, host, &target.sin_addr) != 1) {
        HostInfo info;
        if (!resolveHostName(host, &info) || info.addresses.empty() ||
            info.addressType != AF_INET ||
            info.addressLength != static_cast<int>(sizeof target.sin_addr)) {
            return false;
        }
        memcpy(&target.sin_addr, info.addresses[0].data(), sizeof target.sin_addr);
    }
    // SOCK_CLOEXEC sets close-on-exec at creation, leaving no moment in which an exec in another
    // thread could inherit the descriptor.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int sendBuffer = kSendBufferSize;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    // On a failed connect the descriptor is closed here and *sock is not written.
    if (!connectTo(fd, target, connectTimeout)) {
        close(fd);
        return false;
    }
    *sock = fd;
    return true;
}

bool sockSendAtOnce(int sock) {
    int on = 1;
    return setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool sockRecvAll(int* sock, char** buffer, int timeout, int* length, int* timedOut) {
    return recvUntilPause(sock, buffer, timeout, length, timedOut, false);
}

bool sockRecvAllText(int* sock, char** buffer, int timeout, int* length, int* timedOut) {
    return recvUntilPause(sock, buffer, timeout, length, timedOut, true);
}

bool sockRecvExact(int* sock, char* buffer, int count, int timeout, int* received, int* timedOut) {
    return recvCount(sock, buffer, count, timeout, received, timedOut, false);
}

bool sockRecvExactText(int* sock, char* buffer, int count, int timeout, int* received,
                       int* timedOut) {
    return recvCount(sock, buffer, count, timeout, received, timedOut, true);
}

bool sockSendText(int* sock, const char* text, int timeout) {
    return sockSendBytes(sock, text, static_cast<int>(strlen(text)), timeout);
}

bool sockSendBytes(int* sock, const void* bytes, int length, int timeout) {
    const char* at = static_cast<const char*>(bytes);
    int remaining = length;
    const struct timespec wait = waitSeconds(timeout);
    // A length of 0 or less sends nothing and returns true. Each pass waits up to the full
    // time-out for room, then sends what fits; a send of zero bytes or an error ends with false.
    while (remaining > 0) {
        if (waitFor(*sock, POLLOUT, wait) != 1)
            return false;
        ssize_t n = writeSome(*sock, at, static_cast<size_t>(remaining));
        if (isWouldBlock(n))
            continue;
        if (n <= 0)
            return false;
        at += n;
        remaining -= static_cast<int>(n);
    }
    return true;
}

int sockClose(int* sock) {
    // A negative descriptor is skipped; *sock keeps its value after the close.
    if (*sock >= 0)
        close(*sock);
    return 1;
}

char base64Digit(int value) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The mask keeps any int within the 64 characters, so callers pass shifted groups without
    // masking them first.
    return kAlphabet[value & 63];
}

int base64Encode(const unsigned char* bytes, int length, vxstring& out) {
    char quad[4];
    int i = 0;
    // Three bytes make a 24-bit group split into four 6-bit digits. Example: 'M', 'a', 'n' is
    // 0x4D616E, giving 19, 22, 5 and 46, that is "TWFu".
    for (; i + 3 <= length; i += 3) {
        unsigned group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        quad[0] = base64Digit(group >> 18);
        quad[1] = base64Digit(group >> 12);
        quad[2] = base64Digit(group >> 6);
        quad[3] = base64Digit(group);
        out.append(quad, 4);
    }
    // One or two bytes left over are filled with zero bits: "Ma" becomes 0x4D6100 and "TWE="; a
    // single byte gives two digits and "==".
    int left = length - i;
    if (left > 0) {
        unsigned group = bytes[i] << 16;
        if (left == 2)
            group |= bytes[i + 1] << 8;
        quad[0] = base64Digit(group >> 18);
        quad[1] = base64Digit(group >> 12);
        quad[2] = left == 2 ? base64Digit(group >> 6) : '=';
        quad[3] = '=';
        out.append(quad, 4);
    }
    return 1;
}

int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool isBase64Padding(unsigned char c) {
    return c == '=' || c == '-';
}

namespace {

// A character outside the alphabet reads as 0, so decoding never fails; appendBase64 refuses such
// characters before they get here.
unsigned groupValue(const char* group, int index) {
    int value = base64Value(static_cast<unsigned char>(group[index]));
    return value < 0 ? 0u : static_cast<unsigned>(value);
}

}  // namespace

int decodeBase64Quad(const char* group, unsigned char* out) {
    unsigned v1 = groupValue(group, 0), v2 = groupValue(group, 1);
    unsigned v3 = groupValue(group, 2), v4 = groupValue(group, 3);
    // Four 6-bit values carry 24 bits: the first byte is all of v1 and the top two bits of v2, and
    // each cast drops the bits shifted above eight.
    out[0] = static_cast<unsigned char>((v1 << 2) | (v2 >> 4));
    out[1] = static_cast<unsigned char>((v2 << 4) | (v3 >> 2));
    out[2] = static_cast<unsigned char>((v3 << 6) | v4);
    return 3;
}

int decodeBase64Tail3(const char* group, unsigned char* out) {
    unsigned v1 = groupValue(group, 0), v2 = groupValue(group, 1), v3 = groupValue(group, 2);
    // Three characters carry 18 bits, two whole bytes plus two padding bits. Example "TWE": 19, 22
    // and 4 give 77 and 353 cut to 97, that is "Ma".
    out[0] = static_cast<unsigned char>((v1 << 2) | (v2 >> 4));
    out[1] = static_cast<unsigned char>((v2 << 4) | (v3 >> 2));
    return 2;
}

int decodeBase64Tail2(const char* group, unsigned char* out) {
    unsigned v1 = groupValue(group, 0), v2 = groupValue(group, 1);
    out[0] = static_cast<unsigned char>((v1 << 2) | (v2 >> 4));
    return 1;
}

bool appendBase64(const unsigned char* text, size_t length, std::string& out) {
    char group[4];
    int held = 0;
    bool padded = false;
    unsigned char bytes[3];
    // Characters are gathered four at a time and each full group is decoded at once. Padding
    // characters are skipped but switch padded on, after which any alphabet character makes the
    // text invalid; bytes of the groups before it stay appended to out.
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = text[i];
        if (isBase64Padding(c)) {
            padded = true;
            continue;
        }
        if (base64Value(c) < 0 || padded)
            return false;
        group[held++] = static_cast<char>(c);
        if (held == 4) {
            out.append(reinterpret_cast<char*>(bytes), decodeBase64Quad(group, bytes));
            held = 0;
        }
    }
    // A last group of three or two characters is decoded as if padded.
    if (held == 3)
        out.append(reinterpret_cast<char*>(bytes), decodeBase64Tail3(group, bytes));
    if (held == 2)
        out.append(reinterpret_cast<char*>(bytes), decodeBase64Tail2(group, bytes));
    return true;
}

bool findWordAfter(const char* path, const char* text, vxstring& out) {
    // The "e" in the mode is the glibc close-on-exec flag, keeping the file out of commands run
    // later.
    FILE* file = fopen(path, "re");
    if (file == nullptr)
        return false;
    char* line = nullptr;
    size_t size = 0;
    bool found = false;
    // getline grows the one line buffer as needed and it is freed once after the loop; only the
    // first line holding the text counts.
    while (getline(&line, &size, file) >= 0) {
        const char* at = strstr(line, text);
        if (at == nullptr)
            continue;
        at += strlen(text);
        while (*at == ' ' || *at == '\t')
            ++at;
        const char* end = at;
        while (!isWordEnd(*end))
            ++end;
        // out changes only when a line matches, and an empty word still counts as found.
        out.clear();
        out.append(at, static_cast<int>(end - at));
        found = true;
        break;
    }
    free(line);
    fclose(file);
    return found;
}

bool localDomainNameFrom(const char* address, const char* hostName, const char* hostsPath,
                         const char* resolvConfPath, vxstring& out) {
    // A host name with a dot is taken as already qualified.
    if (strchr(hostName, '.') != nullptr) {
        out = hostName;
        return true;
    }
    vxstring word;
    if (findWordAfter(hostsPath, address, word) &&
        str_str(static_cast<const char*>(word), hostName) != nullptr) {
        out = word;
        return true;
    }
    // The fallback is built but reported as false: with "domain example.org" in the resolver file
    // out becomes web1.example.org, without it just web1.
    out = hostName;
    if (findWordAfter(resolvConfPath, "domain", word)) {
        out += ".";
        out += word;
    }
    return false;
}

bool localDomainName(const char* address, const char* hostName, vxstring& out) {
    return localDomainNameFrom(address, hostName, "/etc/hosts", "/etc/resolv.conf", out);
}

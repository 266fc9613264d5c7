/*
 * Implements the test client of the front-end protocol: a socket wrapper that frames each payload
 * as a packet with the common packet helpers, either written at once or collected in a buffer that
 * flush writes out before any read. sendRequest and sendRequestBody emit a request in a fixed
 * packet order, readReply sorts the incoming packets into an FeReply, and exchange chains the two.
 * The calls share the descriptor, the batch buffer and a one-packet lookahead: sendRequest may
 * read a packet early, and the next read hands it back.
 */
#include "tests/support/fe_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/packet.h"

namespace zarvtest {

const char* const kFrontEndSocket = "/tmp/zarvclient.sock";

std::string FeReply::page() const {
    std::string all;
    for (const std::string& body : bodies)
        all += body;
    return all;
}

FeClient::~FeClient() {
    close();
}

// Drops the lookahead and any unsent batch, so a reconnect never sees stale packets from the
// earlier connection.
void FeClient::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    hasPending_ = false;
    outgoing_.clear();
}

// The client owns the adopted descriptor from here on and closes it in close or the destructor.
void FeClient::adopt(int fd) {
    close();
    fd_ = fd;
    setTimeouts();
}

bool FeClient::setTimeouts() {
    // Sixty seconds for both receiving and sending, so a blocked read or write fails with an error
    // instead of waiting forever.
    timeval limit{60, 0};
    return setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
           setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

bool FeClient::connectUnix(const char* path) {
    close();
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than sun_path, so the zero-initialised address keeps a
    // terminating null even for a long path.
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !setTimeouts()) {
        close();
        return false;
    }
    return true;
}

bool FeClient::connectTcp(int port, const char* host) {
    return connectTcpFrom(nullptr, port, host);
}

bool FeClient::connectTcpFrom(const char* source, int port, const char* host) {
    close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // With no source the socket stays unbound and the kernel picks the local address. Otherwise
    // source must parse as dotted IPv4 and bind; the port is left zero, so any free port is taken.
    bool bound = source == nullptr ||
                 (inet_pton(AF_INET, source, &local.sin_addr) == 1 &&
                  bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (!bound || inet_pton(AF_INET, host, &address.sin_addr) != 1 ||
        connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !setTimeouts()) {
        close();
        return false;
    }
    int on = 1;
    // Disables Nagle's algorithm so small packets leave at once; a failure here does not fail the
    // connect.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

bool FeClient::send(const std::string& payload) {
    if (fd_ < 0)
        return false;
    if (!batching_)
        return packetWrite(fd_, payload.data(), payload.size()) == PACKET_OK;
    // Frames the packet by hand, a four-byte length and then the payload, so that one later write
    // carries every batched packet.
    unsigned char header[4];
    packetPutLength(header, static_cast<uint32_t>(payload.size()));
    outgoing_.append(reinterpret_cast<const char*>(header), sizeof header);
    outgoing_ += payload;
    return true;
}

bool FeClient::flush() {
    if (outgoing_.empty())
        return true;
    bool ok = fd_ >= 0 && packetWriteAll(fd_, outgoing_.data(), outgoing_.size()) == PACKET_OK;
    // The buffer is cleared even when the write failed, so a failed batch is dropped, not retried.
    outgoing_.clear();
    return ok;
}

bool FeClient::sendRaw(const std::string& bytes) {
    return fd_ >= 0 && packetWriteAll(fd_, bytes.data(), bytes.size()) == PACKET_OK;
}

bool FeClient::read(std::string* payload) {
    // Batched packets leave before the client waits for an answer; a failed flush fails the read.
    if (!flush())
        return false;
    if (hasPending_) {
        *payload = pending_;
        hasPending_ = false;
        return true;
    }
    if (fd_ < 0)
        return false;
    char* data = nullptr;
    uint32_t length = 0;
    // packetRead allocates the buffer, which is freed after the copy; a packet over
    // kDefaultLargePacketCap fails the read.
    if (packetRead(fd_, kDefaultLargePacketCap, &data, &length) != PACKET_OK)
        return false;
    payload->assign(data, length);
    std::free(data);
    return true;
}

bool FeClient::serverClosed() {
    if (fd_ < 0)
        return true;
    char byte;
    ssize_t n = recv(fd_, &byte, 1, MSG_PEEK);
    // Zero bytes peeked means end of stream, and a reset counts as closed too; waiting data or a
    // timeout gives false.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

bool FeClient::sendRequest(const FeRequest& request, FeReply* reply) {
    if (!send(request.greeting) || !send(request.password))
        return false;
    // The sends succeeded, so this still returns true; closed tells exchange not to read a reply.
    if (!read(&reply->passwordAnswer)) {
        reply->closed = true;
        return true;
    }
    if (reply->passwordAnswer != "1" && reply->passwordAnswer != "0") {
        // No password answer: the server refused the greeting and the reply
        // has begun.
        pending_ = reply->passwordAnswer;
        hasPending_ = true;
        reply->passwordAnswer.clear();
        return true;
    }
    // "0" means the password was refused: nothing more is sent.
    if (reply->passwordAnswer != "1")
        return true;
    return sendRequestBody(request);
}

bool FeClient::sendRequestBody(const FeRequest& request) {
    bool ok = true;
    if (request.sendVersion)
        ok = ok && send(request.version);
    ok = ok && send("__BeginCGI");
    for (const auto& variable : request.cgi)
        ok = ok && send(std::to_string(variable.first) + ";" + variable.second);
    ok = ok && send("__EndCGI");
    for (const auto* list : {&request.url, &request.form, &request.cookies}) {
        // Each list goes out as a count packet followed by a name and a value packet per entry,
        // e.g. two form entries give "2" and four more packets.
        ok = ok && send(std::to_string(list->size()));
        for (const auto& entry : *list)
            ok = ok && send(entry.first) && send(entry.second);
    }
    ok = ok && send(std::to_string(request.uploads.size()));
    for (const UploadSpec& upload : request.uploads) {
        ok = ok && send(upload.field) && send(upload.clientName);
        for (const std::string& chunk : upload.chunks)
            ok = ok && send(std::string(1, '\x01') + chunk);
        ok = ok && send(std::string(1, '\0'));
    }
    ok = ok && send(request.rawBody ? "1" : "0");
    if (request.rawBody) {
        for (const std::string& chunk : request.bodyChunks)
            ok = ok && send(std::string(1, '\x01') + chunk);
        ok = ok && send(std::string(1, '\0'));
    }
    // After the first failed send the short-circuit stops further sends, but flush still runs and
    // writes out what was batched.
    return flush() && ok;
}

void FeClient::readReply(FeReply* reply) {
    std::string packet;
    while (read(&packet)) {
        if (packet == "__Body") {
            std::string body;
            // A "__Body" marker with no data packet after it ends the loop and marks the reply
            // closed.
            if (!read(&body))
                break;
            reply->bodies.push_back(body);
        } else if (packet == "__DUMP") {
            ++reply->dumps;
        } else if (packet == "__EndReply") {
            reply->ended = true;
            return;
        } else {
            reply->unexpected.push_back(packet);
        }
    }
    reply->closed = true;
}

FeReply FeClient::exchange(const FeRequest& request) {
    FeReply reply;
    // When the greeting was refused, readReply's first read returns the packet sendRequest held
    // back.
    if (sendRequest(request, &reply) && !reply.closed)
        readReply(&reply);
    return reply;
}

FeRequest simpleRequest(const std::string& remoteAddr) {
    FeRequest request;
    request.cgi.push_back({15, remoteAddr});
    return request;
}

}  // namespace zarvtest

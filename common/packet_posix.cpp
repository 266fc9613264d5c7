#include "common/packet.h"

// The packet calls over POSIX descriptors (the Windows build leaves this
// file out and moves bytes with WinSock of its own).

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

PacketStatus packetReadExact(int fd, void* buffer, size_t length) {
    char* at = static_cast<char*>(buffer);
    size_t remaining = length;
    while (remaining > 0) {
        ssize_t n = read(fd, at, remaining);
        if (n == 0)
            return PACKET_PEER_CLOSED;
        if (n < 0) {
            if (errno == EINTR)
                continue;  // a signal is not a broken connection
            return PACKET_IO_ERROR;
        }
        at += n;
        remaining -= static_cast<size_t>(n);
    }
    return PACKET_OK;
}

// One gathered write. On a socket MSG_NOSIGNAL turns a vanished peer into
// EPIPE instead of a process-ending SIGPIPE (the front ends do not install a
// handler); any other descriptor gets a plain writev.
static ssize_t writeVector(int fd, struct iovec* iov, int count) {
    struct msghdr msg = {};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK)
        n = writev(fd, iov, count);
    return n;
}

// Writes every byte of the vector, moving past what each call took.
static PacketStatus writeAllVector(int fd, struct iovec* iov, int count) {
    while (count > 0) {
        if (iov->iov_len == 0) {
            ++iov;
            --count;
            continue;
        }
        ssize_t n = writeVector(fd, iov, count);
        if (n == 0)
            return PACKET_PEER_CLOSED;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return PACKET_IO_ERROR;
        }
        size_t done = static_cast<size_t>(n);
        while (count > 0 && done >= iov->iov_len) {
            done -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + done;
            iov->iov_len -= done;
        }
    }
    return PACKET_OK;
}

PacketStatus packetWriteAll(int fd, const void* data, size_t length) {
    struct iovec iov = {const_cast<void*>(data), length};
    return writeAllVector(fd, &iov, 1);
}

PacketStatus packetWrite(int fd, const void* payload, size_t length) {
    if (length > UINT32_MAX)
        return PACKET_TOO_LARGE;
    unsigned char header[kPacketHeaderSize];
    packetPutLength(header, static_cast<uint32_t>(length));
    struct iovec iov[2] = {{header, sizeof header}, {const_cast<void*>(payload), length}};
    return writeAllVector(fd, iov, 2);
}

PacketStatus packetRead(int fd, int maxLength, char** out, uint32_t* length) {
    auto fromSocket = [](void* source, void* dest, size_t count) {
        return packetReadExact(*static_cast<int*>(source), dest, count);
    };
    return packetReadFrom(fromSocket, &fd, maxLength, out, length);
}

PacketStatus PacketReadAhead::readExact(void* dest, size_t length) {
    char* at = static_cast<char*>(dest);
    for (;;) {
        size_t take = end - begin < length ? end - begin : length;
        std::memcpy(at, buffer + begin, take);
        begin += take;
        at += take;
        length -= take;
        if (length == 0)
            return PACKET_OK;
        // The buffer is empty here. A large payload goes straight to its
        // destination; a small one waits for whatever has arrived.
        begin = end = 0;
        if (length >= kSize)
            return packetReadExact(fd, at, length);
        ssize_t n = read(fd, buffer, kSize);
        if (n == 0)
            return PACKET_PEER_CLOSED;
        if (n < 0) {
            if (errno == EINTR)
                continue;  // a signal is not a broken connection
            return PACKET_IO_ERROR;
        }
        end = static_cast<size_t>(n);
    }
}

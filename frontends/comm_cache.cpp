#include "frontends/comm_cache.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "common/packet.h"

namespace zfe {

CCommCache::~CCommCache() = default;

int CCommCache::GetSocketHandle() { return -1; }

void CCommCache::intToBuf(int32_t value, unsigned char* buf) {
    packetPutLength(buf, static_cast<uint32_t>(value));
}

int32_t CCommCache::bufToInt(const unsigned char* buf) {
    return static_cast<int32_t>(packetGetLength(buf));
}

CSocketCommCache::CSocketCommCache() : m_socket(-1), m_pending(0), m_reader(-1) {}

CSocketCommCache::CSocketCommCache(int fd) : m_socket(fd), m_pending(0), m_reader(fd) {}

CSocketCommCache::~CSocketCommCache() {
    if (m_pending > 0)
        flushPending();
}

bool CSocketCommCache::flushPending() {
    if (m_pending == 0)
        return true;
    int n = m_pending;
    m_pending = 0;
    return m_socket >= 0 && packetWriteAll(m_socket, m_buffer, static_cast<size_t>(n)) == PACKET_OK;
}

int CSocketCommCache::SendPkt(const void* bytes, int n) {
    if (n <= 0)
        return 1;
    if (n <= kBufferSize) {
        if (m_pending + n > kBufferSize && !flushPending())
            return -1;
        std::memcpy(m_buffer + m_pending, bytes, static_cast<size_t>(n));
        m_pending += n;
        return 1;
    }
    // Too big for the buffer: what is pending goes first, then the item
    // straight from the caller's memory.
    if (!flushPending())
        return -1;
    if (m_socket < 0 || packetWriteAll(m_socket, bytes, static_cast<size_t>(n)) != PACKET_OK)
        return -1;
    return 1;
}

int CSocketCommCache::WritePkt(const char* text) {
    size_t length = text ? std::strlen(text) : 0;
    unsigned char header[4];
    intToBuf(static_cast<int32_t>(length), header);
    if (SendPkt(header, 4) != 1)
        return 0;
    if (SendPkt(text, static_cast<int>(length)) != 1)
        return 0;
    return 1;
}

int CSocketCommCache::ReadPkt(char** buffer) {
    *buffer = nullptr;
    if (!flushPending() || m_socket < 0)
        return -1;
    unsigned char header[4];
    if (m_reader.readExact(header, 4) != PACKET_OK)
        return -1;
    int32_t length = bufToInt(header);
    char* data = length >= 0 ? new (std::nothrow) char[static_cast<size_t>(length) + 1] : nullptr;
    if (data == nullptr) {
        std::fprintf(stderr, "Packet too large (%d)\n", length);
        return -1;
    }
    if (length > 0 && m_reader.readExact(data, static_cast<size_t>(length)) != PACKET_OK) {
        delete[] data;
        return -1;
    }
    data[length] = '\0';
    *buffer = data;
    return length;
}

void CSocketCommCache::Close() {
    flushPending();
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    m_reader.reset(-1);
}

void CSocketCommCache::Abort() {
    m_pending = 0;
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    m_reader.reset(-1);
}

}  // namespace zfe

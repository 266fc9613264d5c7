#include "frontends/comm_cache.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/packet.h"

namespace zfe {

namespace {

// The piece a packet's data is read in, and grown by.
constexpr size_t kReadPieceBytes = 64 * 1024;

}  // namespace

CCommCache::~CCommCache() = default;

int CCommCache::GetSocketHandle() {
    return -1;
}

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
    if (m_socket < 0)
        return -1;
    // The pending bytes go out first. A peer that stopped reading may still
    // have answered what it did read (a server refusing an over-long request
    // says why, then closes): that answer is read all the same, and a peer
    // that sent nothing fails the read below.
    flushPending();
    unsigned char header[4];
    if (m_reader.readExact(header, 4) != PACKET_OK)
        return -1;
    int32_t length = bufToInt(header);
    if (length < 0) {
        std::fprintf(stderr, "Packet too large (%d)\n", length);
        return -1;
    }
    // Gathered as it arrives: a length announced but never sent (up to
    // 2 GiB) costs no more memory than the bytes that did come.
    std::string gathered;
    const size_t whole = static_cast<size_t>(length);
    while (gathered.size() < whole) {
        size_t at = gathered.size();
        gathered.resize(at + std::min(kReadPieceBytes, whole - at));
        if (m_reader.readExact(&gathered[at], gathered.size() - at) != PACKET_OK)
            return -1;
    }
    char* data = new (std::nothrow) char[whole + 1];
    if (data == nullptr) {
        std::fprintf(stderr, "Packet too large (%d)\n", length);
        return -1;
    }
    std::memcpy(data, gathered.data(), whole);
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

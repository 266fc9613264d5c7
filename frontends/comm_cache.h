#pragma once
// The packet channel the front ends speak to zarvsvr and to the redirector:
// the system's packet framing over a connected stream socket, with a send
// buffer so that the many small packets of one request leave in few writes.
// There are no time-outs: a read waits until the peer sends or closes.

#include <cstdint>

#include "common/packet.h"

namespace zfe {

class CCommCache {
public:
    virtual ~CCommCache();
    // Queues n raw bytes (no length prefix of its own). 1, or -1 when a
    // write to the socket failed.
    virtual int SendPkt(const void* bytes, int n) = 0;
    // One packet holding the text without its NUL. 1, or 0 when a write
    // failed.
    virtual int WritePkt(const char* text) = 0;
    // Writes out what is pending, then reads one packet into a buffer of
    // length + 1 bytes (array new, NUL after the data) that the caller frees
    // with delete[]. The length, or -1 with no buffer handed over.
    virtual int ReadPkt(char** buffer) = 0;
    // Writes out what is pending and closes the socket.
    virtual void Close() = 0;
    // Forgets what is pending and closes the socket.
    virtual void Abort() = 0;
    virtual int GetSocketHandle();

    // A 32-bit length as 4 bytes, least significant first, and back.
    static void intToBuf(int32_t value, unsigned char* buf);
    static int32_t bufToInt(const unsigned char* buf);
};

class CSocketCommCache : public CCommCache {
public:
    static constexpr int kBufferSize = 2048;

    CSocketCommCache();
    explicit CSocketCommCache(int fd);
    ~CSocketCommCache() override;
    CSocketCommCache(const CSocketCommCache&) = delete;
    CSocketCommCache& operator=(const CSocketCommCache&) = delete;

    void SetHandle(int fd) {
        m_socket = fd;
        m_reader.reset(fd);
    }
    int SendPkt(const void* bytes, int n) override;
    int WritePkt(const char* text) override;
    int ReadPkt(char** buffer) override;
    void Close() override;
    void Abort() override;
    int GetSocketHandle() override { return m_socket; }

    int pendingBytes() const { return m_pending; }

private:
    // Writes the pending bytes; false (and nothing pending) when it failed.
    bool flushPending();

    int m_socket;
    int m_pending;
    unsigned char m_buffer[kBufferSize];
    // The server's answer and reply arrive a few packets to a write: one
    // read takes them all instead of two reads per packet.
    PacketReadAhead m_reader;
};

}  // namespace zfe

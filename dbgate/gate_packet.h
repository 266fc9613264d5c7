// The packet layer of the gateway protocol, the same on both sides: the
// gateway session and the client driver zarv_generic each derive from
// CGatePacketIo.
//
// Packets use the system's framing (common/packet.h). Outgoing items go
// through a 2048-byte send buffer: an item that does not fit behind the
// pending bytes flushes them first, an item longer than the buffer is
// written directly after them. The buffer is written out before every read
// that has to wait on the stream, so a command or a reply leaves in as few
// writes as it fits, and the replies to commands that arrived together leave
// together.
//
// Incoming bytes are read in blocks into a receive buffer and packets are
// taken from it, so a reply of many small packets costs one read, not two
// per packet.
//
// Any failure of the stream (it ended, a read or write failed, a length
// above the cap was announced, a payload could not be allocated) throws
// CSocketException, which the session and the driver catch at their edge.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/packet.h"
#include "dbgate/gate_socket.h"

// A communication failure of the gateway protocol; it carries nothing.
class CSocketException {};

// The command codes of the gateway protocol.
enum GateCommand {
    kGateConnect = 1001,
    kGateClose = 1002,
    kGateDirectExecute = 1003,
    kGateBeginTransact = 1004,
    kGateEndTransact = 1005,
    kGateAllocStatement = 1006,
    kGateFreeStatement = 1007,
    kGateExecuteQuery = 1008,
    kGateDescribeResult = 1009,
    kGateFetchRow = 1010,
    kGateSkipRow = 1011,
    kGateTableColumns = 1012,
    kGatePrimaryKeys = 1013,
    kGateDbmsName = 1014
};

// The gateway's fixed error texts (every other text comes from a driver).
extern const char* const kGateNoImplementation;    // 1001, DBMS not registered
extern const char* const kGateNoConnectionHandle;  // 1001, AllocConnect null
extern const char* const kGateRowMemory;           // 1010, row buffers
extern const char* const kGateNoConnection;        // 1012-1014, not connected
extern const char* const kGateNoDbmsName;          // 1014

// The send buffer's size: the largest item that is buffered.
constexpr int kGateSendBufferSize = 2048;
// The receive buffer's size: one read takes at most this many bytes.
constexpr size_t kGateReceiveBufferSize = 64 * 1024;

// One received packet: its payload followed by a zero byte (so it reads as
// a text), and its length.
struct GatePacket {
    struct Free {
        void operator()(char* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<char, Free> bytes;
    uint32_t length = 0;

    const char* text() const { return bytes ? bytes.get() : ""; }
    // The payload as a base-10 number; text that is not a number reads as 0.
    int number() const;
};

class CGatePacketIo {
public:
    CGatePacketIo() = default;
    CGatePacketIo(const CGatePacketIo&) = delete;
    CGatePacketIo& operator=(const CGatePacketIo&) = delete;

    void setSocket(GateSocket socket) {
        socket_ = socket;
        dropReceived();
    }
    GateSocket socket() const { return socket_; }

    // One packet of `length` bytes (null bytes send an empty packet).
    void Send_Bin_Pkt(const void* bytes, uint32_t length);
    // The bytes up to the terminating zero; null is the empty packet.
    void Send_String(const char* text);
    // The number as "%d".
    void Send_Integer(int number);
    // The next packet of the peer; the pending bytes are written first when
    // it has to be waited for.
    void Get_Reply(GatePacket& packet);
    // The next packet of the peer as a view: `bytes` stays valid until the
    // next read; the payload is not followed by a zero byte.
    void Get_Reply_View(const char*& bytes, uint32_t& length);
    // True when the receive buffer holds bytes not yet taken as packets.
    bool inputBuffered() const { return received_ > taken_; }

    // Writes the pending bytes of the send buffer.
    void flushPending();
    // Forgets the pending bytes (the stream they were meant for is gone).
    void dropPending() { pending_ = 0; }
    // Forgets the bytes received and not yet taken (a new stream starts).
    void dropReceived() { taken_ = received_ = 0; }

private:
    void appendItem(const void* bytes, size_t length);
    void writeAll(const void* bytes, size_t length);
    // Makes the receive buffer hold at least `count` untaken bytes
    // (count <= kGateReceiveBufferSize), reading as much as arrives.
    void fillReceived(size_t count);
    // The length of the next packet, its header taken; throws above the cap.
    uint32_t takeHeader();
    // A payload longer than the receive buffer, into a buffer of its own that
    // grows as the bytes arrive.
    char* takeLongPayload(uint32_t length);

    GateSocket socket_ = kNoGateSocket;
    int pending_ = 0;
    char sendBuffer_[kGateSendBufferSize];
    std::unique_ptr<char[]> receiveBuffer_;  // made on the first read
    size_t taken_ = 0;                       // bytes of it already taken
    size_t received_ = 0;                    // bytes of it filled
    GatePacket longView_;                    // holds a long packet's view
};

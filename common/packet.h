#pragma once

// Packet framing shared by every socket protocol of the system: the server,
// the front ends, the gateway driver and the gateway all speak it.
//
// On the wire a packet is a 4-byte payload length, least significant byte
// first, followed by exactly that many payload bytes. There is no type field,
// no terminator and no padding; the empty text is the four bytes 00 00 00 00.
//
// These functions only move bytes and report what happened; logging is left
// to the caller (the server's packet channel logs, a front end may not).

#include <cstddef>
#include <cstdint>

// Bytes of the length header in front of every payload.
constexpr int kPacketHeaderSize = 4;

// The cap for channels that talk to a peer that has not proved anything yet
// (the greeting and password before authentication, the monitor, the mail
// trigger, the supervisor replies): nothing there is legitimately longer.
constexpr int kSmallPacketCap = 65536;

// The default cap for authenticated traffic, where the server takes it from
// its configuration ([Admin] MaxPacketSize).
constexpr int kDefaultLargePacketCap = 268435456;

// Outcome of a framed read or write.
enum PacketStatus {
    PACKET_OK = 0,
    PACKET_PEER_CLOSED,  // read or write returned 0: the peer has gone
    PACKET_IO_ERROR,     // read or write failed (errno tells why)
    PACKET_TOO_LARGE,    // announced length above the cap or >= 2^31
    PACKET_NO_MEMORY     // the payload buffer could not be allocated
};

// The 4 header bytes for a payload length, least significant byte first.
void packetPutLength(unsigned char* dest, uint32_t length);

// The payload length held in 4 header bytes.
uint32_t packetGetLength(const unsigned char* src);

// Reads exactly `length` bytes, retrying short reads and interrupted calls.
// PACKET_PEER_CLOSED when a read returns 0 before all bytes are in.
PacketStatus packetReadExact(int fd, void* buffer, size_t length);

// Writes exactly `length` bytes, retrying short writes and interrupted calls.
// A write to a socket whose peer has gone fails with EPIPE rather than
// raising SIGPIPE. PACKET_PEER_CLOSED when a write returns 0.
PacketStatus packetWriteAll(int fd, const void* data, size_t length);

// Sends one packet: the header and the payload, handed to the kernel
// together so that a small packet leaves in one segment.
PacketStatus packetWrite(int fd, const void* payload, size_t length);

// Reads one packet whose payload may be at most `maxLength` bytes.
//
// The header is read first and the announced length tested against the cap
// before anything is allocated, and the payload is gathered as it arrives,
// so a peer cannot make the reader reserve memory by announcing a large
// packet it does not send. On PACKET_OK *out is a malloc'ed
// buffer of length + 1 bytes (payload followed by a NUL) that the caller
// frees, and *length is the payload length. On PACKET_TOO_LARGE and
// PACKET_NO_MEMORY *length holds the announced length and the payload stays
// unread in the socket, so the caller must end the exchange. On every
// failure *out is null.
PacketStatus packetRead(int fd, int maxLength, char** out, uint32_t* length);

// packetRead with the bytes taken from another source (a read-ahead buffer,
// say): readExact fills exactly `length` bytes of dest from `source`, with
// packetReadExact's statuses. Same checks, statuses and result.
using PacketExactReader = PacketStatus (*)(void* source, void* dest, size_t length);
PacketStatus packetReadFrom(PacketExactReader readExact, void* source, int maxLength, char** out,
                            uint32_t* length);

// The bytes of one connection that have been read from its socket but not
// yet taken as packets. A request or a reply travels as many small packets;
// taking each packet's header and payload with reads of their own made two
// system calls per packet, the main cost of a small page. This buffer reads
// what has arrived in one call and hands it out packet by packet. It belongs
// to the owner of the connection and lives as long as the connection, so
// that every channel reading that socket shares it and no byte read ahead is
// lost. A read never asks for more than is needed to wait on: it returns
// what has arrived, so nothing waits longer than a read of the packet alone
// would.
class PacketReadAhead {
public:
    explicit PacketReadAhead(int socket) : fd(socket) {}
    PacketReadAhead(const PacketReadAhead&) = delete;
    PacketReadAhead& operator=(const PacketReadAhead&) = delete;

    int socket() const { return fd; }
    // Reads another socket from now on; what was read ahead is dropped.
    void reset(int socket) {
        fd = socket;
        begin = end = 0;
    }
    // True when bytes read ahead are waiting: the socket may then have
    // nothing left to read although a packet is there.
    bool hasBuffered() const { return begin < end; }

    // Fills `length` bytes, from the buffer first, then from the socket; the
    // statuses are packetReadExact's.
    PacketStatus readExact(void* dest, size_t length);

private:
    static constexpr size_t kSize = 8192;
    int fd;
    size_t begin = 0;
    size_t end = 0;
    char buffer[kSize];
};

#include "dbgate/gate_packet.h"

#include <cstdio>
#include <cstring>

const char* const kGateNoImplementation = "Failed to locate the implementation interface";
const char* const kGateNoConnectionHandle = "Failed to allocate Connection Handle";
const char* const kGateRowMemory = "Row related memory initialization failure";
const char* const kGateNoConnection = "No open connection";
const char* const kGateNoDbmsName = "Can not figure out DBMS Name";

int GatePacket::number() const {
    return static_cast<int>(std::strtol(text(), nullptr, 10));
}

void CGatePacketIo::writeAll(const void* bytes, size_t length) {
    const char* at = static_cast<const char*>(bytes);
    while (length > 0) {
        long n = gateSocketSend(socket_, at, length);
        if (n <= 0)
            throw CSocketException();
        at += n;
        length -= static_cast<size_t>(n);
    }
}

void CGatePacketIo::flushPending() {
    if (pending_ == 0)
        return;
    // Emptied first: after a failed write the bytes are lost with the stream.
    int count = pending_;
    pending_ = 0;
    writeAll(sendBuffer_, static_cast<size_t>(count));
}

void CGatePacketIo::appendItem(const void* bytes, size_t length) {
    if (length > static_cast<size_t>(kGateSendBufferSize)) {
        flushPending();
        writeAll(bytes, length);
        return;
    }
    if (length > static_cast<size_t>(kGateSendBufferSize - pending_))
        flushPending();
    if (length > 0)
        std::memcpy(sendBuffer_ + pending_, bytes, length);
    pending_ += static_cast<int>(length);
}

void CGatePacketIo::Send_Bin_Pkt(const void* bytes, uint32_t length) {
    if (bytes == nullptr)
        length = 0;
    unsigned char header[kPacketHeaderSize];
    packetPutLength(header, length);
    appendItem(header, sizeof header);
    appendItem(bytes, length);
}

void CGatePacketIo::Send_String(const char* text) {
    Send_Bin_Pkt(text, text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

void CGatePacketIo::Send_Integer(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", number);
    Send_String(text);
}

namespace {

PacketStatus readExactFromGate(void* source, void* dest, size_t length) {
    GateSocket socket = *static_cast<GateSocket*>(source);
    char* at = static_cast<char*>(dest);
    while (length > 0) {
        long n = gateSocketRecv(socket, at, length);
        if (n == 0)
            return PACKET_PEER_CLOSED;
        if (n < 0)
            return PACKET_IO_ERROR;
        at += n;
        length -= static_cast<size_t>(n);
    }
    return PACKET_OK;
}

}  // namespace

void CGatePacketIo::Get_Reply(GatePacket& packet) {
    flushPending();
    char* bytes = nullptr;
    uint32_t length = 0;
    // The cap keeps a peer from making this side allocate what it announces:
    // a longer packet ends the stream with nothing allocated.
    GateSocket socket = socket_;
    if (packetReadFrom(readExactFromGate, &socket, kDefaultLargePacketCap, &bytes, &length) !=
        PACKET_OK)
        throw CSocketException();
    packet.bytes.reset(bytes);
    packet.length = length;
}

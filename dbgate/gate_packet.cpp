/*
 * Outgoing packets pass from Send_Integer through Send_String and Send_Bin_Pkt to appendItem,
 * which either buffers the header and payload in sendBuffer_ or flushes and writes them with
 * writeAll. Incoming packets come through Get_Reply or Get_Reply_View, which take the header with
 * takeHeader and then read the payload either from the receive buffer (fillReceived) or, when it
 * is longer than that buffer, into a growing allocation (takeLongPayload). The counters pending_,
 * taken_ and received_ are shared by all of these, and every read that has to wait flushes the
 * pending bytes first.
 */
#include "dbgate/gate_packet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

const char* const kGateNoImplementation = "Failed to locate the implementation interface";
const char* const kGateNoConnectionHandle = "Failed to allocate Connection Handle";
const char* const kGateRowMemory = "Row related memory initialization failure";
const char* const kGateNoConnection = "No open connection";
const char* const kGateNoDbmsName = "Can not figure out DBMS Name";

int GatePacket::number() const {
    // Only the leading digits count, so "12x" reads as 12.
    return static_cast<int>(std::strtol(text(), nullptr, 10));
}

void CGatePacketIo::writeAll(const void* bytes, size_t length) {
    const char* at = static_cast<const char*>(bytes);
    while (length > 0) {
        // A send may write only part of the bytes, so the loop goes on from where it stopped.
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
    // An item longer than the buffer, say 3000 bytes, goes out after the pending bytes are
    // flushed, which keeps the stream in order.
    if (length > static_cast<size_t>(kGateSendBufferSize)) {
        flushPending();
        writeAll(bytes, length);
        return;
    }
    // With 2000 bytes pending, a 100-byte item does not fit in the remaining 48, so the pending
    // bytes go out first and the item is copied to the front.
    if (length > static_cast<size_t>(kGateSendBufferSize - pending_))
        flushPending();
    if (length > 0)
        std::memcpy(sendBuffer_ + pending_, bytes, length);
    pending_ += static_cast<int>(length);
}

void CGatePacketIo::Send_Bin_Pkt(const void* bytes, uint32_t length) {
    // A null payload sends a header with length 0 and no bytes, whatever length was passed.
    if (bytes == nullptr)
        length = 0;
    unsigned char header[kPacketHeaderSize];
    packetPutLength(header, length);
    // The header and the payload both go through appendItem, so a small packet leaves in one
    // write.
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

void CGatePacketIo::fillReceived(size_t count) {
    if (!receiveBuffer_) {
        // A failed allocation is treated like a failed stream.
        receiveBuffer_.reset(new (std::nothrow) char[kGateReceiveBufferSize]);
        if (!receiveBuffer_)
            throw CSocketException();
    }
    // No read happens when enough bytes are already buffered from an earlier block.
    if (received_ - taken_ >= count)
        return;
    // What is left moves to the front, so the rest of the packet fits.
    if (taken_ > 0) {
        std::memmove(receiveBuffer_.get(), receiveBuffer_.get() + taken_, received_ - taken_);
        received_ -= taken_;
        taken_ = 0;
    }
    // The peer waits for what this side has still to send before it says
    // more.
    flushPending();
    // Each read takes as much as fits, so bytes of later packets stay buffered for the next calls.
    while (received_ < count) {
        long n = gateSocketRecv(socket_, receiveBuffer_.get() + received_,
                                kGateReceiveBufferSize - received_);
        if (n <= 0)
            throw CSocketException();
        received_ += static_cast<size_t>(n);
    }
}

uint32_t CGatePacketIo::takeHeader() {
    fillReceived(kPacketHeaderSize);
    uint32_t length =
        packetGetLength(reinterpret_cast<const unsigned char*>(receiveBuffer_.get() + taken_));
    taken_ += kPacketHeaderSize;
    // The cap keeps a peer from making this side allocate what it announces:
    // a longer packet ends the stream with nothing allocated.
    if (length > static_cast<uint32_t>(kDefaultLargePacketCap))
        throw CSocketException();
    return length;
}

char* CGatePacketIo::takeLongPayload(uint32_t length) {
    // Gathered as it arrives: a length announced but never sent costs no
    // more memory than twice the bytes that did come.
    const size_t whole = length;
    size_t room = kGateReceiveBufferSize;
    // The extra byte is room for the terminating zero; for a 200000-byte payload the buffer grows
    // from 65536 to 131072 to 200000 bytes.
    char* bytes = static_cast<char*>(std::malloc(room + 1));
    if (bytes == nullptr)
        throw CSocketException();
    // Every buffered byte belongs to this payload, because the payload is longer than the whole
    // buffer.
    size_t have = received_ - taken_;
    std::memcpy(bytes, receiveBuffer_.get() + taken_, have);
    taken_ = received_ = 0;
    flushPending();
    while (have < whole) {
        if (have == room) {
            room = std::min(whole, room * 2);
            char* grown = static_cast<char*>(std::realloc(bytes, room + 1));
            if (grown == nullptr) {
                std::free(bytes);
                throw CSocketException();
            }
            bytes = grown;
        }
        // The read is capped at room - have, and room never exceeds the payload length, so no byte
        // of the next packet is taken.
        long n = gateSocketRecv(socket_, bytes + have, room - have);
        if (n <= 0) {
            std::free(bytes);
            throw CSocketException();
        }
        have += static_cast<size_t>(n);
    }
    bytes[whole] = '\0';
    return bytes;
}

void CGatePacketIo::Get_Reply(GatePacket& packet) {
    uint32_t length = takeHeader();
    char* bytes = nullptr;
    // Payloads up to the buffer size meet the precondition of fillReceived.
    if (length > kGateReceiveBufferSize) {
        bytes = takeLongPayload(length);
    } else {
        fillReceived(length);
        // The copy owns its bytes, so it outlives later reads that move the receive buffer.
        bytes = static_cast<char*>(std::malloc(length + 1));
        if (bytes == nullptr)
            throw CSocketException();
        std::memcpy(bytes, receiveBuffer_.get() + taken_, length);
        bytes[length] = '\0';
        taken_ += length;
    }
    packet.bytes.reset(bytes);
    packet.length = length;
}

void CGatePacketIo::Get_Reply_View(const char*& bytes, uint32_t& length) {
    length = takeHeader();
    if (length > kGateReceiveBufferSize) {
        longView_.bytes.reset(takeLongPayload(length));
        longView_.length = length;
        bytes = longView_.text();
        return;
    }
    // The previous long payload is freed here, which is why a view lasts only until the next read.
    longView_.bytes.reset();
    fillReceived(length);
    // This points into the receive buffer, and a later fillReceived may move bytes over it.
    bytes = receiveBuffer_.get() + taken_;
    taken_ += length;
}

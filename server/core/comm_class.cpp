#include "server/core/comm_class.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "server/core/base/log.h"
#include "server/core/packet_refusal_log.h"
#include "server/core/settings/front_end_settings.h"

// The words "Timeout" stand for a peer that closed the connection: the
// channel itself sets no time-outs.
static const char kWriteTimeoutText[] = "Error: Write Timeout for the TCP/IP\n";
static const char kReadTimeoutText[] = "Error: Read Timeout for the TCP/IP\n";

int largePacketCap() {
    return frontEndSettings.MaxPacketSize;
}

commClass::commClass() : state(kUsable) {}

commClass::~commClass() = default;

void commClass::intToBuf(unsigned char* dest, int value) {
    packetPutLength(dest, static_cast<uint32_t>(value));
}

int commClass::bufToInt(const unsigned char* src) {
    return static_cast<int>(packetGetLength(src));
}

// A failed write fails the channel for good; only a peer that has gone is
// worth a trace line, other socket errors are left to the caller.
int commClass::finishWrite(PacketStatus status) {
    if (status == PACKET_OK)
        return 1;
    if (status == PACKET_PEER_CLOSED)
        add_log_file(0, LOG_LEVEL_TRACE, kWriteTimeoutText);
    state = kFailed;
    return -1;
}

int commClass::SendPkt(int socket, const void* data, int length) {
    if (state > 1)
        return -1;
    if (length < 1)
        return 1;
    return finishWrite(packetWriteAll(socket, data, static_cast<size_t>(length)));
}

int commClass::WritePkt(int socket, const char* text) {
    if (state > 1)
        return -1;
    return finishWrite(packetWrite(socket, text, strlen(text)));
}

namespace {

// packetRead through a read-ahead buffer.
PacketStatus readAheadPacket(PacketReadAhead& reader, int maxLength, char** out, uint32_t* length) {
    auto fromBuffer = [](void* source, void* dest, size_t count) {
        return static_cast<PacketReadAhead*>(source)->readExact(dest, count);
    };
    return packetReadFrom(fromBuffer, &reader, maxLength, out, length);
}

}  // namespace

int commClass::ReadPkt(int socket, char** out, int maxLength) {
    return ReadPktUnder(socket, out, maxLength, nullptr);
}

int commClass::ReadPktUnder(int socket, char** out, int maxLength, bool* overCap) {
    // The state is not tested: a channel that failed to write still reads.
    uint32_t length = 0;
    PacketStatus status = readAhead != nullptr && readAhead->socket() == socket
                              ? readAheadPacket(*readAhead, maxLength, out, &length)
                              : packetRead(socket, maxLength, out, &length);
    switch (status) {
        case PACKET_OK:
            return static_cast<int>(length);
        case PACKET_TOO_LARGE:
            if (overCap != nullptr) {
                *overCap = true;
                return -1;
            }
            [[fallthrough]];
        case PACKET_NO_MEMORY:
            // The rest of the packet stays in the socket; the caller ends the
            // exchange, but the channel itself is not marked failed.
            packetRefusalLog().report(socket, static_cast<int>(length));
            return -1;
        case PACKET_PEER_CLOSED:
            add_log_file(0, LOG_LEVEL_TRACE, kReadTimeoutText);
            break;
        case PACKET_IO_ERROR:
            break;
    }
    state = kFailed;
    return -1;
}

#include "common/packet.h"

// The framing itself, free of any system call: the Windows gateway service
// builds this file too (the socket calls are in packet_posix.cpp).

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

// The piece a packet's payload is read in; the buffer grows by doubling as
// the pieces arrive.
constexpr size_t kReadPieceBytes = 64 * 1024;

}  // namespace

void packetPutLength(unsigned char* dest, uint32_t length) {
    dest[0] = static_cast<unsigned char>(length & 0xFF);
    dest[1] = static_cast<unsigned char>((length >> 8) & 0xFF);
    dest[2] = static_cast<unsigned char>((length >> 16) & 0xFF);
    dest[3] = static_cast<unsigned char>(length >> 24);
}

uint32_t packetGetLength(const unsigned char* src) {
    return static_cast<uint32_t>(src[0]) | (static_cast<uint32_t>(src[1]) << 8) |
           (static_cast<uint32_t>(src[2]) << 16) | (static_cast<uint32_t>(src[3]) << 24);
}

PacketStatus packetReadFrom(PacketExactReader readExact, void* source, int maxLength, char** out,
                            uint32_t* length) {
    *out = nullptr;
    *length = 0;
    unsigned char header[kPacketHeaderSize];
    PacketStatus status = readExact(source, header, sizeof header);
    if (status != PACKET_OK)
        return status;

    uint32_t announced = packetGetLength(header);
    *length = announced;
    // Tested before allocating: lengths that would be negative as a signed
    // 32-bit number never fit, whatever the cap.
    if (announced > static_cast<uint32_t>(INT_MAX) || maxLength < 0 ||
        announced > static_cast<uint32_t>(maxLength)) {
        return PACKET_TOO_LARGE;
    }
    // Gathered as it arrives: a length announced but never sent costs no
    // more memory than twice the bytes that did come.
    const size_t whole = announced;
    size_t room = std::min(whole, kReadPieceBytes);
    char* buffer = static_cast<char*>(malloc(room + 1));
    if (buffer == nullptr)
        return PACKET_NO_MEMORY;
    for (size_t have = 0; have < whole;) {
        if (have == room) {
            room = std::min(whole, room * 2);
            char* grown = static_cast<char*>(realloc(buffer, room + 1));
            if (grown == nullptr) {
                free(buffer);
                return PACKET_NO_MEMORY;
            }
            buffer = grown;
        }
        size_t piece = std::min(kReadPieceBytes, room - have);
        status = readExact(source, buffer + have, piece);
        if (status != PACKET_OK) {
            free(buffer);
            return status;
        }
        have += piece;
    }
    buffer[whole] = '\0';
    *out = buffer;
    return PACKET_OK;
}

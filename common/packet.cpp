#include "common/packet.h"

// The framing itself, free of any system call: the Windows gateway service
// builds this file too (the socket calls are in packet_posix.cpp).

#include <climits>
#include <cstdlib>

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
    char* buffer = static_cast<char*>(malloc(static_cast<size_t>(announced) + 1));
    if (buffer == nullptr)
        return PACKET_NO_MEMORY;

    status = readExact(source, buffer, announced);
    if (status != PACKET_OK) {
        free(buffer);
        return status;
    }
    buffer[announced] = '\0';
    *out = buffer;
    return PACKET_OK;
}

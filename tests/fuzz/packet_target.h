// Fuzz target: the packet reader. The input is the byte stream of a peer;
// its first byte chooses the cap (the small cap of unproved peers, or a tiny
// one so that refusals are reached often). Packets are read until the first
// failure, by the bare reader and by the server's packet channel.
#pragma once

#include <cstdlib>

#include "common/packet.h"
#include "server/core/comm_class.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::packet {

inline int testOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int cap = (data[0] & 1) ? kSmallPacketCap : 64;
    ++data;
    --size;
    {
        SocketFeed feed(data, size);
        for (;;) {
            char* payload = nullptr;
            uint32_t length = 0;
            if (packetRead(feed.readEnd(), cap, &payload, &length) != PACKET_OK) {
                if (payload != nullptr)
                    std::abort();  // every failure leaves nothing to free
                break;
            }
            if (length > static_cast<uint32_t>(cap) || payload[length] != '\0')
                std::abort();
            std::free(payload);
        }
    }
    {
        SocketFeed feed(data, size);
        commClass channel;
        for (;;) {
            char* payload = nullptr;
            int length = channel.ReadPkt(feed.readEnd(), &payload, cap);
            if (length < 0) {
                if (payload != nullptr)
                    std::abort();
                break;
            }
            if (length > cap || payload[length] != '\0')
                std::abort();
            std::free(payload);
        }
    }
    return 0;
}

}  // namespace zarvfuzz::packet

// Fuzz target: the packet reader. The input is the byte stream of a peer;
// its first byte chooses the cap (the small cap of unproved peers, or a tiny
// one so that refusals are reached often). Packets are read until the first
// failure, by the bare reader and by the server's packet channel. The
// listener's measure of a greeting and password is taken of every prefix.
#pragma once

#include <cstdlib>

#include "common/packet.h"
#include "server/core/comm_class.h"
#include "server/core/waiting_connections.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::packet {

inline int testOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int cap = (data[0] & 1) ? kSmallPacketCap : 64;
    ++data;
    --size;
    // Once a prefix holds the whole head, every longer one measures it the
    // same; a head is never shorter than a packet's length.
    bool whole = false;
    size_t wholeLength = 0;  // 0: whole at once, for a length over the cap
    for (size_t got = 0; got <= size; ++got) {
        size_t need = CWaitingConnections::headLength(data, got);
        if (need != 0 && need < 4)
            std::abort();
        if (whole && need != wholeLength)
            std::abort();
        if (!whole && (need == 0 || need <= got)) {
            whole = true;
            wholeLength = need;
        }
    }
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

#pragma once

// The server's packet channel: one framed packet per call over a socket that
// the channel does not own (opening and closing belong to the owner of the
// connection). It is the base of the request object; bare channels serve the
// mail trigger, the supervisor notice, the monitor, the debugger link and the
// first packet a pool worker reads.
//
// A channel is used by one thread at a time and holds no lock.

#include <cstddef>

#include "common/packet.h"

// The cap for reads on channels whose peer has not proved anything yet: the
// greeting and password before authentication, the monitor, the mail trigger
// and the supervisor replies.
constexpr int kCommSmallCap = kSmallPacketCap;

// The cap for every other read: [Admin] MaxPacketSize of the configuration in
// force (default 268435456 bytes).
int largePacketCap();

class commClass {
public:
    // State values: 1 or less is usable; after the first failed read or write
    // the channel is failed for good.
    static constexpr signed char kUsable = 0;
    static constexpr signed char kFailed = 2;

    commClass();
    virtual ~commClass();

    // The 4 header bytes for a length, least significant byte first.
    static void intToBuf(unsigned char* dest, int value);
    // The length held in 4 header bytes (negative for 2^31 and above).
    static int bufToInt(const unsigned char* src);

    // Writes raw bytes, without a header (used after a header made with
    // intToBuf for binary payloads). 1 when all bytes were written, also when
    // length < 1 (nothing is written); -1 on failure or on a failed channel,
    // in which case the socket is not touched.
    int SendPkt(int socket, const void* data, int length);

    // Sends the text as one packet (length = strlen(text)). 1 or -1, as
    // SendPkt.
    int WritePkt(int socket, const char* text);

    // Reads one packet of at most maxLength payload bytes (kCommSmallCap,
    // largePacketCap() or the caller's own). Returns the payload length with
    // *out set to a malloc'ed buffer of length + 1 bytes ending in a NUL, which
    // the caller frees; -1 on failure with *out null. A failed channel still
    // reads. A packet above the cap is refused before anything is allocated;
    // its payload stays unread, so the caller must end the exchange.
    int ReadPkt(int socket, char** out, int maxLength);

    // ReadPkt for a caller whose cap stands for a limit of its own (the
    // bytes a request may still carry): a packet above maxLength is refused
    // unread as there, but not logged as a packet too large; *overCap is
    // set instead and the caller reports the limit that refused it.
    int ReadPktUnder(int socket, char** out, int maxLength, bool* overCap);

    signed char state;
    // The connection's read-ahead buffer, when its owner keeps one; reads of
    // that socket then go through it. Null: plain reads.
    PacketReadAhead* readAhead = nullptr;

private:
    int finishWrite(PacketStatus status);
};

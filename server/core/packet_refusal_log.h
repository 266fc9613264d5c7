#pragma once

// Packets refused as too large, reported in the log with the peer that sent
// them. A peer that sends such packets one after another (a fuzzer, or a
// client of another protocol whose first bytes read as a length of
// megabytes) gets a line a second at most; its next line says how many were
// left out since its last, so none goes uncounted.
//
// At most kMostPeers peers are remembered: when the table is full, the
// peers whose second has passed leave it (a waiting count gets a line of
// its own then), and while it is still full the peers not in it share one
// record, with the same limit, so that many addresses cannot grow it. A
// count left out is written once its second has passed, by the next refusal
// or by the listener's look once a second, whichever comes first.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class CPacketRefusalLog {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr size_t kMostPeers = 1024;

    // A packet announcing `length` bytes (negative: 2 GiB or more) was
    // refused on the socket: its line, when one is due, goes to the log.
    void report(int socket, int length);

    // The lines due now for a refused packet of `length` bytes from the
    // peer ("1.2.3.4", "uid 33", "" when unknown); none while the peer's
    // second lasts.
    std::vector<std::string> linesFor(const std::string& peer, int length, Clock::time_point now);

    // The counts left out whose peer's second has passed, as lines: a peer
    // that sends nothing more still gets its last count. The listener asks
    // once a second (logDue writes them).
    std::vector<std::string> takeDueLines(Clock::time_point now);
    void logDue(Clock::time_point now);

    // For tests: forgets every peer.
    void reset();

private:
    struct Record {
        Clock::time_point lastLine;
        long leftOut = 0;  // refusals since lastLine without a line
    };
    // The peer's record, or the shared one when the table is full; the
    // lines of peers that leave the table are added to `lines`.
    Record& recordLocked(const std::string& peer, Clock::time_point now,
                         std::vector<std::string>& lines);
    void pruneLocked(Clock::time_point now, std::vector<std::string>& lines);

    // Guards peers_ and others_.
    std::mutex peersMutex_;
    std::unordered_map<std::string, Record> peers_;
    Record others_;  // the peers not in the table while it is full
};

// The one report of the process.
CPacketRefusalLog& packetRefusalLog();

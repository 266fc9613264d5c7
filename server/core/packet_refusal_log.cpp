/*
 * Limits the log lines for refused oversized packets to one a second per peer. report asks
 * linesFor, under peersMutex_, for the lines due and writes them to the log only after the lock is
 * released; packets within that second only raise the record's leftOut count, which the next line
 * reports. Records are kept per peer up to kMostPeers; a full table first prunes records whose
 * second has passed, logging their counts, and otherwise sends the peer into the one shared record
 * others_. logDue reports counts whose second has passed when no further packet comes.
 */
#include "server/core/packet_refusal_log.h"

#include "server/core/base/log.h"
#include "server/core/password_guard.h"

CPacketRefusalLog& packetRefusalLog() {
    // Never destroyed: a worker may still refuse a packet while the process
    // exits.
    static CPacketRefusalLog* report = new CPacketRefusalLog;
    return *report;
}

namespace {

constexpr std::chrono::seconds kLineInterval{1};

std::string peerName(const std::string& peer) {
    return peer.empty() ? std::string("an unknown peer") : peer;
}

std::string leftOutLine(long leftOut, const std::string& from) {
    return "Error: " + std::to_string(leftOut) + " more packet(s) too large from " + from +
           " left out of the log since the last line";
}

// A record shared by the peers beyond the table says so.
std::string refusalLine(const std::string& peer, int length, long leftOut, bool shared) {
    std::string line =
        "Error: Packet too large (" + std::to_string(length) + ") from " + peerName(peer);
    if (shared)
        line += ", one of more than " + std::to_string(CPacketRefusalLog::kMostPeers) +
                " peers at once";
    if (leftOut > 0)
        line += "; " + std::to_string(leftOut) + " more from " + (shared ? "such peers" : "it") +
                " left out of the log since the last line";
    return line;
}

}  // namespace

void CPacketRefusalLog::report(int socket, int length) {
    // With logging off nothing is counted either, so no left-out counts build up.
    if (currentLogLevel() == 0)
        return;
    for (const std::string& line : linesFor(CPasswordGuard::peerOf(socket), length, Clock::now()))
        add_module_log(LOG_LEVEL_ERROR, nullptr, line.c_str());
}

std::vector<std::string> CPacketRefusalLog::linesFor(const std::string& peer, int length,
                                                     Clock::time_point now) {
    std::vector<std::string> lines;
    std::lock_guard<std::mutex> lock(peersMutex_);
    Record& record = recordLocked(peer, now, lines);
    bool shared = &record == &others_;
    // A default lastLine means no line yet, so a peer's first packet is always logged. Example:
    // packets at 0 s, 0.3 s, 0.7 s and 1.2 s give lines at 0 s and 1.2 s, the second adding "2
    // more from it".
    if (record.lastLine != Clock::time_point() && now - record.lastLine < kLineInterval) {
        ++record.leftOut;
        return lines;
    }
    lines.push_back(refusalLine(peer, length, record.leftOut, shared));
    record.lastLine = now;
    record.leftOut = 0;
    return lines;
}

std::vector<std::string> CPacketRefusalLog::takeDueLines(Clock::time_point now) {
    std::vector<std::string> lines;
    std::lock_guard<std::mutex> lock(peersMutex_);
    auto take = [&](Record& record, const std::string& from) {
        // Only a record with a count and a passed second gives a line, which also starts its next
        // second.
        if (record.leftOut == 0 || now - record.lastLine < kLineInterval)
            return;
        lines.push_back(leftOutLine(record.leftOut, from));
        record.lastLine = now;
        record.leftOut = 0;
    };
    for (auto& peer : peers_)
        take(peer.second, peerName(peer.first));
    take(others_, "peers not named");
    return lines;
}

void CPacketRefusalLog::logDue(Clock::time_point now) {
    for (const std::string& line : takeDueLines(now))
        add_module_log(LOG_LEVEL_ERROR, nullptr, line.c_str());
}

void CPacketRefusalLog::reset() {
    std::lock_guard<std::mutex> lock(peersMutex_);
    peers_.clear();
    others_ = Record{};
}

CPacketRefusalLog::Record& CPacketRefusalLog::recordLocked(const std::string& peer,
                                                           Clock::time_point now,
                                                           std::vector<std::string>& lines) {
    auto found = peers_.find(peer);
    if (found != peers_.end())
        return found->second;
    // A new peer in a full table first tries pruning; when no record has expired it shares
    // others_.
    if (peers_.size() >= kMostPeers)
        pruneLocked(now, lines);
    if (peers_.size() >= kMostPeers)
        return others_;
    return peers_[peer];
}

void CPacketRefusalLog::pruneLocked(Clock::time_point now, std::vector<std::string>& lines) {
    for (auto it = peers_.begin(); it != peers_.end();) {
        const Record& record = it->second;
        // Records still inside their second are kept, because erasing one would let its peer log
        // again at once as a new record.
        if (now - record.lastLine < kLineInterval) {
            ++it;
            continue;
        }
        // Its second has passed, so a line for it now keeps the limit.
        if (record.leftOut > 0)
            lines.push_back(leftOutLine(record.leftOut, peerName(it->first)));
        it = peers_.erase(it);
    }
    // others_ is never erased; only its count is reported and cleared.
    if (others_.leftOut > 0 && now - others_.lastLine >= kLineInterval) {
        lines.push_back(leftOutLine(others_.leftOut, "peers not named"));
        others_.leftOut = 0;
    }
}

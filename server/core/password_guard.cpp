#include "server/core/password_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

#include "server/core/base/log.h"

CPasswordGuard& passwordGuard() {
    // Never destroyed: workers may still report while the process exits.
    static CPasswordGuard* guard = new CPasswordGuard;
    return *guard;
}

namespace {

// Wrong passwords a peer may give before its connections are spaced out: a
// mistyped password or two costs nothing.
constexpr int kFreeFailures = 4;
constexpr std::chrono::seconds kFirstDelay{1};
constexpr std::chrono::seconds kLongestDelay{10};
// A peer without a wrong password for this long is forgotten.
constexpr std::chrono::minutes kForgetAfter{10};
constexpr std::chrono::minutes kLogInterval{1};
// Peers remembered at most; beyond it the forgotten ones are dropped first.
constexpr size_t kMostPeers = 4096;

CPasswordGuard::Clock::duration delayAfter(int failures) {
    using Duration = CPasswordGuard::Clock::duration;
    if (failures <= kFreeFailures)
        return Duration::zero();
    int doublings = std::min(failures - kFreeFailures - 1, 4);
    return std::min<Duration>(kFirstDelay * (1 << doublings), kLongestDelay);
}

}  // namespace

std::string CPasswordGuard::peerOf(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return "";
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
        return text;
    }
    if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text,
                  sizeof text);
        return text;
    }
    if (address.ss_family == AF_UNIX) {
        ucred peer{};
        socklen_t peerLength = sizeof peer;
        if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) == 0)
            return "uid " + std::to_string(peer.uid);
    }
    return "";
}

void CPasswordGuard::recordOutcome(int socket, bool accepted) {
    if (accepted) {
        // The usual case costs no system call: nobody is remembered.
        {
            std::lock_guard<std::mutex> lock(peersMutex_);
            if (peers_.empty())
                return;
        }
        recordSuccess(peerOf(socket));
        return;
    }
    recordFailure(peerOf(socket), Clock::now());
}

void CPasswordGuard::recordSuccess(const std::string& peer) {
    std::lock_guard<std::mutex> lock(peersMutex_);
    peers_.erase(peer);
}

void CPasswordGuard::recordFailure(const std::string& peer, Clock::time_point now) {
    std::string line;
    {
        std::lock_guard<std::mutex> lock(peersMutex_);
        if (peers_.size() >= kMostPeers && peers_.find(peer) == peers_.end())
            pruneLocked(now);
        Record& record = peers_[peer];
        if (record.failures > 0 && now - record.lastFailure > kForgetAfter)
            record = Record{};
        ++record.failures;
        ++record.unlogged;
        record.lastFailure = now;
        Clock::duration delay = delayAfter(record.failures);
        if (delay > Clock::duration::zero() && record.nextTurn < now + delay)
            record.nextTurn = now + delay;
        // The first wrong password, the one that starts the spacing, and
        // then a line a minute at most, each with the count since the last.
        bool due = record.failures == 1 || record.failures == kFreeFailures + 1 ||
                   now - record.lastLogged >= kLogInterval;
        if (due) {
            line = "Warning: " + std::to_string(record.unlogged) +
                   " wrong front-end password(s) from " +
                   (peer.empty() ? std::string("an unknown peer") : peer) + " (" +
                   std::to_string(record.failures) + " in a row)";
            if (delay > Clock::duration::zero())
                line += "; its connections are now served one every " +
                        std::to_string(
                            std::chrono::duration_cast<std::chrono::seconds>(delay).count()) +
                        " s";
            record.unlogged = 0;
            record.lastLogged = now;
        }
    }
    if (!line.empty())
        add_module_log(LOG_LEVEL_ERROR, nullptr, line.c_str());
}

CPasswordGuard::Clock::time_point CPasswordGuard::turnFor(const std::string& peer,
                                                          Clock::time_point now) {
    std::lock_guard<std::mutex> lock(peersMutex_);
    auto found = peers_.find(peer);
    if (found == peers_.end())
        return now;
    Record& record = found->second;
    if (now - record.lastFailure > kForgetAfter) {
        peers_.erase(found);
        return now;
    }
    Clock::duration delay = delayAfter(record.failures);
    if (delay == Clock::duration::zero())
        return now;
    Clock::time_point turn = record.nextTurn > now ? record.nextTurn : now;
    record.nextTurn = turn + delay;
    return turn;
}

bool CPasswordGuard::throttling() {
    std::lock_guard<std::mutex> lock(peersMutex_);
    return !peers_.empty();
}

void CPasswordGuard::reset() {
    std::lock_guard<std::mutex> lock(peersMutex_);
    peers_.clear();
}

void CPasswordGuard::pruneLocked(Clock::time_point now) {
    for (auto it = peers_.begin(); it != peers_.end();) {
        if (now - it->second.lastFailure > kForgetAfter)
            it = peers_.erase(it);
        else
            ++it;
    }
    // Still full: the peer quiet longest goes.
    if (peers_.size() >= kMostPeers) {
        auto oldest = peers_.begin();
        for (auto it = peers_.begin(); it != peers_.end(); ++it) {
            if (it->second.lastFailure < oldest->second.lastFailure)
                oldest = it;
        }
        peers_.erase(oldest);
    }
}

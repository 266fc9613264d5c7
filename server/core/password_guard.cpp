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

using Clock = CPasswordGuard::Clock;

// Wrong passwords a peer may give before its connections are spaced out: a
// mistyped password or two costs nothing.
constexpr int kFreeFailures = 4;
constexpr std::chrono::seconds kFirstDelay{1};
constexpr std::chrono::seconds kLongestDelay{10};
// One wrong password is forgiven a minute; the count goes no higher than
// the longest delay needs and a little, so a peer that stops is back to
// its free ones within ten minutes, when it is forgotten anyway.
constexpr std::chrono::minutes kForgiveEvery{1};
constexpr int kMostCounted = kFreeFailures + 10;
// A peer without a wrong password for this long is forgotten.
constexpr std::chrono::minutes kForgetAfter{10};
constexpr std::chrono::minutes kLogInterval{1};
// Peers remembered at most; beyond it the forgotten ones are dropped first.
constexpr size_t kMostPeers = 4096;
// How long a connection that waits for the answer to another of its peer's
// waits at most before it asks again (the answer's notice mostly comes
// first): the count may decay meanwhile.
constexpr std::chrono::seconds kAskAgain{1};

// The spacing of a peer's connections after `counted` wrong passwords.
Clock::duration delayAfter(int counted) {
    if (counted <= kFreeFailures)
        return Clock::duration::zero();
    int doublings = std::min(counted - kFreeFailures - 1, 4);
    return std::min<Clock::duration>(kFirstDelay * (1 << doublings), kLongestDelay);
}

long wholeSeconds(Clock::duration span) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(span).count());
}

}  // namespace

std::string CPasswordGuard::peerOf(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return "";
    return peerOf(socket, address);
}

std::string CPasswordGuard::peerOf(int socket, const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text,
                  sizeof text);
        return text;
    }
    if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text,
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

void CPasswordGuard::recordFailure(int socket) {
    recordFailure(socket, Clock::now());
}

void CPasswordGuard::recordFailure(int socket, Clock::time_point now) {
    std::string peer;
    bool booked = false;
    {
        std::lock_guard<std::mutex> lock(peersMutex_);
        booked = releaseLocked(socket, &peer);
        // Counted in the same hold as the booking ends, so that no other
        // connection of the peer finds neither.
        if (booked)
            recordFailureLocked(peer, now);
    }
    if (booked) {
        notifyAnswer();
        return;
    }
    recordFailure(peerOf(socket), now);
}

void CPasswordGuard::decayLocked(Record& record, Clock::time_point now) {
    if (record.counted == 0) {
        record.decayedAt = now;
        return;
    }
    auto forgiven = (now - record.decayedAt) / kForgiveEvery;
    if (forgiven <= 0)
        return;
    if (forgiven >= record.counted) {
        record.counted = 0;
        record.decayedAt = now;
        return;
    }
    record.counted -= static_cast<int>(forgiven);
    record.decayedAt += forgiven * kForgiveEvery;
}

void CPasswordGuard::noteUnloggedLocked(Record& record, Clock::time_point now) {
    if (record.unloggedWrong + record.unloggedUnread == 0)
        record.firstUnlogged = now;
}

void CPasswordGuard::recordFailure(const std::string& peer, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(peersMutex_);
    recordFailureLocked(peer, now);
}

void CPasswordGuard::recordFailureLocked(const std::string& peer, Clock::time_point now) {
    if (peers_.size() >= kMostPeers && peers_.find(peer) == peers_.end())
        pruneLocked(now);
    Record& record = peers_[peer];
    decayLocked(record, now);
    if (record.counted < kMostCounted)
        ++record.counted;
    record.lastFailure = now;
    noteUnloggedLocked(record, now);
    ++record.unloggedWrong;
    // The peer's next connection comes a delay after this one at the
    // earliest.
    Clock::duration delay = delayAfter(record.counted);
    if (delay > Clock::duration::zero() && record.nextTurn < now + delay)
        record.nextTurn = now + delay;
    bool delayStarts = delay > Clock::duration::zero() &&
                       delayAfter(record.counted - 1) == Clock::duration::zero();
    record.urgent = record.urgent || !record.everLogged || delayStarts;
}

CPasswordGuard::Record* CPasswordGuard::findLocked(const std::string& peer, Clock::time_point now) {
    auto found = peers_.find(peer);
    if (found == peers_.end())
        return nullptr;
    decayLocked(found->second, now);
    return &found->second;
}

void CPasswordGuard::countClosedUnreadLocked(Record& record, Clock::time_point now) {
    noteUnloggedLocked(record, now);
    ++record.unloggedUnread;
    record.urgent = record.urgent || !record.everClosedUnread;
    record.everClosedUnread = true;
}

CPasswordGuard::Turn CPasswordGuard::turnFor(const std::string& peer, Clock::time_point now,
                                             Clock::duration longestWait) {
    Turn result;
    std::lock_guard<std::mutex> lock(peersMutex_);
    Record* found = findLocked(peer, now);
    if (found == nullptr)
        return result;
    Record& record = *found;
    Clock::duration delay = delayAfter(record.counted);
    if (delay == Clock::duration::zero())
        return result;
    Clock::time_point turn = std::max(record.nextTurn, now);
    // Behind the connections already held.
    if (record.bookedUntil >= turn)
        turn = record.bookedUntil + delay;
    if (turn - now > longestWait) {
        result.answer = Answer::Never;
        countClosedUnreadLocked(record, now);
        return result;
    }
    if (turn > now) {
        record.bookedUntil = turn;
        result.answer = Answer::At;
        result.turn = turn;
        return result;
    }
    record.nextTurn = now + delay;
    result.spaced = true;
    return result;
}

CPasswordGuard::Turn CPasswordGuard::turnForHeld(const std::string& peer, Clock::time_point now) {
    Turn result;
    std::lock_guard<std::mutex> lock(peersMutex_);
    Record* found = findLocked(peer, now);
    if (found == nullptr)
        return result;
    Record& record = *found;
    if (record.nextTurn > now) {
        result.answer = Answer::At;
        result.turn = record.nextTurn;
        return result;
    }
    // A wrong password from this one moves the next turn on again, by the
    // delay it brings.
    record.nextTurn = now + delayAfter(record.counted);
    result.spaced = record.nextTurn > now;
    return result;
}

CPasswordGuard::Turn CPasswordGuard::answerTurn(const std::string& peer, int socket, bool spaced,
                                                Clock::time_point now) {
    Turn result;
    std::lock_guard<std::mutex> lock(peersMutex_);
    // A booking left on a descriptor that has since been closed and reused.
    std::string stale;
    releaseLocked(socket, &stale);
    result.answers = answers_.load();
    int& inFlight = unansweredByPeer_[peer];
    Record* found = findLocked(peer, now);
    int counted = found == nullptr ? 0 : found->counted;
    if (!spaced && counted > kFreeFailures) {
        // Spaced out: one at a time, at the peer's turn, as a held
        // connection is served.
        if (found->nextTurn > now || inFlight > 0) {
            result.answer = Answer::At;
            result.turn = std::max(found->nextTurn, now + kAskAgain);
            if (inFlight == 0)
                unansweredByPeer_.erase(peer);
            return result;
        }
        found->nextTurn = now + delayAfter(counted);
    } else if (!spaced && inFlight >= kFreeFailures + 1 - counted) {
        result.answer = Answer::At;
        result.turn = now + kAskAgain;
        return result;
    }
    ++inFlight;
    unansweredSockets_[socket] = peer;
    return result;
}

bool CPasswordGuard::releaseLocked(int socket, std::string* peer) {
    auto booked = unansweredSockets_.find(socket);
    if (booked == unansweredSockets_.end())
        return false;
    *peer = std::move(booked->second);
    unansweredSockets_.erase(booked);
    auto count = unansweredByPeer_.find(*peer);
    if (count != unansweredByPeer_.end() && --count->second <= 0)
        unansweredByPeer_.erase(count);
    ++answers_;
    return true;
}

uint64_t CPasswordGuard::answersGiven() const {
    return answers_.load();
}

void CPasswordGuard::answered(int socket) {
    std::string peer;
    bool booked = false;
    {
        std::lock_guard<std::mutex> lock(peersMutex_);
        booked = releaseLocked(socket, &peer);
    }
    if (booked)
        notifyAnswer();
}

void CPasswordGuard::notifyAnswer() {
    if (auto notice = answerNotice_.load())
        notice();
}

void CPasswordGuard::setAnswerNotice(void (*notice)()) {
    answerNotice_ = notice;
}

size_t CPasswordGuard::unansweredCount() {
    std::lock_guard<std::mutex> lock(peersMutex_);
    return unansweredSockets_.size();
}

void CPasswordGuard::countClosedUnread(const std::string& peer, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(peersMutex_);
    if (Record* found = findLocked(peer, now))
        countClosedUnreadLocked(*found, now);
}

bool CPasswordGuard::throttling() {
    std::lock_guard<std::mutex> lock(peersMutex_);
    return !peers_.empty();
}

bool CPasswordGuard::lineDueLocked(const Record& record, Clock::time_point now) const {
    return record.unloggedWrong + record.unloggedUnread > 0 &&
           (record.urgent || now - record.lastLogged >= kLogInterval);
}

std::string CPasswordGuard::takeLineLocked(const std::string& peer, Record& record,
                                           Clock::time_point now) {
    std::string line = "Warning: " + std::to_string(record.unloggedWrong) +
                       " wrong front-end password(s) from " +
                       (peer.empty() ? std::string("an unknown peer") : peer);
    long span = wholeSeconds(now - record.firstUnlogged);
    if (span >= 1)
        line += " in " + std::to_string(span) + " s";
    if (record.unloggedUnread > 0)
        line += ", " + std::to_string(record.unloggedUnread) +
                " connection(s) closed unread (their turn lay past the idle time-out)";
    decayLocked(record, now);
    Clock::duration delay = delayAfter(record.counted);
    if (delay > Clock::duration::zero())
        line += "; its connections are now served one every " +
                std::to_string(wholeSeconds(delay)) + " s";
    record.unloggedWrong = 0;
    record.unloggedUnread = 0;
    record.urgent = false;
    record.everLogged = true;
    record.lastLogged = now;
    return line;
}

std::vector<std::string> CPasswordGuard::takeDueLines(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(peersMutex_);
    std::vector<std::string> lines;
    lines.swap(evictedLines_);
    for (auto it = peers_.begin(); it != peers_.end();) {
        if (lineDueLocked(it->second, now))
            lines.push_back(takeLineLocked(it->first, it->second, now));
        bool logged = it->second.unloggedWrong + it->second.unloggedUnread == 0;
        if (logged && now - it->second.lastFailure > kForgetAfter)
            it = peers_.erase(it);
        else
            ++it;
    }
    return lines;
}

void CPasswordGuard::logDue(Clock::time_point now) {
    for (const std::string& line : takeDueLines(now))
        add_module_log(LOG_LEVEL_ERROR, nullptr, line.c_str());
}

size_t CPasswordGuard::peerCount() {
    std::lock_guard<std::mutex> lock(peersMutex_);
    return peers_.size();
}

void CPasswordGuard::reset() {
    std::lock_guard<std::mutex> lock(peersMutex_);
    peers_.clear();
    unansweredSockets_.clear();
    unansweredByPeer_.clear();
    evictedLines_.clear();
}

void CPasswordGuard::pruneLocked(Clock::time_point now) {
    for (auto it = peers_.begin(); it != peers_.end();) {
        bool logged = it->second.unloggedWrong + it->second.unloggedUnread == 0;
        if (logged && now - it->second.lastFailure > kForgetAfter)
            it = peers_.erase(it);
        else
            ++it;
    }
    // Still full: the peer quiet longest goes, its last counts logged first.
    if (peers_.size() >= kMostPeers) {
        auto oldest = peers_.begin();
        for (auto it = peers_.begin(); it != peers_.end(); ++it) {
            if (it->second.lastFailure < oldest->second.lastFailure)
                oldest = it;
        }
        if (oldest->second.unloggedWrong + oldest->second.unloggedUnread > 0)
            evictedLines_.push_back(takeLineLocked(oldest->first, oldest->second, now));
        peers_.erase(oldest);
    }
}

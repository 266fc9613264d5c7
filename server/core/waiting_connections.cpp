#include "server/core/waiting_connections.h"

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <utility>

#include "server/core/comm_class.h"
#include "server/core/password_guard.h"

CWaitingConnections& waitingConnections() {
    // Never destroyed: workers may still park while the process exits.
    static CWaitingConnections* set = new CWaitingConnections;
    return *set;
}

namespace {

constexpr int kLongestWaitMillis = 1000;
constexpr int kEventsPerWait = 256;

// The tag of the wake signal; no connection's tag (generation 0 is never
// one) nor a listening socket's (generation 0) can equal it.
constexpr uint64_t kWakeTag = ~static_cast<uint64_t>(0);

uint64_t tagOf(int socket, uint32_t generation) {
    return (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(socket);
}

size_t lengthAt(const unsigned char* bytes) {
    return static_cast<size_t>(commClass::bufToInt(bytes));
}

// Whether a greeting of `length` bytes is followed by a password packet.
// The worker reads the greeting as far as its first NUL, so "__PWD" with
// NULs and anything after them asks for one too.
bool asksForPassword(const unsigned char* payload, size_t length) {
    const char* text = reinterpret_cast<const char*>(payload);
    if (length < 5 || (length > 5 && text[5] != '\0'))
        return false;
    return strncasecmp(text, "__PWD", 5) == 0 || strncasecmp(text, "__MON", 5) == 0;
}

// The set of the moment in which firstLook watches a connection: not made
// yet, or not to be had.
constexpr int kNoWatch = -1;
constexpr int kWatchFailed = -2;

// Part of a connection's head is in (a front end that writes its greeting
// and its password apart): the rest follows within moments, but the socket
// reads as ready meanwhile. Waits at most `millis` for new bytes, with the
// connection watched edge-triggered in a set of its own (made at the first
// call; it reports the bytes already in once, at once); without one, looks
// again after a millisecond.
void waitForMoreBytes(int socket, int* watch, int millis) {
    if (*watch == kNoWatch) {
        *watch = epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        event.data.fd = socket;
        if (*watch >= 0 && epoll_ctl(*watch, EPOLL_CTL_ADD, socket, &event) != 0) {
            close(*watch);
            *watch = kNoWatch;
        }
        if (*watch < 0)
            *watch = kWatchFailed;
    }
    if (*watch < 0) {
        poll(nullptr, 0, 1);
        return;
    }
    epoll_event event{};
    while (epoll_wait(*watch, &event, 1, millis) < 0 && errno == EINTR) {
    }
}

}  // namespace

size_t CWaitingConnections::headLength(const unsigned char* bytes, size_t got) {
    if (got < 4)
        return 4;
    // A packet longer than a greeting or password may be is refused by the
    // worker as soon as it reads the length.
    const size_t cap = static_cast<size_t>(kCommSmallCap);
    size_t first = lengthAt(bytes);
    if (first > cap)
        return 0;
    size_t need = 4 + first;
    if (got < need || !asksForPassword(bytes + 4, first))
        return need;
    const size_t passwordAt = need;
    need += 4;
    if (got < need)
        return need;
    size_t second = lengthAt(bytes + passwordAt);
    return second > cap ? 0 : need + second;
}

CWaitingConnections::Head CWaitingConnections::lookAtHead(int socket, size_t* seen) {
    // Enough for a greeting and any password a front end is given: one
    // system call tells most connections.
    unsigned char bytes[256];
    ssize_t n = recv(socket, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    if (seen != nullptr)
        *seen = n > 0 ? static_cast<size_t>(n) : 0;
    if (n == 0)
        return Head::Gone;
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Head::Part : Head::Gone;
    const size_t got = static_cast<size_t>(n);
    const size_t need = headLength(bytes, got);
    if (need <= got)
        return Head::Whole;
    if (got < sizeof bytes)
        return Head::Part;  // that was all there is
    return lookFurther(socket, need);
}

CWaitingConnections::Head CWaitingConnections::lookFurther(int socket, size_t need) {
    // A long password, or a greeting padded with NULs: looked at again as
    // far as the head reaches, as long as that much is there (the measure
    // may grow once the greeting is whole).
    std::vector<unsigned char> bytes;
    for (;;) {
        int queued = 0;
        if (ioctl(socket, FIONREAD, &queued) != 0)
            return Head::Gone;
        if (static_cast<size_t>(queued) < need)
            return Head::Part;
        bytes.resize(need);
        ssize_t n = recv(socket, bytes.data(), need, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 || static_cast<size_t>(n) < need)
            return n == 0 ? Head::Gone : Head::Part;
        const size_t next = headLength(bytes.data(), need);
        if (next <= need)
            return Head::Whole;
        need = next;
    }
}

bool CWaitingConnections::open(int idleSeconds, size_t capacity) {
    std::lock_guard<std::mutex> lock(waitingMutex_);
    if (epoll_ >= 0)
        return true;
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    idle_ = std::chrono::seconds(idleSeconds > 0 ? idleSeconds : 30);
    capacity_ = capacity > 0 ? capacity : 1;
    if (epoll_ < 0)
        return false;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeTag;
    if (wake_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) {
        if (wake_ >= 0)
            close(wake_);
        close(epoll_);
        wake_ = epoll_ = -1;
        return false;
    }
    wakeForNotice_ = wake_;
    return true;
}

int CWaitingConnections::idleSeconds() {
    std::lock_guard<std::mutex> lock(waitingMutex_);
    return static_cast<int>(idle_.count());
}

bool CWaitingConnections::isOpen() {
    std::lock_guard<std::mutex> lock(waitingMutex_);
    return epoll_ >= 0;
}

bool CWaitingConnections::watchListening(int socket) {
    std::lock_guard<std::mutex> lock(waitingMutex_);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    event.data.u64 = tagOf(socket, 0);
    return epoll_ >= 0 && epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event) == 0;
}

CWaitingConnections::Arrival CWaitingConnections::firstLook(int socket, int waitMillis) {
    timeval limit{};
    {
        std::lock_guard<std::mutex> lock(waitingMutex_);
        limit.tv_sec = static_cast<time_t>(idle_.count());
    }
    // A read that waits longer than the time-out fails.
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    size_t seen = 0;
    Head head = lookAtHead(socket, &seen);
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(waitMillis);
    int watch = kNoWatch;
    while (head == Head::Part) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            break;
        if (seen == 0) {
            pollfd entry{socket, POLLIN, 0};
            while (poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno == EINTR) {
            }
        } else {
            waitForMoreBytes(socket, &watch, static_cast<int>(left.count()));
        }
        head = lookAtHead(socket, &seen);
    }
    if (watch >= 0)
        close(watch);
    if (head == Head::Whole)
        return Arrival::Something;
    return head == Head::Gone ? Arrival::Closed : Arrival::Nothing;
}

void CWaitingConnections::makeRoomLocked() {
    while (bySocket_.size() + held_.size() + awaiting_.size() >= capacity_ &&
           !(byAge_.empty() && held_.empty() && awaiting_.empty())) {
        if (!byAge_.empty()) {
            closeLocked(byAge_.begin());
        } else if (!held_.empty()) {
            close(std::prev(held_.end())->second.socket);
            held_.erase(std::prev(held_.end()));
        } else {
            close(awaiting_.front().socket);
            awaiting_.pop_front();
            --awaitingCount_;
        }
        ++closed_.forRoom;
    }
}

void CWaitingConnections::admit(int socket, Clock::time_point notBefore, const std::string& peer,
                                bool spaced) {
    std::lock_guard<std::mutex> lock(waitingMutex_);
    makeRoomLocked();
    Clock::time_point now = Clock::now();
    if (epoll_ >= 0 && notBefore > now) {
        held_.emplace(notBefore, Held{socket, peer, now + idle_});
        // A worker may hold it while the listener waits for a later time.
        eventfd_write(wake_, 1);
        return;
    }
    if (!insertLocked(socket, true, peer, spaced))
        close(socket);
}

void CWaitingConnections::awaitAnswer(int socket, const std::string& peer,
                                      Clock::time_point askAt, uint64_t answersSeen) {
    std::lock_guard<std::mutex> lock(waitingMutex_);
    if (epoll_ < 0) {
        close(socket);
        return;
    }
    makeRoomLocked();
    awaitLocked(socket, peer, askAt, answersSeen, Clock::now());
    // A worker may put it here while the listener waits for a later time.
    eventfd_write(wake_, 1);
}

void CWaitingConnections::awaitLocked(int socket, const std::string& peer,
                                      Clock::time_point askAt, uint64_t answersSeen,
                                      Clock::time_point now) {
    Clock::time_point deadline = now + idle_;
    if (askAt > deadline) {
        close(socket);
        passwordGuard().countClosedUnread(peer, now);
        return;
    }
    awaiting_.push_back(Awaiting{socket, peer, deadline, askAt});
    ++awaitingCount_;
    // An answer given after the guard said "wait" and before the count
    // above was up found nothing awaiting and noticed nothing: asked again
    // at the next wait instead of a second later. (The count goes up before
    // the answers are read; an answer counts up before its notice reads the
    // count: one of the two sees the other.)
    if (passwordGuard().answersGiven() != answersSeen)
        answerNoticed_ = true;
}

void CWaitingConnections::noticeAnswer() {
    if (awaitingCount_.load() == 0)
        return;
    answerNoticed_ = true;
    int wake = wakeForNotice_.load();
    if (wake >= 0)
        eventfd_write(wake, 1);
}

void CWaitingConnections::handOnLocked(Waiting& taken, Clock::time_point now, Ready* ready) {
    if (!taken.fresh) {
        ready->connections.push_back(taken.socket);
        return;
    }
    CPasswordGuard::Turn turn =
        passwordGuard().answerTurn(taken.peer, taken.socket, taken.spaced, now);
    if (turn.answer == CPasswordGuard::Answer::Now)
        ready->connections.push_back(taken.socket);
    else
        awaitLocked(taken.socket, taken.peer, turn.turn, turn.answers, now);
}

void CWaitingConnections::releaseAwaitingLocked(Clock::time_point now, Ready* ready) {
    bool noticed = answerNoticed_.exchange(false);
    CPasswordGuard& guard = passwordGuard();
    for (auto it = awaiting_.begin(); it != awaiting_.end();) {
        CPasswordGuard::Turn turn;
        if (it->deadline > now) {
            if (!noticed && it->askAt > now) {
                ++it;
                continue;
            }
            turn = guard.answerTurn(it->peer, it->socket, false, now);
            if (turn.answer != CPasswordGuard::Answer::Now && turn.turn <= it->deadline) {
                it->askAt = turn.turn;
                ++it;
                continue;
            }
        }
        if (it->deadline > now && turn.answer == CPasswordGuard::Answer::Now) {
            ready->connections.push_back(it->socket);
        } else {
            // Its answer would come after the time-out: closed unread.
            close(it->socket);
            guard.countClosedUnread(it->peer, now);
        }
        it = awaiting_.erase(it);
        --awaitingCount_;
    }
}

void CWaitingConnections::releaseHeldLocked(Clock::time_point now) {
    CPasswordGuard& guard = passwordGuard();
    while (!held_.empty() && held_.begin()->first <= now) {
        Held held = std::move(held_.begin()->second);
        held_.erase(held_.begin());
        // Its booked time has come; its turn only when the delay since the
        // peer's last connection served has passed too.
        CPasswordGuard::Turn turn = guard.turnForHeld(held.peer, now);
        if (turn.answer == CPasswordGuard::Answer::Now) {
            if (!insertLocked(held.socket, true, held.peer, turn.spaced))
                close(held.socket);
        } else if (turn.turn > held.deadline) {
            close(held.socket);
            guard.countClosedUnread(held.peer, now);
        } else {
            // Later than now: this loop does not meet it again.
            held_.emplace(turn.turn, std::move(held));
        }
    }
}

bool CWaitingConnections::park(int socket) {
    std::lock_guard<std::mutex> lock(waitingMutex_);
    return insertLocked(socket, false);
}

bool CWaitingConnections::insertLocked(int socket, bool added, const std::string& peer,
                                       bool spaced) {
    if (epoll_ < 0)
        return false;
    if (++generation_ == 0)
        generation_ = 1;
    byAge_.push_back(Waiting{socket, generation_, Clock::now() + idle_, false, added, spaced, peer});
    auto it = std::prev(byAge_.end());
    bySocket_[socket] = it;
    // One-shot: once reported, the connection is not reported again until
    // it is parked anew, so the listener is never told twice about it.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = tagOf(socket, generation_);
    // A connection admitted earlier is still registered (disarmed): it is
    // armed again; one that never was is added.
    int rc = epoll_ctl(epoll_, added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, socket, &event);
    if (rc != 0 && !added && errno == ENOENT)
        rc = epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event);
    if (rc != 0) {
        bySocket_.erase(socket);
        byAge_.erase(it);
        return false;
    }
    return true;
}

void CWaitingConnections::closeLocked(std::list<Waiting>::iterator it) {
    // Closing removes it from the epoll set as well.
    close(it->socket);
    bySocket_.erase(it->socket);
    byAge_.erase(it);
}

void CWaitingConnections::expireLocked(Clock::time_point now) {
    while (!byAge_.empty() && byAge_.front().deadline <= now) {
        closeLocked(byAge_.begin());
        ++closed_.silent;
    }
}

int CWaitingConnections::timeoutMillisLocked(Clock::time_point now) {
    Clock::time_point next = now + std::chrono::milliseconds(kLongestWaitMillis);
    if (!byAge_.empty() && byAge_.front().deadline < next)
        next = byAge_.front().deadline;
    if (!held_.empty() && held_.begin()->first < next)
        next = held_.begin()->first;
    for (const Awaiting& awaiting : awaiting_) {
        if (awaiting.askAt < next)
            next = awaiting.askAt;
        if (awaiting.deadline < next)
            next = awaiting.deadline;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
    if (left.count() < 0)
        return 0;
    // Rounded up, so the wait does not end just before the deadline.
    return left.count() + 1 < kLongestWaitMillis ? static_cast<int>(left.count()) + 1
                                                 : kLongestWaitMillis;
}

bool CWaitingConnections::takeReadyLocked(const epoll_event& event, Waiting* taken) {
    int fd = static_cast<int>(static_cast<uint32_t>(event.data.u64));
    uint32_t generation = static_cast<uint32_t>(event.data.u64 >> 32);
    auto found = bySocket_.find(fd);
    if (found == bySocket_.end() || found->second->generation != generation)
        return false;  // left over from a connection that is gone
    Head head = lookAtHead(fd);
    // Most connections that end here end this way: the front end closes
    // after its reply. Closing here saves waking a worker for it; so does a
    // peer that stopped sending within its greeting or password.
    bool hungUp = (event.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
    if (head == Head::Gone || (head == Head::Part && hungUp)) {
        closeLocked(found->second);
        return false;
    }
    if (head == Head::Part) {
        keepPartLocked(found->second, event);
        return false;
    }
    // A connection watched for each new byte would wake this thread for
    // every packet its worker reads.
    if (found->second->partial)
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    *taken = std::move(*found->second);
    byAge_.erase(found->second);
    bySocket_.erase(found);
    return true;
}

void CWaitingConnections::keepPartLocked(std::list<Waiting>::iterator it,
                                         const epoll_event& event) {
    // Bytes came: the time-out starts again, as it does for a worker's read.
    it->deadline = Clock::now() + idle_;
    byAge_.splice(byAge_.end(), byAge_, it);
    if (it->partial)
        return;
    // Watched from now on for new bytes only: what is there already would
    // report it again at once.
    epoll_event next{};
    next.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    next.data.u64 = event.data.u64;
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, it->socket, &next) != 0) {
        closeLocked(it);
        return;
    }
    it->partial = true;
}

void CWaitingConnections::wait(Ready* ready) {
    ready->listening.clear();
    ready->connections.clear();
    int epoll = -1;
    int timeout = 0;
    {
        std::lock_guard<std::mutex> lock(waitingMutex_);
        epoll = epoll_;
        timeout = timeoutMillisLocked(Clock::now());
    }
    if (epoll < 0)
        return;
    epoll_event events[kEventsPerWait];
    int count = epoll_wait(epoll, events, kEventsPerWait, timeout);
    std::lock_guard<std::mutex> lock(waitingMutex_);
    Clock::time_point now = Clock::now();
    Waiting taken{};
    for (int i = 0; i < count; ++i) {
        if (events[i].data.u64 == kWakeTag) {
            eventfd_t value = 0;
            eventfd_read(wake_, &value);
            continue;
        }
        if ((events[i].data.u64 >> 32) == 0) {
            ready->listening.push_back(static_cast<int>(static_cast<uint32_t>(events[i].data.u64)));
            continue;
        }
        if (takeReadyLocked(events[i], &taken))
            handOnLocked(taken, now, ready);
    }
    expireLocked(now);
    releaseHeldLocked(now);
    releaseAwaitingLocked(now, ready);
}

bool CWaitingConnections::closeOldest() {
    std::lock_guard<std::mutex> lock(waitingMutex_);
    if (!byAge_.empty()) {
        closeLocked(byAge_.begin());
    } else if (!held_.empty()) {
        close(std::prev(held_.end())->second.socket);
        held_.erase(std::prev(held_.end()));
    } else if (!awaiting_.empty()) {
        close(awaiting_.front().socket);
        awaiting_.pop_front();
        --awaitingCount_;
    } else {
        return false;
    }
    ++closed_.forRoom;
    return true;
}

CWaitingConnections::ClosedCounts CWaitingConnections::takeClosedCounts() {
    std::lock_guard<std::mutex> lock(waitingMutex_);
    ClosedCounts counts = closed_;
    closed_ = ClosedCounts{};
    return counts;
}

size_t CWaitingConnections::waitingCount() {
    std::lock_guard<std::mutex> lock(waitingMutex_);
    return bySocket_.size() + held_.size() + awaiting_.size();
}

void CWaitingConnections::closeAll() {
    std::lock_guard<std::mutex> lock(waitingMutex_);
    while (!byAge_.empty())
        closeLocked(byAge_.begin());
    for (const auto& entry : held_)
        close(entry.second.socket);
    held_.clear();
    for (const Awaiting& awaiting : awaiting_)
        close(awaiting.socket);
    awaiting_.clear();
    awaitingCount_ = 0;
    wakeForNotice_ = -1;
    if (epoll_ >= 0)
        close(epoll_);
    if (wake_ >= 0)
        close(wake_);
    epoll_ = wake_ = -1;
}

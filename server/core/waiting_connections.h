#pragma once

// The front-end connections that owe the server a request: accepted ones
// until their greeting and password are in, and kept ones between two
// requests. They wait here, in the listener's epoll set, instead of each
// holding a worker thread, so a crowd of silent connections, or of ones that
// send part of a greeting and stop, costs descriptors only. A connection goes
// to a worker when its first packet (after "__PWD" or "__MON", the password
// too) is whole, and is closed when it sends nothing for the idle time-out or
// when the set is full (the one that has waited longest goes first). A connection from a peer that has given
// wrong passwords may be held for its turn before it is watched at all.
//
// The listener alone calls wait() and closeAll(); the listener and idle pool
// workers call firstLook() and admit() for the connections they accept, and
// workers call park() from their own threads. A connection is either here or
// with one worker, never both.

#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class CWaitingConnections {
public:
    using Clock = std::chrono::steady_clock;

    // Opens the epoll set. Connections may stay silent for idleSeconds; at
    // most `capacity` wait at once. False when no set could be made.
    bool open(int idleSeconds, size_t capacity);
    bool isOpen();
    // How long a connection may stay silent.
    int idleSeconds();

    // Listening sockets are watched for as long as the set is open, as
    // exclusive waiters (see CWorkerPool::watchListening); wait() reports
    // them readable.
    bool watchListening(int socket);

    // What a newly accepted connection has sent so far.
    enum class Arrival { Nothing, Something, Closed };
    // Gives a newly accepted connection its read time-out (it holds with a
    // worker too: a front end that stops sending in the middle of a request
    // frees its worker) and looks whether its greeting and password are
    // already there, as they mostly are: such a connection goes to a worker at
    // once, without a round through the set (Something). With waitMillis,
    // waits that long at most for them. Called once per connection, before
    // admit().
    Arrival firstLook(int socket, int waitMillis = 0);

    // A newly accepted connection, after firstLook(). One whose peer must
    // wait for its turn (see password_guard.h) is held until notBefore, when
    // the guard is asked again for the peer's turn; it is watched from its
    // turn on, and its idle time-out starts then. One whose turn has not
    // come within the idle time-out of its admission is closed unread and
    // counted by the guard. `peer` is the peer as the guard names it; once
    // the connection's greeting and password are in, the guard is asked
    // whether it may be answered now (`spaced`: it has had its turn).
    void admit(int socket, Clock::time_point notBefore = Clock::time_point(),
               const std::string& peer = std::string(), bool spaced = false);
    // A newly accepted connection whose greeting and password are in, but
    // which the guard will not have answered before askAt: it waits unread,
    // unwatched, until then or until an answer to another connection comes
    // (noticeAnswer), when the guard is asked again; one that cannot be
    // answered within the idle time-out is closed unread and counted.
    // `answersSeen`: the guard's answersGiven() when it told askAt; an answer
    // given since then (its notice may have come before this connection
    // awaited) has it asked again at once.
    void awaitAnswer(int socket, const std::string& peer, Clock::time_point askAt,
                     uint64_t answersSeen);
    // The guard's notice that a connection was answered: the listener asks
    // again for those that await theirs. Takes no lock; safe from any
    // thread.
    void noticeAnswer();
    // A kept connection whose worker has answered a request and found no
    // next one yet. False when there is no open set: the worker then waits
    // on the connection itself.
    bool park(int socket);

    // What one wait brought: listening sockets that can accept, and the
    // connections that have something to read (taken out of the set; the
    // caller hands them to workers).
    struct Ready {
        std::vector<int> listening;
        std::vector<int> connections;
    };
    // Waits at most a second (less when a time-out falls due sooner), then
    // closes the connections whose time is up. Connections whose peer has
    // closed before its greeting and password were whole are closed here too.
    void wait(Ready* ready);

    // Closes the connection that has waited longest (with none watched, the
    // held one whose turn comes last, then the one that awaits its answer
    // longest); false when none waits.
    // The listener calls it when the process is out of descriptors.
    bool closeOldest();

    // Connections closed unserved since the last call, by cause.
    struct ClosedCounts {
        size_t silent = 0;   // for the idle time-out
        size_t forRoom = 0;  // the set was full, or descriptors ran short
    };
    ClosedCounts takeClosedCounts();
    size_t waitingCount();

    // Closes every waiting connection and the epoll set; later parks fail.
    void closeAll();

    // What a connection has sent of what a worker reads before anything is
    // proved: its first packet and, after "__PWD" or "__MON", the password.
    // Looked at without taking anything from the socket. A length over the
    // small packet cap counts as whole: the worker refuses it at once.
    enum class Head { Whole, Part, Gone };
    // `seen`, when given, is set to the bytes looked at.
    static Head lookAtHead(int socket, size_t* seen = nullptr);
    // The bytes that head takes, as far as its first `got` bytes tell: more
    // than `got` when more must come (the figure may grow once they have),
    // 0 when a length over the cap makes it whole at once.
    static size_t headLength(const unsigned char* bytes, size_t got);
    // lookAtHead for a head longer than its first look: `need` bytes at
    // least.
    static Head lookFurther(int socket, size_t need);

private:
    struct Waiting {
        int socket;
        uint32_t generation;
        Clock::time_point deadline;
        // Part of its greeting or password is in: watched edge-triggered,
        // so that it is reported for new bytes only.
        bool partial;
        // Newly accepted, not kept after a request: its password is a guess
        // the guard must allow (see password_guard.h), under this peer.
        bool fresh;
        bool spaced;
        std::string peer;
    };
    // A connection held for its turn: its peer as the guard names it, and
    // how long it may be held.
    struct Held {
        int socket;
        std::string peer;
        Clock::time_point deadline;
    };
    // A connection whose greeting and password are in and that awaits the
    // guard's leave to be answered.
    struct Awaiting {
        int socket;
        std::string peer;
        Clock::time_point deadline;
        Clock::time_point askAt;
    };
    bool insertLocked(int socket, bool added, const std::string& peer = std::string(),
                      bool spaced = false);
    void makeRoomLocked();
    // Hands on a connection whose greeting and password are in, or makes it
    // await the guard's leave.
    void handOnLocked(Waiting& taken, Clock::time_point now, Ready* ready);
    void awaitLocked(int socket, const std::string& peer, Clock::time_point askAt,
                     uint64_t answersSeen, Clock::time_point now);
    void releaseAwaitingLocked(Clock::time_point now, Ready* ready);
    void closeLocked(std::list<Waiting>::iterator it);
    void expireLocked(Clock::time_point now);
    void releaseHeldLocked(Clock::time_point now);
    int timeoutMillisLocked(Clock::time_point now);
    // The connection an event reports, when its greeting and password are
    // whole; one that has only part of them stays, one whose peer has gone
    // is closed.
    bool takeReadyLocked(const epoll_event& event, Waiting* taken);
    void keepPartLocked(std::list<Waiting>::iterator it, const epoll_event& event);

    // Guards everything below: the order and index of the waiting
    // connections, the generation counter, the closed counts and the open
    // state. Held while the guard is asked for a held connection's turn
    // (the guard's own lock comes second; the guard never calls here).
    std::mutex waitingMutex_;
    int epoll_ = -1;
    // Wakes the listener's wait when a worker holds a connection for its
    // turn, so the wait's length takes the new turn into account.
    int wake_ = -1;
    std::chrono::seconds idle_{30};
    size_t capacity_ = 0;
    // Oldest first; as every connection gets the same time-out, that is also
    // the order of their deadlines.
    std::list<Waiting> byAge_;
    std::unordered_map<int, std::list<Waiting>::iterator> bySocket_;
    // Connections held until their turn, by turn; not in the epoll set yet.
    std::multimap<Clock::time_point, Held> held_;
    // Oldest first; not in the epoll set any more.
    std::list<Awaiting> awaiting_;
    // Read without the lock by noticeAnswer().
    std::atomic<size_t> awaitingCount_{0};
    std::atomic<bool> answerNoticed_{false};
    std::atomic<int> wakeForNotice_{-1};
    // Tags each stay in the set, so an event left over from a connection
    // that has gone cannot be taken for a new one on the same descriptor.
    // 0 marks the listening sockets.
    uint32_t generation_ = 0;
    ClosedCounts closed_;
};

// The one set of the process, opened by the listener.
CWaitingConnections& waitingConnections();

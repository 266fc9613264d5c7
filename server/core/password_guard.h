#pragma once

// Slows password guessing on the front-end sockets. Each peer (an IPv4
// address over TCP, a user id over the unix socket) that gives wrong
// passwords is remembered; after five, its new connections are served one
// at a time, each a delay after the last one served (1 second, doubling
// with every further wrong password, at most 10 seconds). The listener holds
// such a connection unread in its waiting set until its turn, so the delay
// costs the server no worker thread and other peers nothing; a connection
// whose turn comes later than the idle time-out is closed unread. A held
// connection is booked a time when it comes, but served only when it asks
// again at that time and the delay in force since the last one served has
// passed: however many connections a guesser opens at once, it gets no
// more answers than one that waits for each. Nothing of a held connection
// is read before its turn: a guesser learns nothing from one that is
// closed, so it checks one password a turn. A right password clears nothing: a guesser on a
// front end's host shares its address, and would get free guesses anew
// with every page the front end asks for. The count decays instead, by one
// wrong password a minute, and ten minutes without a wrong one forget the
// peer.
//
// Wrong passwords and connections closed unread are counted in the log, a
// line per peer when its guessing starts, when its connections start to
// wait and when they start to be closed unread, then at most a line a
// minute while it goes on and one with the last counts after it stops; the
// line names the peer and never a password.
//
// A guess is only answered once it is whole, and a guesser may send many at
// once before the first answer raises its count: so the connections of a
// peer handed to workers and not yet answered count against its answers.
// While it has fewer than five wrong passwords, as many may be in flight as
// it has free answers left; after that one at a time, at its turn. The rest
// wait unread in the listener's set until an answer comes (a right password
// answers at once, so a front end's burst of requests passes at the pace of
// its answers).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class CPasswordGuard {
public:
    using Clock = std::chrono::steady_clock;

    // The peer of a connected front-end socket: "1.2.3.4", "uid 33", or ""
    // when it cannot be told.
    static std::string peerOf(int socket);
    // The same, with the peer's address as accept gave it: a system call
    // less (none for an IPv4 peer).
    static std::string peerOf(int socket, const struct sockaddr_storage& address);

    // A worker tells of a wrong password on the socket.
    void recordFailure(int socket);
    void recordFailure(int socket, Clock::time_point now);
    void recordFailure(const std::string& peer, Clock::time_point now);

    // When a new connection from the peer may be read.
    enum class Answer {
        Now,    // at once: the peer is under the threshold, or its turn is now
        At,     // at `turn`, which moves the peer's next turn on by its delay
        Never,  // its turn would come after longestWait: close it unread
    };
    struct Turn {
        Answer answer = Answer::Now;
        Clock::time_point turn;
        // Now: the peer's connections are spaced out and this one has had
        // its turn.
        bool spaced = false;
        // answersGiven() when this was told: an answer after it frees a
        // place even if its notice came before the connection awaits.
        uint64_t answers = 0;
    };
    // The listener asks only while throttling() is true. At books the
    // connection a time behind those already held (a guess at its turn:
    // the delay may grow meanwhile); it asks again then.
    Turn turnFor(const std::string& peer, Clock::time_point now, Clock::duration longestWait);
    // A held connection whose booked time has come: Now when the delay in
    // force has passed since the peer's last connection served (or its
    // last wrong password), which makes this one the last served; else At,
    // the time to ask again. Never is not answered: the waiting set closes
    // a connection held past its idle time-out and tells countClosedUnread.
    Turn turnForHeld(const std::string& peer, Clock::time_point now);
    void countClosedUnread(const std::string& peer, Clock::time_point now);
    bool throttling();

    // A connection whose greeting and password are in, before a worker
    // reads them: Now books it as unanswered under its socket until
    // answered(), recordFailure() or its turn's socket is booked anew; At
    // tells when to ask again, unless an answer to the peer comes first
    // (answer notice). `spaced`: turnFor or turnForHeld has given it its turn
    // already.
    Turn answerTurn(const std::string& peer, int socket, bool spaced, Clock::time_point now);
    // The socket's password was right, or its connection ended unanswered.
    void answered(int socket);
    // Called, outside the guard's lock, whenever a booked connection is
    // answered: others of its peer may go on. Set once, before any thread
    // asks.
    void setAnswerNotice(void (*notice)());
    // How many booked connections have been answered so far.
    uint64_t answersGiven() const;
    // Connections booked and not yet answered (for tests).
    size_t unansweredCount();

    // Writes the log lines due by now: at once (within the second) when a
    // peer's guessing starts, its connections start to wait or start to be
    // closed unread; else counts that have waited a minute, so a guesser
    // that stops is counted too. The listener calls it about once a second.
    void logDue(Clock::time_point now);
    // The same lines, returned instead of written (for tests).
    std::vector<std::string> takeDueLines(Clock::time_point now);

    // Peers remembered (for tests); never more than the bound.
    size_t peerCount();
    // For tests: forgets every peer.
    void reset();

private:
    struct Record {
        int counted = 0;  // wrong passwords, less one a minute
        Clock::time_point decayedAt;
        Clock::time_point lastFailure;
        // No connection of the peer is served before nextTurn.
        Clock::time_point nextTurn;
        // The time booked for the last connection held (a guess).
        Clock::time_point bookedUntil;
        // What the next log line counts, since firstUnlogged.
        int unloggedWrong = 0;
        int unloggedUnread = 0;
        Clock::time_point firstUnlogged;
        Clock::time_point lastLogged;
        bool everLogged = false;
        bool everClosedUnread = false;
        // Something worth a line at once: guessing started, connections
        // started to wait, or to be closed unread.
        bool urgent = false;
    };
    void decayLocked(Record& record, Clock::time_point now);
    void recordFailureLocked(const std::string& peer, Clock::time_point now);
    // The peer's record, its count decayed to now; null when it is not
    // remembered.
    Record* findLocked(const std::string& peer, Clock::time_point now);
    void noteUnloggedLocked(Record& record, Clock::time_point now);
    void countClosedUnreadLocked(Record& record, Clock::time_point now);
    bool lineDueLocked(const Record& record, Clock::time_point now) const;
    std::string takeLineLocked(const std::string& peer, Record& record, Clock::time_point now);
    void pruneLocked(Clock::time_point now);

    // Takes the socket's booking off its peer's count; false when it had
    // none.
    bool releaseLocked(int socket, std::string* peer);
    void notifyAnswer();

    // Guards the peers, the bookings and the evicted lines.
    std::mutex peersMutex_;
    std::unordered_map<std::string, Record> peers_;
    // Connections handed on and not yet answered: by socket, their peer;
    // by peer, how many (peers without any are not kept).
    std::unordered_map<int, std::string> unansweredSockets_;
    std::unordered_map<std::string, int> unansweredByPeer_;
    std::atomic<void (*)()> answerNotice_{nullptr};
    // Counted up under the lock as each booking ends, read without it.
    std::atomic<uint64_t> answers_{0};
    // The last lines of peers dropped to keep within the bound, not yet
    // written.
    std::vector<std::string> evictedLines_;
};

// The one guard of the process.
CPasswordGuard& passwordGuard();

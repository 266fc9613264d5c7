#pragma once

// Slows password guessing on the front-end sockets. Each peer (an IPv4
// address over TCP, a user id over the unix socket) that gives wrong
// passwords is remembered; from the fifth wrong one on, its new connections
// are served one at a time, each a delay after the last (1 second, doubling
// with every further wrong password, at most 10 seconds). The listener holds
// such a connection in its waiting set until its time comes, so the delay
// costs the server no worker thread and other peers nothing; a connection
// whose turn would come later than the idle time-out is closed at once. A
// right password, or ten minutes without a wrong one, forgets the peer.
//
// Wrong passwords are counted in the log, at most a line per peer a minute,
// naming the peer and never a password.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

class CPasswordGuard {
public:
    using Clock = std::chrono::steady_clock;

    // The peer of a connected front-end socket: "1.2.3.4", "uid 33", or ""
    // when it cannot be told.
    static std::string peerOf(int socket);

    // A worker tells the outcome of a password check on the socket.
    void recordOutcome(int socket, bool accepted);
    void recordFailure(const std::string& peer, Clock::time_point now);
    void recordSuccess(const std::string& peer);

    // When a new connection from the peer may be served: now for a peer
    // under the threshold, else its turn (which moves the peer's next turn
    // on by its delay). The listener asks only while throttling() is true.
    Clock::time_point turnFor(const std::string& peer, Clock::time_point now);
    bool throttling();

    // For tests: forgets every peer.
    void reset();

private:
    struct Record {
        int failures = 0;
        int unlogged = 0;  // failures not yet in a log line
        Clock::time_point lastFailure;
        Clock::time_point nextTurn;
        Clock::time_point lastLogged;
    };
    void pruneLocked(Clock::time_point now);

    // Guards the peers.
    std::mutex peersMutex_;
    std::unordered_map<std::string, Record> peers_;
};

// The one guard of the process.
CPasswordGuard& passwordGuard();

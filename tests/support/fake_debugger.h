#pragma once
// A stand-in for the remote debugger outside the system: listens on
// 127.0.0.1 (an ephemeral port) for the connection a traced page opens,
// plays the test's side of the conversation there, and records every packet
// the server sends, in order. After the test's conversation it keeps
// reading until the server closes the link, so the end-of-trace notices are
// recorded too. Every read is bounded in time, so no test hangs on it.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/scripted_peer.h"

namespace zarvtest {

class FakeDebugger {
public:
    // The debugger's end of one connection.
    class Link {
    public:
        Link(FakeDebugger& owner, int fd) : owner_(owner), fd_(fd) {}
        // The next packet from the server (recorded); false when none came
        // within ten seconds or the server closed the link.
        bool read(std::string& packet);
        // The next packet, or "<none>".
        std::string next();
        // Reads `count` packets and gives them joined by "|".
        std::string nextJoined(int count);
        bool send(const std::string& packet);

    private:
        FakeDebugger& owner_;
        int fd_;
    };
    using Conversation = std::function<void(Link&)>;

    explicit FakeDebugger(Conversation conversation);
    FakeDebugger(const FakeDebugger&) = delete;
    FakeDebugger& operator=(const FakeDebugger&) = delete;

    int port() const { return peer_.port(); }
    int connections() { return peer_.connections(); }
    // Every packet the server sent on the first connection, waiting up to
    // ten seconds for that connection to end.
    std::vector<std::string> packets();

private:
    void record(const std::string& packet);

    Conversation conversation_;
    std::mutex mutex_;
    std::vector<std::string> packets_;
    ScriptedPeer peer_;
};

}  // namespace zarvtest

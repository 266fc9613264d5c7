#pragma once
// A loopback TCP relay for tests that cut a client's link to a server: it
// listens on 127.0.0.1 on a free port, joins every accepted connection to a
// new one to the upstream port, and on dropAll() closes the links it holds
// while it keeps accepting new ones.

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zarvtest {

class TcpRelay {
public:
    explicit TcpRelay(int upstreamPort);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    // 0 when the relay could not listen.
    int port() const { return port_; }
    // Closes every open link (both sides) and returns once they are closed.
    void dropAll();
    int linksAccepted() const;

private:
    void loop();
    void wake();

    int upstreamPort_;
    int port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;  // guards the requests below and accepted_
    std::condition_variable done_;
    bool dropRequested_ = false;
    bool stopRequested_ = false;
    int accepted_ = 0;
    std::vector<std::pair<int, int>> links_;  // the loop's own
};

}  // namespace zarvtest

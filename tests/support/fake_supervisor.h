#pragma once
// A stand-in for the supervisor outside the system: listens on TCP 6889 of
// every local address, sends its two packets on each connection (or withholds
// them) and records the notice it receives.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarvtest {

class FakeSupervisor {
public:
    enum Mode { kAnswer, kWithhold };

    explicit FakeSupervisor(Mode mode = kAnswer, int port = 6889);
    ~FakeSupervisor();
    FakeSupervisor(const FakeSupervisor&) = delete;
    FakeSupervisor& operator=(const FakeSupervisor&) = delete;

    bool listening() const { return listenFd_ >= 0; }
    // Waits until `count` notices have arrived (at most a minute, a safety
    // net rather than a measurement); false when they did not.
    bool waitForNotices(size_t count);
    std::vector<std::string> notices();
    int connections();

private:
    void serve();
    void serveOne(int fd);

    Mode mode_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> notices_;
    std::vector<int> held_;
    int connections_ = 0;
};

}  // namespace zarvtest

#include "tests/support/fake_supervisor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "common/packet.h"

namespace zarvtest {

FakeSupervisor::FakeSupervisor(Mode mode, int port) : mode_(mode) {
    if (pipe(wakeFds_) != 0)
        return;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    int on = 1;
    // SO_REUSEADDR lets a test bind the port again right after an earlier instance closed it.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0) {
        close(fd);
        return;
    }
    listenFd_ = fd;
    thread_ = std::thread([this] { serve(); });
}

FakeSupervisor::~FakeSupervisor() {
    if (thread_.joinable()) {
        char byte = 0;
        // The result of the write is checked only to consume it; a failed write is ignored.
        if (write(wakeFds_[1], &byte, 1) != 1) {
        }
        thread_.join();
    }
    // Held connections are closed only after the join, because the serving thread appends to
    // held_.
    for (int fd : held_)
        close(fd);
    if (listenFd_ >= 0)
        close(listenFd_);
    for (int fd : wakeFds_) {
        if (fd >= 0)
            close(fd);
    }
}

void FakeSupervisor::serve() {
    for (;;) {
        pollfd entries[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (poll(entries, 2, -1) < 0)
            continue;
        if (entries[1].revents)
            return;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++connections_;
        }
        if (mode_ == kWithhold) {
            // Kept open and silent: the server's read must give up by itself.
            std::lock_guard<std::mutex> lock(mutex_);
            held_.push_back(fd);
            changed_.notify_all();
            continue;
        }
        serveOne(fd);
        close(fd);
    }
}

void FakeSupervisor::serveOne(int fd) {
    // A 30 s receive limit keeps a silent peer from holding this thread.
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // 14 is the length of the first packet's text; the connection gets nothing more if either
    // write fails.
    if (packetWrite(fd, "ZARVSUPERVISOR", 14) != PACKET_OK || packetWrite(fd, "1", 1) != PACKET_OK)
        return;
    char* data = nullptr;
    uint32_t length = 0;
    if (packetRead(fd, kSmallPacketCap, &data, &length) != PACKET_OK)
        return;
    // Only a notice read in full is recorded; after a failed read nothing changes and serve closes
    // the connection.
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.emplace_back(data, length);
    std::free(data);
    changed_.notify_all();
}

bool FakeSupervisor::waitForNotices(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return notices_.size() >= count; });
}

std::vector<std::string> FakeSupervisor::notices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
}

int FakeSupervisor::connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

}  // namespace zarvtest

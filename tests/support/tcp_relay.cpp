/*
 * A relay thread owns every link, a pair of client and upstream descriptors, and moves bytes with
 * poll(). Other threads reach it only through flags under mutex_ and a byte on the wake pipe.
 * dropAll() sets its flag, wakes the loop and blocks until the loop clears it; the destructor sets
 * stop, wakes the loop and joins.
 */
#include "tests/support/tcp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zarvtest {

namespace {

int connectUpstream(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Copies what one side has to the other; false when the link ended.
bool pump(int from, int to) {
    char buffer[16384];
    // One read of up to 16 KiB, sent in full; end of stream or any read or send error ends the
    // link.
    ssize_t got = read(from, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    for (ssize_t sent = 0; sent < got;) {
        ssize_t n = send(to, buffer + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

}  // namespace

TcpRelay::TcpRelay(int upstreamPort) : upstreamPort_(upstreamPort) {
    // On any failure the thread is never started, so port() stays 0 and the destructor only closes
    // what was opened.
    if (pipe2(wake_, O_CLOEXEC) != 0)
        return;
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { loop(); });
}

TcpRelay::~TcpRelay() {
    // The stop flag is set under the lock before the wake, so the loop sees it when it reads the
    // byte.
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stopRequested_ = true;
        }
        wake();
        thread_.join();
    }
    for (int fd : {listener_, wake_[0], wake_[1]})
        if (fd >= 0)
            close(fd);
}

void TcpRelay::wake() {
    char byte = 1;
    if (write(wake_[1], &byte, 1) != 1) {
    }
}

void TcpRelay::dropAll() {
    std::unique_lock<std::mutex> hold(mutex_);
    dropRequested_ = true;
    wake();
    // wait releases the lock while blocked, letting the loop take it and clear the flag.
    done_.wait(hold, [this] { return !dropRequested_; });
}

int TcpRelay::linksAccepted() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return accepted_;
}

void TcpRelay::loop() {
    auto closeLink = [](std::pair<int, int>& link) {
        shutdown(link.first, SHUT_RDWR);
        shutdown(link.second, SHUT_RDWR);
        close(link.first);
        close(link.second);
    };
    for (;;) {
        // Link i polls at fds[2 + 2*i] (client) and fds[3 + 2*i] (upstream), so the second link
        // uses fds[4] and fds[5].
        std::vector<pollfd> fds = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (const auto& link : links_) {
            fds.push_back({link.first, POLLIN, 0});
            fds.push_back({link.second, POLLIN, 0});
        }
        // Bounded, so that a lost wake-up cannot stall a test.
        if (poll(fds.data(), fds.size(), 1000) < 0)
            continue;
        // Stop wins over drop when both are set; a drop skips this round's pumping, because its
        // links are gone.
        if (fds[1].revents != 0) {
            char byte;
            if (read(wake_[0], &byte, 1) != 1) {
            }
            std::lock_guard<std::mutex> hold(mutex_);
            if (stopRequested_)
                break;
            if (dropRequested_) {
                for (auto& link : links_)
                    closeLink(link);
                links_.clear();
                dropRequested_ = false;
                done_.notify_all();
                continue;
            }
        }
        std::vector<std::pair<int, int>> kept;
        for (size_t i = 0; i < links_.size(); ++i) {
            // A hang-up or error also shows as an event; pump's read then fails or returns 0, and
            // the link closes.
            short a = fds[2 + 2 * i].revents, b = fds[3 + 2 * i].revents;
            bool open = true;
            if (a != 0)
                open = pump(links_[i].first, links_[i].second);
            if (open && b != 0)
                open = pump(links_[i].second, links_[i].first);
            if (open)
                kept.push_back(links_[i]);
            else
                closeLink(links_[i]);
        }
        links_.swap(kept);
        // Accepting after the pump pass keeps the fds indices matched to links_. A client whose
        // upstream is unreachable is closed and not counted.
        if (fds[0].revents & POLLIN) {
            int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            int upstream = connectUpstream(upstreamPort_);
            if (upstream < 0) {
                close(client);
                continue;
            }
            links_.emplace_back(client, upstream);
            std::lock_guard<std::mutex> hold(mutex_);
            ++accepted_;
        }
    }
    // On stop, every link still held is closed before the thread ends.
    for (auto& link : links_)
        closeLink(link);
    links_.clear();
}

}  // namespace zarvtest

/*
 * Loopback TCP helpers for tests that play the far end of a connection. ScriptedPeer listens on a
 * port the kernel picks, and its thread accepts up to maxConnections, runs the script with each
 * socket and a string to record into, closes the socket and stores the recording for recorded().
 * The read helpers each share one deadline across poll and recv. readHead and readLine take one
 * byte at a time, so they never consume bytes past the head or line, leaving a body for readBytes.
 * readCommand, connectToFtpPort and headContentLength parse the exchanged text.
 */
#include "tests/support/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace zarvtest {

namespace {

using Clock = std::chrono::steady_clock;

// Clamps to 0 once the deadline has passed, so poll returns at once instead of treating a negative
// value as "wait forever".
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// One receive of at most `size` bytes before the deadline: the count, 0 at
// the peer's close or a time-out, -1 on error.
ssize_t receiveSome(int fd, char* buffer, std::size_t size, Clock::time_point deadline) {
    // A poll time-out or error returns 0, the same as the peer closing, so callers stop on
    // anything that is not positive.
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, remainingMs(deadline)) <= 0)
        return 0;
    return recv(fd, buffer, size, 0);
}

}  // namespace

// With port 0 the kernel picks a free port, which getsockname then reports through boundPort.
// SO_REUSEADDR lets a fixed port be bound again while old connections are in TIME_WAIT.
int listenLoopback(int port, int* boundPort) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    if (boundPort != nullptr)
        *boundPort = ntohs(address.sin_port);
    return fd;
}

int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

ScriptedPeer::ScriptedPeer(Script script, int maxConnections)
    : script_(std::move(script)), maxConnections_(maxConnections) {
    // Listening starts before the thread does; if it failed, listenFd_ is -1 and serve returns at
    // once.
    listenFd_ = listenLoopback(0, &port_);
    thread_ = std::thread([this] { serve(); });
}

// The flag is set under the lock and serve checks it after each 50 ms poll, so the destructor
// waits up to about that long plus any script still running. Joining before closing keeps the
// thread from polling a closed descriptor.
ScriptedPeer::~ScriptedPeer() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    thread_.join();
    if (listenFd_ >= 0)
        close(listenFd_);
}

void ScriptedPeer::serve() {
    // A connection counts as served only after its script ran; failed accepts do not count, and
    // the thread ends after maxConnections_ connections.
    for (int served = 0; served < maxConnections_ && listenFd_ >= 0;) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (stopping_)
                return;
        }
        pollfd entry{listenFd_, POLLIN, 0};
        if (poll(&entry, 1, 50) <= 0)
            continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++accepted_;
        }
        // The script runs without the lock, so recorded() and connections() are not blocked while
        // it talks to the client.
        std::string recorded;
        script_(fd, recorded);
        close(fd);
        ++served;
        std::lock_guard<std::mutex> guard(mutex_);
        recordings_.push_back(recorded);
        changed_.notify_all();
    }
}

// Waits up to 10 seconds for the index-th recording, then gives "" if it has not arrived, which
// looks the same as an empty recording.
std::string ScriptedPeer::recorded(int index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10),
                      [&] { return static_cast<int>(recordings_.size()) > index; });
    return static_cast<int>(recordings_.size()) > index ? recordings_[index] : std::string();
}

// Counts accepted connections, so it can be ahead of the number of finished recordings.
int ScriptedPeer::connections() {
    std::lock_guard<std::mutex> guard(mutex_);
    return accepted_;
}

// Stops at "\r\n\r\n" or "\n\n" and keeps the terminator; on time-out or close it returns what
// arrived.
std::string readHead(int fd, int milliseconds) {
    auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::string head;
    char byte;
    while (receiveSome(fd, &byte, 1, deadline) == 1) {
        head += byte;
        std::size_t n = head.size();
        if ((n >= 4 && head.compare(n - 4, 4, "\r\n\r\n") == 0) ||
            (n >= 2 && head.compare(n - 2, 2, "\n\n") == 0)) {
            break;
        }
    }
    return head;
}

std::string readLine(int fd, int milliseconds) {
    auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::string line;
    char byte;
    while (receiveSome(fd, &byte, 1, deadline) == 1) {
        line += byte;
        if (byte == '\n')
            break;
    }
    return line;
}

// May return fewer than count bytes if the deadline passes or the peer closes.
std::string readBytes(int fd, std::size_t count, int milliseconds) {
    auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < count) {
        std::size_t want = std::min(sizeof buffer, count - bytes.size());
        ssize_t got = receiveSome(fd, buffer, want, deadline);
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::string readUntilClosed(int fd, int milliseconds) {
    auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::string bytes;
    char buffer[4096];
    ssize_t got;
    while ((got = receiveSome(fd, buffer, sizeof buffer, deadline)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// MSG_NOSIGNAL makes a closed peer yield an error here instead of a SIGPIPE that would end the
// test process.
bool sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

// recorded gets the raw line with its line ending. For example, "PORT 127,0,0,1,4,1\r\n" gives
// word "PORT" and argument "127,0,0,1,4,1". An empty read means nothing arrived before the
// deadline.
bool readCommand(int fd, std::string& recorded, std::string& word, std::string& argument,
                 int milliseconds) {
    std::string line = readLine(fd, milliseconds);
    if (line.empty())
        return false;
    recorded += line;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    std::size_t blank = line.find(' ');
    word = line.substr(0, blank);
    argument = blank == std::string::npos ? "" : line.substr(blank + 1);
    return true;
}

// The four address numbers are parsed but ignored, and the connection always goes to loopback; the
// port is p1 * 256 + p2, so "…,4,1" gives 1025.
int connectToFtpPort(const std::string& argument) {
    unsigned h[4], p[2];
    if (std::sscanf(argument.c_str(), "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p[0],
                    &p[1]) != 6) {
        return -1;
    }
    return connectLoopback(static_cast<int>(p[0] * 256 + p[1]));
}

// Matches the header name without regard to case and uses the first match. strtoul skips the space
// and stops at '\r', so "Content-Length: 42\r" gives 42. Returns 0 when there is no such header.
std::size_t headContentLength(const std::string& head) {
    for (std::size_t at = 0; at < head.size();) {
        std::size_t end = head.find('\n', at);
        std::string line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) {
            return static_cast<std::size_t>(std::strtoul(line.c_str() + 15, nullptr, 10));
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return 0;
}

}  // namespace zarvtest

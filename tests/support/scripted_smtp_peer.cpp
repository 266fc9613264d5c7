/*
 * Serves scripted SMTP-style conversations on loopback, one connection at a time, on its own
 * thread. serve accepts each connection and publishes it as conversing_. converse then writes the
 * greeting, reads command lines, appends their raw bytes to transcript_, and writes whatever the
 * answer callback returns. The mutex guards transcript_, connections_, stopping_ and conversing_
 * between this thread and the test's thread. The destructor sets stopping_ and shuts both sockets
 * down so that the accept poll and any pending line read end.
 */
#include "tests/support/scripted_smtp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace zarvtest {

namespace {

// One CR LF ended line (without it); false when the client closed or went
// quiet for ten seconds.
bool readLine(int fd, std::string& line, std::string& kept) {
    line.clear();
    char c;
    for (;;) {
        struct pollfd entry = {fd, POLLIN, 0};
        // A timeout, an error or a close (recv returning 0) all end the line with false.
        if (::poll(&entry, 1, 10000) <= 0 || ::recv(fd, &c, 1, 0) != 1)
            return false;
        // kept takes every byte, line ends included, so the transcript stays byte-exact. For "EHLO
        // a\r\n", line becomes "EHLO a" and kept becomes "EHLO a\r\n".
        kept += c;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        line += c;
    }
}

// False when a piece hangs up.
bool writePieces(int fd, const ScriptedSmtpPeer::Pieces& pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Pieces before kHangUp are still written: {"250-a\r\n", kHangUp} sends the first piece,
        // then returns false so the caller closes.
        if (pieces[i] == ScriptedSmtpPeer::kHangUp)
            return false;
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
    }
    return true;
}

}  // namespace

// The explicit length keeps the leading NUL byte as part of the constant.
const std::string ScriptedSmtpPeer::kHangUp = std::string("\0hang up", 8);

ScriptedSmtpPeer::ScriptedSmtpPeer(Pieces greeting, Answer answer, int maxConnections)
    : greeting_(std::move(greeting)), answer_(std::move(answer)), maxConnections_(maxConnections) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // On failure port_ stays 0 and no thread starts; the destructor's joinable check covers that.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 8) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ScriptedSmtpPeer::~ScriptedSmtpPeer() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
        // A client that keeps its connection open (a delivery thread waiting
        // for mail) would hold the peer in its ten-second read.
        if (conversing_ >= 0)
            ::shutdown(conversing_, SHUT_RDWR);
    }
    ::shutdown(listenFd_, SHUT_RDWR);
    if (thread_.joinable())
        thread_.join();
    ::close(listenFd_);
}

std::string ScriptedSmtpPeer::transcript() {
    std::lock_guard<std::mutex> guard(mutex_);
    return transcript_;
}

int ScriptedSmtpPeer::connections() {
    std::lock_guard<std::mutex> guard(mutex_);
    return connections_;
}

ScriptedSmtpPeer::Pieces ScriptedSmtpPeer::standardAnswer(const std::string& command) {
    if (command == "DATA")
        return {"354 go on\r\n"};
    if (command == "QUIT")
        return {"221 bye\r\n"};
    return {"250 ok\r\n"};
}

void ScriptedSmtpPeer::serve() {
    for (int served = 0; served < maxConnections_; ++served) {
        struct pollfd entry = {listenFd_, POLLIN, 0};
        int ready = 0;
        while (ready == 0) {
            // The short timeout lets a stop request be seen within 200 ms; a poll error leaves the
            // loop and accept4 decides.
            ready = ::poll(&entry, 1, 200);
            std::lock_guard<std::mutex> guard(mutex_);
            if (stopping_)
                return;
        }
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Checking stopping_ under the same lock that publishes conversing_ means the
            // destructor either shuts this fd down or never sees it.
            if (stopping_) {
                ::close(fd);
                return;
            }
            ++connections_;
            conversing_ = fd;
        }
        converse(fd);
        // Clearing conversing_ before closing, under the lock, keeps the destructor from shutting
        // down a descriptor that is already closed.
        std::lock_guard<std::mutex> guard(mutex_);
        conversing_ = -1;
        ::close(fd);
    }
}

void ScriptedSmtpPeer::converse(int fd) {
    if (!writePieces(fd, greeting_))
        return;
    std::string line;
    std::string kept;
    while (readLine(fd, line, kept)) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            transcript_ += kept;
            if (stopping_)
                return;
        }
        kept.clear();
        Pieces answer = answer_(line);
        if (answer.empty())
            continue;  // silence: the client waits
        if (!writePieces(fd, answer))
            return;
        // Only a reply starting with '3' (such as "354") makes the message be read; a "550" skips
        // it. answer[0] exists because empty answers continue above.
        if (line == "DATA" && answer[0].compare(0, 1, "3") == 0) {
            while (readLine(fd, line, kept) && line != ".") {
            }
            {
                std::lock_guard<std::mutex> guard(mutex_);
                transcript_ += kept;
            }
            kept.clear();
            // The reply to "." is written, and command reading resumes.
            writePieces(fd, answer_("."));
        }
    }
    // Keeps a partial line the client sent before closing or going quiet.
    std::lock_guard<std::mutex> guard(mutex_);
    transcript_ += kept;
}

}  // namespace zarvtest

/*
 * Builds the byte streams that mail-box client tests read. mailFixture loads a file from
 * tests/mail/messages, and pop3Wire dot-stuffs a message into a POP3 body. WireFeed hands bytes to
 * the reader as a socket that ends after them.
 */
#include "tests/support/mail_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/test_paths.h"

namespace zarvtest {

std::string mailFixture(const std::string& name) {
    std::ifstream in(sourceDir() + "/tests/mail/messages/" + name, std::ios::binary);
    if (!in)
        throw std::runtime_error("no mail fixture " + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only '\n' marks a line start: "a\r\n.b" becomes "a\r\n..b\r\n.\r\n".
std::string pop3Wire(const std::string& message) {
    std::string out;
    bool lineStart = true;
    for (char c : message) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    if (!lineStart)
        out += "\r\n";
    return out + ".\r\n";
}

WireFeed::WireFeed(const std::string& bytes) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        throw std::runtime_error("socketpair");
    read_ = ends[0];
    int write = ends[1];
    // A writer thread, so that a message larger than the socket buffer
    // cannot block the test.
    std::thread([write, bytes] {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // The thread holds its own copy of bytes, so the feed may go first; MSG_NOSIGNAL makes
            // a closed reader end the loop instead of raising SIGPIPE.
            ssize_t n = send(write, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // Shutting down the write side gives the reader end of file after the bytes.
        shutdown(write, SHUT_WR);
        close(write);
    }).detach();
}

WireFeed::~WireFeed() {
    if (read_ >= 0)
        close(read_);
}

}  // namespace zarvtest

#pragma once
// Mail messages as the POP3 and IMAP servers put them on the wire, for the
// tests of the mail-box clients: fixture messages, dot stuffing, and a
// socket pair that carries a server's bytes to the reader under test.
#include <string>

namespace zarvtest {

// A fixture message of tests/mail/messages (CR LF line ends), or a file
// beside them.
std::string mailFixture(const std::string& name);

// The message as a POP3 multi-line reply body: every line that starts with
// "." gets another, and the "." line ends it.
std::string pop3Wire(const std::string& message);

// Bytes a peer sent, then its end of the stream: the read end of a socket
// pair whose other end has written `bytes` and been shut down.
class WireFeed {
public:
    explicit WireFeed(const std::string& bytes);
    ~WireFeed();
    WireFeed(const WireFeed&) = delete;
    WireFeed& operator=(const WireFeed&) = delete;
    int fd() const { return read_; }

private:
    int read_ = -1;
};

}  // namespace zarvtest

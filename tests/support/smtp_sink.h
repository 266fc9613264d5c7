#pragma once
// The test mail server (smtp_sink.py, on aiosmtpd) as a test uses it: started
// on a free 127.0.0.1 port with its own folder, stopped when the object goes.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace zarvtest {

struct SinkMessage {
    std::string from;
    std::vector<std::string> to;
    std::string data;  // as received, dots unstuffed
};

class SmtpSink {
public:
    // folder: created when missing; the messages are stored there.
    explicit SmtpSink(const std::string& folder);
    ~SmtpSink();
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    // The stored messages, oldest first.
    std::vector<SinkMessage> messages() const;
    // How many messages are stored (without reading them).
    std::size_t messageCount() const;
    // Waits up to `seconds` until at least `count` messages are stored.
    std::vector<SinkMessage> waitForMessages(std::size_t count, int seconds = 20) const;
    // What a strict mail reader finds wrong with stored message `number`
    // (1 the oldest), one finding a line (mail_check.py): parse defects,
    // lines over 998 octets, 8-bit bytes, and decoded values other than the
    // expected ones ("subject", "from-name", "to", "cc", "body"; a key not
    // given is not compared). "" when nothing.
    std::string check(std::size_t number, const std::map<std::string, std::string>& expected) const;
    // Refuses this recipient with "550 5.1.1 user unknown".
    void refuse(const std::string& address);
    // Answers the next DATA with 421, once.
    void answer421Once();
    // Ends every session that begins from now on once it has been quiet for
    // `seconds`: with "421 4.4.2 ... timeout exceeded" and a close (say421),
    // or with a close alone.
    void endIdleSessions(double seconds, bool say421);

private:
    std::string folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace zarvtest

#pragma once
// A scripted line-protocol server for byte-level tests of the mail clients
// (SMTP, and POP3 and IMAP, whose conversations are command lines and
// answers as well): it listens
// on a free 127.0.0.1 port, serves a bounded number of connections one after
// the other on its own thread, and keeps the transcript of what the client
// sent. The test gives the greeting and an answer per command line; each
// answer is a list of pieces written with a pause between them (a reply
// split over several reads), and an empty list is silence. After "DATA" is
// answered, the message up to its "." line is read and kept in the
// transcript, and "." is asked for an answer. A piece equal to kHangUp ends
// the conversation there: the peer closes the connection.

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarvtest {

class ScriptedSmtpPeer {
public:
    using Pieces = std::vector<std::string>;
    using Answer = std::function<Pieces(const std::string& command)>;

    ScriptedSmtpPeer(Pieces greeting, Answer answer, int maxConnections = 4);
    ~ScriptedSmtpPeer();
    ScriptedSmtpPeer(const ScriptedSmtpPeer&) = delete;
    ScriptedSmtpPeer& operator=(const ScriptedSmtpPeer&) = delete;

    int port() const { return port_; }
    // Everything the clients sent so far, connections in order.
    std::string transcript();
    int connections();

    static const std::string kHangUp;

    // The usual answers: 250 to everything, 354 to DATA, 221 to QUIT.
    static Pieces standardAnswer(const std::string& command);

private:
    void serve();
    void converse(int fd);

    Pieces greeting_;
    Answer answer_;
    int maxConnections_;
    int listenFd_ = -1;
    int port_ = 0;
    bool stopping_ = false;
    int connections_ = 0;
    int conversing_ = -1;  // the connection being served, -1 between them
    std::mutex mutex_;     // guards transcript_, connections_, stopping_, conversing_
    std::string transcript_;
    std::thread thread_;
};

}  // namespace zarvtest

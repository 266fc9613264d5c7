#pragma once
// Stand-ins for the peers of a front end, for byte-exact tests of zarvel:
// a recording server on the front-end socket that reads a whole request as
// zarvsvr would, records its packets and answers with scripted packets, and
// a scripted load-balancing redirector. Both serve on a thread of their own
// and remove their socket file when destroyed.

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarvtest {

extern const char* const kRedirectorSocket;  // "/tmp/zarvredirect.sock"

// True when the peer of a connected unix socket is this test process (or,
// in a child of it, its parent) or a zarvel program. Other programs on the
// machine may poll the fixed socket paths (a server's readiness checks); the
// fakes ignore them.
bool isFrontEndUnderTest(int fd);

// A listening unix socket at path (an old socket file is removed first), or
// -1. Used by both fakes.
int listenUnix(const char* path);

class FakeRecordingServer {
public:
    enum Mode {
        kAnswer,       // read the request, send the reply packets
        kCloseAtOnce,  // close every connection as soon as it is accepted
        kHoldReply     // read the request, send nothing, wait for the peer to close
    };

    explicit FakeRecordingServer(Mode mode = kAnswer, const char* path = "/tmp/zarvclient.sock");
    ~FakeRecordingServer();
    FakeRecordingServer(const FakeRecordingServer&) = delete;
    FakeRecordingServer& operator=(const FakeRecordingServer&) = delete;

    bool listening() const { return listenFd_ >= 0; }
    // The answer to the password ("1" by default).
    void setPasswordAnswer(const std::string& answer);
    // The reply packets, sent in order after the request was read. By
    // default a "__Body" with a small page and "__EndReply".
    void setReply(const std::vector<std::string>& packets);

    // Waits (at most a minute) until `count` requests were read whole.
    bool waitForRequests(size_t count);
    // Waits (at most a minute) until a held connection was closed by the
    // front end.
    bool waitPeerClosed();
    // The packets of each request read whole, in order.
    std::vector<std::vector<std::string>> requests();
    int connections();

private:
    void serve();
    void serveOne(int fd);
    bool readRequest(int fd, std::vector<std::string>* packets);

    Mode mode_;
    std::string path_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string passwordAnswer_ = "1";
    std::vector<std::string> reply_;
    std::vector<std::vector<std::string>> requests_;
    int connections_ = 0;
    int peerClosed_ = 0;
    int currentFd_ = -1;
};

struct RedirectorScript {
    // Answer to "__RECOMMEND": status, host, port (as decimal text).
    int status = -1;
    std::string host;
    int port = 0;
    // Answer to "__NORESPONSE"; onRestart runs before it is sent.
    std::string restartAnswer = "0";
    std::function<void()> onRestart;
};

class FakeRedirector {
public:
    explicit FakeRedirector(const RedirectorScript& script, const char* path = kRedirectorSocket);
    ~FakeRedirector();
    FakeRedirector(const FakeRedirector&) = delete;
    FakeRedirector& operator=(const FakeRedirector&) = delete;

    bool listening() const { return listenFd_ >= 0; }
    // The packets of every exchange, in order.
    std::vector<std::vector<std::string>> requests();

private:
    void serve();

    RedirectorScript script_;
    std::string path_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::vector<std::string>> requests_;
};

// A listener in a child process that runs as another account (the test runs
// as root). The socket file is handed to `owner` once bound. As a server
// stand-in it records the bytes of the first front-end connection (two
// packets at most) and exits; as a redirector it recommends the front-end
// socket.
class ForeignListener {
public:
    enum Role { kServer, kRedirector };

    ForeignListener(Role role, const char* path, uid_t runAs, uid_t owner);
    ~ForeignListener();
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    bool ready() const { return ready_; }
    // What the peer received. Call it once the front end under test has
    // ended: a connection not yet looked at is then read, and the child ends.
    std::string received();

private:
    std::string path_;
    pid_t pid_ = -1;
    int result_[2] = {-1, -1};
    int finish_ = -1;  // closed to tell the child the front end has ended
    bool ready_ = false;
};

}  // namespace zarvtest

#pragma once
// A scripted TCP peer on loopback for byte-exact tests of the network
// clients: it listens on 127.0.0.1 (an ephemeral port), accepts a bounded
// number of connections one after the other on a thread of its own, and
// runs the test's script on each; the script records what it read. Helpers
// below read and write with bounded waits, so no test can hang on a peer.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarvtest {

class ScriptedPeer {
public:
    // Runs once per accepted connection; what it appends to `recorded` is
    // kept for the test. The peer closes the connection afterwards.
    using Script = std::function<void(int fd, std::string& recorded)>;

    explicit ScriptedPeer(Script script, int maxConnections = 8);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return port_; }
    // What the script recorded on connection `index` (0 first), waiting up
    // to ten seconds for that connection to end; "" when none came.
    std::string recorded(int index = 0);
    // Connections accepted so far: settled as soon as the clients have had
    // their answers, while the script of the last one may still be ending.
    int connections();

private:
    void serve();

    Script script_;
    int maxConnections_;
    int listenFd_ = -1;
    int port_ = 0;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> recordings_;
    int accepted_ = 0;
    std::thread thread_;
};

// A listening TCP socket on 127.0.0.1 (port 0: an ephemeral one); -1 on
// failure. *port receives the port.
int listenLoopback(int port, int* boundPort);

// Reads until the head ends (CR LF CR LF or LF LF), the peer closes or
// `milliseconds` pass.
std::string readHead(int fd, int milliseconds = 5000);
// Reads up to `count` bytes within the time.
std::string readBytes(int fd, std::size_t count, int milliseconds = 5000);
// Reads until the peer closes or the time passes.
std::string readUntilClosed(int fd, int milliseconds = 5000);
// One CR LF (or LF) ended line.
std::string readLine(int fd, int milliseconds = 5000);
bool sendAll(int fd, const std::string& bytes);
// One command line of a line protocol (FTP) within the time, added to
// `recorded` as read: its first word and its argument without the line end
// ("" when none). False when no line came.
bool readCommand(int fd, std::string& recorded, std::string& word, std::string& argument,
                 int milliseconds = 3000);
// For a scripted FTP server: connects to the port of a PORT argument
// ("h1,h2,h3,h4,p1,p2") on 127.0.0.1; -1 on failure.
int connectToFtpPort(const std::string& argument);
// The number in a "Content-Length:" line of a head, 0 when absent.
std::size_t headContentLength(const std::string& head);
// Connects to 127.0.0.1:port; -1 on failure.
int connectLoopback(int port);

}  // namespace zarvtest

#include "tests/support/fake_fe_peers.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/packet.h"

namespace zarvtest {

const char* const kRedirectorSocket = "/tmp/zarvredirect.sock";

// Declared ahead so that acceptOrWake, in the unnamed namespace below, can call it before its
// definition.
bool isFrontEndUnderTest(int fd);

namespace {

// Upper bound for the condition-variable waits of waitForRequests and waitPeerClosed.
constexpr auto kWaitLimit = std::chrono::seconds(60);

// Reads one packet of at most kDefaultLargePacketCap bytes and copies it into out before the
// buffer from packetRead is freed. Any result other than PACKET_OK gives false and leaves out as
// it was; this includes a read that ran into the limit set by setReadTimeout.
bool readPacket(int fd, std::string* out) {
    char* data = nullptr;
    uint32_t length = 0;
    if (packetRead(fd, kDefaultLargePacketCap, &data, &length) != PACKET_OK)
        return false;
    out->assign(data, length);
    std::free(data);
    return true;
}

bool writePacket(int fd, const std::string& payload) {
    return packetWrite(fd, payload.data(), payload.size()) == PACKET_OK;
}

// Bounds each blocking read on fd to sixty seconds so a silent peer cannot hold the serving thread
// forever; a failing setsockopt is ignored.
void setReadTimeout(int fd) {
    timeval tv{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Waits for a connection or the wake pipe; the accepted descriptor, or -1
// when woken.
int acceptOrWake(int listenFd, int wakeFd) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        // A failed poll, for example one interrupted by a signal, is simply retried.
        if (poll(fds, 2, -1) < 0)
            continue;
        // The wake pipe is checked first, so a shutdown request wins even when a connection is
        // also pending.
        if (fds[1].revents)
            return -1;
        if (fds[0].revents) {
            int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            // Connections from other processes, such as readiness probes on the fixed path, are
            // closed and the wait goes on.
            if (fd >= 0 && isFrontEndUnderTest(fd))
                return fd;
            if (fd >= 0)
                close(fd);
        }
    }
}

// True when the process at the other end of a connected unix socket has
// ended (and been reaped): its name can no longer be read.
bool peerHasEnded(int fd) {
    // SO_PEERCRED gives the pid the peer had when it connected. kill with signal 0 only tests
    // whether that pid exists, and ESRCH means no such process remains; any other outcome counts
    // as still running.
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.pid <= 0)
        return false;
    return kill(cred.pid, 0) != 0 && errno == ESRCH;
}

// The next connection to look at: one that comes within a minute, or, once
// `finishFd` was closed, one still waiting to be accepted; -1 when there is
// none.
int nextConnection(int listener, int finishFd, bool* finishing) {
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {finishFd, POLLIN, 0}};
        // Before finishing, both descriptors are polled with a 60 s timeout. Once finishing, only
        // the listener is polled with a zero timeout, so only connections already queued are
        // returned and an empty queue ends the loop.
        int ready = poll(fds, *finishing ? 1 : 2, *finishing ? 0 : 60 * 1000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return -1;
        // The finish pipe turns readable (end of file) when the parent closes its write end; this
        // switches to draining mode instead of returning a connection.
        if (!*finishing && fds[1].revents != 0) {
            *finishing = true;
            continue;
        }
        // accept can itself fail and give -1, which the caller takes as no more connections.
        return accept(listener, nullptr, nullptr);
    }
}

// Up to two packets of a connection, each followed by "|".
std::string readTwoPackets(int fd) {
    // Uses a 30 s receive limit and a 4096-byte cap; a failed read stops early, so the result
    // holds zero, one or two packets, e.g. "__RECOMMEND|x|" when two arrived.
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string received;
    for (int i = 0; i < 2; ++i) {
        char* data = nullptr;
        uint32_t length = 0;
        if (packetRead(fd, 4096, &data, &length) != PACKET_OK)
            break;
        received.append(data, length).append("|");
        free(data);
    }
    return received;
}

}  // namespace

// Identifies the peer by the pid from SO_PEERCRED. The parent check covers ForeignListener's
// child, whose parent is the test. Otherwise the command name is read from /proc/<pid>/comm; when
// the process is gone the file cannot be opened, name stays empty and the answer is false.
bool isFrontEndUnderTest(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    // A listener forked by the test serves the test process, its parent.
    if (cred.pid == getpid() || cred.pid == getppid())
        return true;
    std::ifstream comm("/proc/" + std::to_string(cred.pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name == "zarvel";
}

int listenUnix(const char* path) {
    // Removes a socket file left from an earlier run, because bind fails when the path already
    // exists.
    unlink(path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying at most size-1 bytes into the zeroed sun_path keeps a terminating zero, so a
    // too-long path is cut short rather than overflowing.
    std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// ------------------------------------------------------------ recording server

FakeRecordingServer::FakeRecordingServer(Mode mode, const char* path) : mode_(mode), path_(path) {
    reply_ = {"__Body", "0Content-Type: text/html\r\n\r\n<p>fake page</p>", "__EndReply"};
    listenFd_ = listenUnix(path);
    // On failure no thread starts, so the destructor sees nothing joinable and only closes what
    // was opened.
    if (listenFd_ < 0 || pipe2(wakeFds_, O_CLOEXEC) != 0)
        return;
    thread_ = std::thread([this] { serve(); });
}

FakeRecordingServer::~FakeRecordingServer() {
    // The connection in progress is shut down first, under the mutex because the serving thread
    // sets currentFd_. This makes a blocked read in serveOne return at once; the wake byte then
    // stops acceptOrWake so join can finish.
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (currentFd_ >= 0)
                shutdown(currentFd_, SHUT_RDWR);
        }
        char byte = 1;
        (void)!write(wakeFds_[1], &byte, 1);
        thread_.join();
    }
    if (listenFd_ >= 0) {
        close(listenFd_);
        // The socket file is removed only when this object bound it.
        unlink(path_.c_str());
    }
    for (int fd : wakeFds_)
        if (fd >= 0)
            close(fd);
}

void FakeRecordingServer::setPasswordAnswer(const std::string& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    passwordAnswer_ = answer;
}

void FakeRecordingServer::setReply(const std::vector<std::string>& packets) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = packets;
}

// Returns false when the minute passes first; requests_ only grows, so a count already reached
// returns true at once.
bool FakeRecordingServer::waitForRequests(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return requests_.size() >= count; });
}

bool FakeRecordingServer::waitPeerClosed() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return peerClosed_ > 0; });
}

std::vector<std::vector<std::string>> FakeRecordingServer::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int FakeRecordingServer::connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

// Handles one connection at a time. connections_ counts every accepted front-end connection,
// including those closed at once in kCloseAtOnce mode, and currentFd_ is published for the
// destructor.
void FakeRecordingServer::serve() {
    for (;;) {
        int fd = acceptOrWake(listenFd_, wakeFds_[0]);
        if (fd < 0)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++connections_;
            currentFd_ = fd;
        }
        if (mode_ != kCloseAtOnce)
            serveOne(fd);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            currentFd_ = -1;
        }
        close(fd);
    }
}

// Reads packets in protocol order, appending each one to packets, and fails on the first read
// error or unexpected packet. After greeting and password the scripted answer is sent, and an
// answer starting with '0' ends the request there. Then come an optional __VERSION packet,
// __BeginCGI through __EndCGI, three counted lists of 2n packets, a count of items that each have
// two packets and a chunk stream, and a final number whose nonzero value adds one more chunk
// stream.
bool FakeRecordingServer::readRequest(int fd, std::vector<std::string>* packets) {
    auto next = [&](std::string* p) {
        if (!readPacket(fd, p))
            return false;
        packets->push_back(*p);
        return true;
    };
    // A chunk stream ends at an empty packet or one whose first byte is zero; e.g. "abc", "def",
    // "" reads three packets.
    auto chunks = [&]() {
        std::string p;
        do {
            if (!next(&p))
                return false;
        } while (!p.empty() && p[0] != 0);
        return true;
    };
    std::string p;
    if (!next(&p) || !next(&p))  // greeting, password
        return false;
    std::string answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answer = passwordAnswer_;
    }
    if (!writePacket(fd, answer))
        return false;
    if (answer[0] == '0')
        return true;
    if (!next(&p))
        return false;
    // Comparing only 9 characters accepts any packet beginning with __VERSION, and the packet
    // after it is then expected to be __BeginCGI.
    if (p.compare(0, 9, "__VERSION") == 0 && !next(&p))
        return false;
    if (p != "__BeginCGI")
        return false;
    do {
        if (!next(&p))
            return false;
    } while (p != "__EndCGI");
    for (int list = 0; list < 3; ++list) {
        if (!next(&p))
            return false;
        // A count packet "2" is followed by four packets; atoi gives 0 for text that is not a
        // number, so then nothing more is read.
        for (int i = 0, n = std::atoi(p.c_str()); i < 2 * n; ++i)
            if (!next(&p))
                return false;
    }
    if (!next(&p))
        return false;
    for (int i = 0, n = std::atoi(p.c_str()); i < n; ++i) {
        if (!next(&p) || !next(&p) || !chunks())
            return false;
    }
    if (!next(&p))
        return false;
    if (std::atoi(p.c_str()) != 0 && !chunks())
        return false;
    return true;
}

void FakeRecordingServer::serveOne(int fd) {
    setReadTimeout(fd);
    std::vector<std::string> packets;
    bool whole = readRequest(fd, &packets);
    std::vector<std::string> reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only whole requests are recorded, but waiters are woken either way.
        if (whole)
            requests_.push_back(packets);
        reply = reply_;
    }
    changed_.notify_all();
    // An incomplete request gets no reply, and serve closes the connection.
    if (!whole)
        return;
    // kHoldReply sends nothing here but, like kAnswer, then waits for the peer to close.
    if (mode_ == kAnswer) {
        for (const std::string& packet : reply)
            if (!writePacket(fd, packet))
                return;
    }
    // Wait for the front end to close its end.
    char byte;
    // Reads until end of file, an error or the sixty-second timeout; each of these counts as the
    // peer closing for waitPeerClosed.
    while (read(fd, &byte, 1) > 0) {
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++peerClosed_;
    }
    changed_.notify_all();
}

// ------------------------------------------------------------ redirector

FakeRedirector::FakeRedirector(const RedirectorScript& script, const char* path)
    : script_(script), path_(path) {
    listenFd_ = listenUnix(path);
    if (listenFd_ < 0 || pipe2(wakeFds_, O_CLOEXEC) != 0)
        return;
    thread_ = std::thread([this] { serve(); });
}

FakeRedirector::~FakeRedirector() {
    // Unlike the recording server, no connection in progress is shut down first, so the join may
    // wait for a current exchange to end.
    if (thread_.joinable()) {
        char byte = 1;
        (void)!write(wakeFds_[1], &byte, 1);
        thread_.join();
    }
    if (listenFd_ >= 0) {
        close(listenFd_);
        unlink(path_.c_str());
    }
    for (int fd : wakeFds_)
        if (fd >= 0)
            close(fd);
}

std::vector<std::vector<std::string>> FakeRedirector::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void FakeRedirector::serve() {
    for (;;) {
        int fd = acceptOrWake(listenFd_, wakeFds_[0]);
        if (fd < 0)
            return;
        setReadTimeout(fd);
        // The exchange is recorded before it is answered, so that a front
        // end that has its answer finds its request recorded.
        auto record = [&](const std::vector<std::string>& packets) {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(packets);
        };
        std::vector<std::string> packets;
        std::string p;
        // Even a connection that sent nothing is recorded, as an empty packet list.
        if (!readPacket(fd, &p)) {
            record(packets);
            close(fd);
            continue;
        }
        packets.push_back(p);
        // A __RECOMMEND followed by one more packet is answered with three packets: status, host
        // and port as decimal text. Write failures are ignored.
        if (p == "__RECOMMEND" && readPacket(fd, &p)) {
            packets.push_back(p);
            record(packets);
            writePacket(fd, std::to_string(script_.status));
            writePacket(fd, script_.host);
            writePacket(fd, std::to_string(script_.port));
        } else if (p == "__NORESPONSE") {
            std::string isUnix, host;
            // __NORESPONSE must be followed by two packets before onRestart runs on this thread
            // and the answer is sent; otherwise only the first packet is recorded.
            if (readPacket(fd, &isUnix) && readPacket(fd, &host)) {
                packets.push_back(isUnix);
                packets.push_back(host);
                record(packets);
                if (script_.onRestart)
                    script_.onRestart();
                writePacket(fd, script_.restartAnswer);
            } else {
                record(packets);
            }
        } else {
            // Any other first packet is recorded alone, and the connection is closed without an
            // answer.
            record(packets);
        }
        close(fd);
    }
}

ForeignListener::ForeignListener(Role role, const char* path, uid_t runAs, uid_t owner)
    : path_(path) {
    unlink(path);
    int ready[2];
    int finish[2];
    if (pipe(ready) != 0 || pipe(result_) != 0 || pipe2(finish, O_CLOEXEC) != 0)
        return;
    pid_ = fork();
    // The child closes the ends it does not use; the parent's close of finish[1] can only reach
    // the child as end of file because the child dropped its own copy.
    if (pid_ == 0) {
        close(ready[0]);
        close(result_[0]);
        close(finish[1]);
        // The group is changed before the user, since a process no longer running as root may not
        // change its group. Exit codes 2 and 3 tell the two failures apart.
        if (setgid(runAs) != 0 || setuid(runAs) != 0)
            _exit(2);
        int listener = zarvtest::listenUnix(path);
        if (listener < 0)
            _exit(3);
        (void)!write(ready[1], "r", 1);
        close(ready[1]);
        // A refused front end may close and exit before its connection is
        // looked at, and is then no longer known by name. Such a connection
        // is read all the same: a refused front end sent nothing, while one
        // that sent before ending is caught. The test closes the finish pipe
        // once its front end has ended, so the wait ends then instead of
        // running out.
        bool finishing = false;
        std::string received;
        int fd;
        while ((fd = nextConnection(listener, finish[0], &finishing)) >= 0) {
            bool frontEnd = zarvtest::isFrontEndUnderTest(fd);
            // A front-end connection is read and always ends the loop. A connection whose peer has
            // already ended is read too, but ends the loop only if it carried data; otherwise it
            // is closed and the search goes on.
            if (frontEnd || peerHasEnded(fd)) {
                received = readTwoPackets(fd);
                if (frontEnd || !received.empty())
                    break;
            }
            close(fd);
        }
        // As redirector, a request beginning with "__RECOMMEND|" is answered with status 1, an
        // empty host and port 0, on the connection kept open when the loop broke.
        if (role == kRedirector && received.rfind("__RECOMMEND|", 0) == 0) {
            packetWrite(fd, "1", 1);
            packetWrite(fd, "", 0);
            packetWrite(fd, "0", 1);
        }
        (void)!write(result_[1], received.data(), received.size());
        _exit(0);
    }
    // The parent closes the child's ends so that the child's exit alone ends the reads below.
    close(ready[1]);
    close(result_[1]);
    close(finish[0]);
    finish_ = finish[1];
    char byte;
    // Blocks until the child sends its byte; if the child exits early, the read sees end of file
    // and ready_ stays false.
    ready_ = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (ready_)
        ready_ = chown(path, owner, static_cast<gid_t>(-1)) == 0;
}

ForeignListener::~ForeignListener() {
    if (pid_ > 0) {
        // The child is killed and reaped only while it is still recorded; received() clears pid_
        // after reaping it.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(result_[0]);
    if (finish_ >= 0)
        close(finish_);
    unlink(path_.c_str());
}

// Closing finish_ lets the child drain the queued connections without waiting a minute. result_ is
// read until end of file, which comes when the child exits, and the child is then reaped.
std::string ForeignListener::received() {
    if (finish_ >= 0) {
        close(finish_);
        finish_ = -1;
    }
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(result_[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return out;
}

}  // namespace zarvtest

// Two requests to a running zarvsvr that read the same mail box take turns:
// the second logs in only after the first request has ended. A scripted
// POP3 or IMAP server on loopback serves both connections at once and keeps
// one log of what each sent, in the order it arrived; the two requests tell
// themselves apart by their passwords. The first request's session ends
// (QUIT, LOGOUT) when the request lets go of its mailbox object, at its end.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fe_client.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"

namespace mailbox_turns_e2e_test {

namespace {

// A line-protocol server that serves every connection at once on one
// thread: what arrives is handled in the order poll reports it, so the log
// shows a line one client sent before another client's later line.
class ConcurrentLinePeer {
public:
    using Answer = std::function<std::string(const std::string& line)>;

    ConcurrentLinePeer(std::string greeting, Answer answer)
        : greeting_(std::move(greeting)), answer_(std::move(answer)) {
        listenFd_ = zarvtest::listenLoopback(0, &port_);
        if (listenFd_ >= 0)
            thread_ = std::thread([this] { serve(); });
    }
    ~ConcurrentLinePeer() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
        }
        if (thread_.joinable())
            thread_.join();
        if (listenFd_ >= 0)
            ::close(listenFd_);
    }
    ConcurrentLinePeer(const ConcurrentLinePeer&) = delete;
    ConcurrentLinePeer& operator=(const ConcurrentLinePeer&) = delete;

    int port() const { return port_; }
    // "<connection number> <line>" for every line received, in order.
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> hold(mutex_);
        return log_;
    }
    // Waits up to a minute for a logged line holding `text`.
    bool waitFor(const std::string& text) {
        std::unique_lock<std::mutex> hold(mutex_);
        return logged_.wait_for(hold, std::chrono::seconds(60), [&] {
            return std::any_of(log_.begin(), log_.end(), [&](const std::string& line) {
                return line.find(text) != std::string::npos;
            });
        });
    }

private:
    struct Connection {
        int fd;
        int number;
        std::string pending;
    };

    bool stopping() {
        std::lock_guard<std::mutex> hold(mutex_);
        return stopping_;
    }
    void send(int fd, const std::string& text) {
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
    // Handles what arrived; false when the client closed.
    bool receive(Connection& connection) {
        char buffer[512];
        ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        connection.pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = connection.pending.find("\r\n")) != std::string::npos;) {
            std::string line = connection.pending.substr(0, end);
            connection.pending.erase(0, end + 2);
            {
                std::lock_guard<std::mutex> hold(mutex_);
                log_.push_back(std::to_string(connection.number) + " " + line);
            }
            logged_.notify_all();
            send(connection.fd, answer_(line));
        }
        return true;
    }
    void serve() {
        std::vector<Connection> connections;
        int accepted = 0;
        while (!stopping()) {
            // The connections already open come first, the listener last:
            // a line that waits on one of them is logged before a new
            // client is even greeted.
            std::vector<pollfd> entries;
            for (const Connection& connection : connections)
                entries.push_back({connection.fd, POLLIN, 0});
            entries.push_back({listenFd_, POLLIN, 0});
            if (::poll(entries.data(), entries.size(), 100) <= 0)
                continue;
            for (std::size_t i = 0; i < connections.size(); ++i) {
                if (entries[i].revents != 0 && !receive(connections[i])) {
                    ::close(connections[i].fd);
                    connections[i].fd = -1;
                }
            }
            connections.erase(std::remove_if(connections.begin(), connections.end(),
                                             [](const Connection& c) { return c.fd < 0; }),
                              connections.end());
            if (entries.back().revents != 0) {
                int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    continue;
                connections.push_back({fd, ++accepted, ""});
                send(fd, greeting_);
            }
        }
        for (const Connection& connection : connections)
            ::close(connection.fd);
    }

    std::string greeting_;
    Answer answer_;
    int listenFd_ = -1;
    int port_ = 0;
    std::mutex mutex_;  // guards log_ and stopping_
    std::condition_variable logged_;
    std::vector<std::string> log_;
    bool stopping_ = false;
    std::thread thread_;
};

// A POP3 server with four messages.
std::string pop3Answer(const std::string& line) {
    if (line == "STAT")
        return "+OK 4 4000\r\n";
    if (line == "QUIT")
        return "+OK bye\r\n";
    return "+OK\r\n";
}

// An IMAP server with four messages in its inbox.
std::string imapAnswer(const std::string& line) {
    std::string tag = line.substr(0, line.find(' '));
    std::string command = line.substr(tag.size() + 1);
    if (command.compare(0, 7, "SELECT ") == 0)
        return "* 4 EXISTS\r\n* 0 RECENT\r\n" + tag + " OK [READ-WRITE] done\r\n";
    if (command == "LOGOUT")
        return "* BYE Logging out\r\n" + tag + " OK Logout completed\r\n";
    return tag + " OK done\r\n";
}

// The position of the first logged line of the connection (by its number)
// that holds `text`; the log's size when there is none.
std::size_t firstLineWith(const std::vector<std::string>& log, int connection,
                          const std::string& text) {
    const std::string prefix = std::to_string(connection) + " ";
    return static_cast<std::size_t>(std::find_if(log.begin(), log.end(),
                                                 [&](const std::string& line) {
                                                     return line.compare(0, prefix.size(),
                                                                         prefix) == 0 &&
                                                            line.find(text) != std::string::npos;
                                                 }) -
                                    log.begin());
}

std::string joined(const std::vector<std::string>& log) {
    std::string text;
    for (const std::string& line : log)
        text += line + "\n";
    return text;
}

class MailboxTurnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        site = server.path("site");
        ::mkdir(site.c_str(), 0700);
        zarvtest::mapSiteRoot(server, site);
    }
    void page(const std::string& name, const std::string& text) {
        std::ofstream(site + "/" + name) << text;
    }
    static std::string openTag(int port, bool imap, const char* password) {
        return "<kelpopopen Host=\"127.0.0.1\" Port=\"" + std::to_string(port) +
               "\" UserName=\"u\" Password=\"" + password + "\" Name=mb IMAP=\"" +
               (imap ? "1" : "0") + "\">";
    }
    zarvtest::ServerLauncher server;
    std::string site;
};

TEST_F(MailboxTurnsTest, TheSecondRequestLogsInAfterTheFirstHasEnded) {
    const char kRetrieve[] = "<kelpopretrieve MailBox=mb CountMailOnly=1>";
    ConcurrentLinePeer pop3("+OK ready\r\n", pop3Answer);
    ConcurrentLinePeer imap("* OK ready\r\n", imapAnswer);
    ASSERT_NE(pop3.port(), 0);
    ASSERT_NE(imap.port(), 0);
    struct Case {
        const char* name;
        ConcurrentLinePeer* peer;
        bool imap;
        const char* firstLogin;
        const char* secondLogin;
        const char* sessionEnd;
    } cases[] = {
        {"pop3", &pop3, false, "PASS first-pw", "PASS second-pw", "QUIT"},
        {"imap", &imap, true, "LOGIN \"u\" \"first-pw\"", "LOGIN \"u\" \"second-pw\"", " LOGOUT"},
    };
    for (const Case& c : cases) {
        // The first request sleeps while the second one comes.
        page(std::string(c.name) + "-first.kls",
             openTag(c.peer->port(), c.imap, "first-pw") + kRetrieve +
                 "<kelsleep Seconds=2><kelprint>first #mb.TOTALMAIL#</kelprint>");
        page(std::string(c.name) + "-second.kls", openTag(c.peer->port(), c.imap, "second-pw") +
                                                      kRetrieve +
                                                      "<kelprint>second #mb.TOTALMAIL#</kelprint>");
    }
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;

    for (const Case& c : cases) {
        std::string firstPage;
        std::string secondPage;
        std::string name = c.name;
        std::thread first([&] {
            firstPage =
                zarvtest::fetchOnce(zarvtest::scriptRequest("/" + name + "-first.kls")).page();
        });
        // The second request goes once the first has logged in.
        bool firstIn = c.peer->waitFor(c.firstLogin);
        std::thread second([&] {
            secondPage =
                zarvtest::fetchOnce(zarvtest::scriptRequest("/" + name + "-second.kls")).page();
        });
        first.join();
        second.join();
        ASSERT_TRUE(firstIn) << name;
        EXPECT_TRUE(zarvtest::contains(firstPage, "first 4")) << name << ": " << firstPage;
        EXPECT_TRUE(zarvtest::contains(secondPage, "second 4")) << name << ": " << secondPage;
        std::vector<std::string> log = c.peer->log();
        // The first request's session is connection 1, the second's 2.
        std::size_t secondLogin = firstLineWith(log, 2, c.secondLogin);
        ASSERT_LT(secondLogin, log.size()) << name << ":\n" << joined(log);
        EXPECT_LT(firstLineWith(log, 1, c.sessionEnd), secondLogin) << name << ":\n" << joined(log);
    }
}

}  // namespace

}  // namespace mailbox_turns_e2e_test

// The close after a refused request: a front end still sending the request
// gets the refusal page whole and an orderly end instead of a reset, and no
// front end holds the close beyond its bounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/packet.h"
#include "server/core/refusal_close.h"

namespace refusal_close_test {

namespace {

// A connected pair: [0] the server's end, [1] the front end's. Over TCP on
// the loopback or a unix socket pair, the two ways a front end connects.
struct Connection {
    int server = -1;
    int frontEnd = -1;
    ~Connection() {
        if (server >= 0)
            close(server);
        if (frontEnd >= 0)
            close(frontEnd);
    }
};

bool connectUnix(Connection* c) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    c->server = pair[0];
    c->frontEnd = pair[1];
    return true;
}

bool connectTcp(Connection* c) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool ok = listener >= 0 &&
              bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (ok) {
        c->frontEnd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok = c->frontEnd >= 0 &&
             connect(c->frontEnd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    if (ok)
        c->server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (listener >= 0)
        close(listener);
    return ok && c->server >= 0;
}

using Connector = bool (*)(Connection*);
struct Kind {
    const char* name;
    Connector connect;
};
const Kind kKinds[] = {{"tcp", connectTcp}, {"unix", connectUnix}};

// The project's own loops that retry short and interrupted calls; a send to
// a reset connection fails with EPIPE instead of raising SIGPIPE.
bool sendAll(int fd, const std::string& bytes) {
    return packetWriteAll(fd, bytes.data(), bytes.size()) == PACKET_OK;
}

bool readExact(int fd, size_t bytes) {
    std::string buffer(bytes, '\0');
    return packetReadExact(fd, &buffer[0], bytes) == PACKET_OK;
}

// Everything up to the end of the connection; `orderly` tells whether it
// ended with the peer's close (not a reset).
std::string readToEnd(int fd, bool* orderly) {
    std::string got;
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *orderly = n == 0;
            return got;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
}

// Runs the close on a thread of its own; false when it has not returned
// within half a minute (it hangs; the thread is left to the process's end).
bool closesInTime(int socket, RefusalDrainBounds bounds) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> closed = done->get_future();
    std::thread([socket, bounds, done] {
        closeAfterRefusal(socket, bounds);
        done->set_value();
    }).detach();
    return closed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

TEST(RefusalClose, AFrontEndStillSendingGetsThePageAndAnOrderlyEnd) {
    const std::string page(3000, 'P');
    for (const Kind& kind : kKinds) {
        Connection c;
        ASSERT_TRUE(kind.connect(&c)) << kind.name;
        // The server has read the start of the request and refused it; the
        // rest is waiting unread and more is coming.
        ASSERT_TRUE(sendAll(c.frontEnd, std::string(1000 + 30000, 'r'))) << kind.name;
        ASSERT_TRUE(readExact(c.server, 1000)) << kind.name;
        ASSERT_TRUE(sendAll(c.server, page)) << kind.name;
        int server = c.server;
        c.server = -1;  // closeAfterRefusal closes it
        std::thread closing([server] { closeAfterRefusal(server); });

        EXPECT_TRUE(sendAll(c.frontEnd, std::string(30000, 'r'))) << kind.name;
        bool orderly = false;
        EXPECT_EQ(page, readToEnd(c.frontEnd, &orderly)) << kind.name;
        EXPECT_TRUE(orderly) << kind.name << ": the connection was reset";
        close(c.frontEnd);
        c.frontEnd = -1;
        closing.join();
    }
}

TEST(RefusalClose, NoFrontEndHoldsTheCloseBeyondItsBounds) {
    struct Case {
        const char* what;
        bool keepsSending;  // else it sent a little more, then stays silent
        RefusalDrainBounds bounds;
    };
    const Case cases[] = {
        {"one that keeps sending, after the byte bound", true, {64 * 1024, 600000}},
        {"a silent one, after the time bound", false, {1024 * 1024, 200}},
    };
    for (const Kind& kind : kKinds) {
        for (const Case& k : cases) {
            Connection c;
            ASSERT_TRUE(kind.connect(&c)) << kind.name;
            ASSERT_TRUE(sendAll(c.frontEnd, std::string(1000, 'r')));
            std::thread sender;
            if (k.keepsSending) {
                int fd = c.frontEnd;
                // Ends when the server's close resets the connection.
                sender = std::thread([fd] {
                    while (sendAll(fd, std::string(16384, 'r'))) {
                    }
                });
            }
            int server = c.server;
            c.server = -1;
            EXPECT_TRUE(closesInTime(server, k.bounds)) << kind.name << ": " << k.what;
            if (sender.joinable())
                sender.join();
        }
    }
}

TEST(RefusalClose, AFrontEndThatSentNothingMoreGetsAPlainCloseAtOnce) {
    for (const Kind& kind : kKinds) {
        Connection c;
        ASSERT_TRUE(kind.connect(&c)) << kind.name;
        ASSERT_TRUE(sendAll(c.server, "page")) << kind.name;
        int server = c.server;
        c.server = -1;
        // Bounds far beyond the test's time: only the plain close returns.
        EXPECT_TRUE(closesInTime(server, {1024 * 1024, 3600 * 1000})) << kind.name;
        bool orderly = false;
        EXPECT_EQ("page", readToEnd(c.frontEnd, &orderly)) << kind.name;
        EXPECT_TRUE(orderly) << kind.name;
    }
}

}  // namespace

}  // namespace refusal_close_test

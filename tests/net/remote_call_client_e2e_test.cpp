// The calling side of remote calls in process: pages with a kelsubcall to a
// scripted HTTP peer on loopback, which records the request and answers
// with a canned reply; what the page's variables hold afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

#include "server/core/settings/socket_settings.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_waits.h"

namespace remote_call_client_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::countOf;
using zarvtest::ScriptedPeer;

std::string httpReply(const std::string& contentType, const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A peer that records the whole request (head and body) and answers with
// `reply`.
ScriptedPeer::Script answering(const std::string& reply) {
    return [reply](int fd, std::string& recorded) {
        std::string head = zarvtest::readHead(fd);
        recorded = head + zarvtest::readBytes(fd, zarvtest::headContentLength(head));
        zarvtest::sendAll(fd, reply);
    };
}

class RemoteCallClientTest : public runtime_kit::SiteRuntimeTest {
protected:
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        savedTimeout_ = socketSettings.SocketTimeout;
    }
    void TearDown() override {
        socketSettings.SocketTimeout = savedTimeout_;
        SiteRuntimeTest::TearDown();
    }
    std::string page(const std::string& text) {
        std::string name = "p" + std::to_string(++pages_) + ".kls";
        writeSiteFile(name, text);
        return request("/" + name);
    }
    static std::string url(int port) {
        return "http://127.0.0.1:" + std::to_string(port) + "/lib.kls";
    }
    int pages_ = 0;
    int savedTimeout_ = 20;
};

TEST_F(RemoteCallClientTest, TheRequestAndTheReplyAssignedToTheCaller) {
    ScriptedPeer peer(answering(httpReply("text/zarvrpc", "2&2&0&Total&1&1&12&")));
    std::string out = page("<kelset Total = 7><kelsubcall Name=\"Add\" URL=\"" + url(peer.port()) +
                           "\" 5 #Total#><kelprint>Total=#Total#</kelprint>");
    EXPECT_TRUE(contains(out, "Total=12")) << out;
    std::string request = peer.recorded();
    EXPECT_EQ(request.rfind("POST /lib.kls HTTP/1.0\r\n", 0), 0u) << request;
    EXPECT_TRUE(contains(request, "Content-Type: text/zarvrpc; charset=\"utf-8\"\r\n")) << request;
    // Number literals and numbers kelset stores are real numbers.
    const std::string body = "0&Add&0&1&1&1&2&5.000000&2&2&0&Total&1&2&7.000000&";
    EXPECT_TRUE(contains(request, "\r\n\r\n" + body)) << request;
    EXPECT_EQ(request.size() - request.find("\r\n\r\n") - 4, body.size()) << request;
}

TEST_F(RemoteCallClientTest, OnlyReferenceArgumentsTheReplyNamesAreAssigned) {
    // Argument 1 an expression, 2 an undefined variable, 3 and 4 variables;
    // the reply names 1, 2 and 4.
    const std::string reply = "2&1&0&e&1&1&99&2&2&0&x&1&3&made&2&4&0&d&0&";
    ScriptedPeer peer(answering(httpReply("TEXT/ZarvRPC", reply)));
    std::string out =
        page("<kelset e = 1><kelset c = \"c\"><kelset d = \"d\"><kelsubcall Name=f URL=\"" +
             url(peer.port()) + "\" #e + 1# #x# #c# #d#><kelprint>[#e#|#x#|#c#|#d#]</kelprint>");
    EXPECT_TRUE(contains(out, "[1|made|c|]")) << out;
    std::string request = peer.recorded();
    EXPECT_TRUE(contains(request, "1&1&1&2&2.000000&2&2&0&x&0&2&3&0&c&1&3&c&2&4&0&d&1&3&d&"))
        << request;
}

TEST_F(RemoteCallClientTest, FailuresRaise19002) {
    int closedPort = 0;
    int fd = zarvtest::listenLoopback(0, &closedPort);
    ASSERT_GE(fd, 0);
    close(fd);
    ScriptedPeer html(answering(httpReply("text/html", "<p>remote error page</p>")));
    ScriptedPeer silent([](int fd, std::string& recorded) {
        recorded = zarvtest::readHead(fd);
        zarvtest::readUntilClosed(fd, 8000);
    });
    ScriptedPeer closing(answering(""));
    ScriptedPeer empty(answering(httpReply("text/zarvrpc", "")));
    ScriptedPeer garbage(answering(httpReply("text/zarvrpc", "2&1&0&v&1&1&5")));
    socketSettings.SocketTimeout = 60;

    const struct {
        const char* name;
        int port;
        const char* attributes;
        const char* present;
    } cases[] = {
        {"an HTML reply", html.port(), "", "remote error page"},
        {"a refused connection", closedPort, "",
         "Fail to make a TCP/IP connection with the target server"},
        {"no answer within Timeout", silent.port(), "Timeout=1", "Error Code = 19002"},
        {"a close without a reply", closing.port(), "",
         "The server closed the connection without a reply"},
    };
    for (const auto& c : cases) {
        auto started = std::chrono::steady_clock::now();
        std::string out = page("<kelset v = 1><kelsubcall Name=f " + std::string(c.attributes) +
                               " URL=\"" + url(c.port) + "\" #v#>after");
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
        EXPECT_TRUE(contains(out, "Error Code = 19002")) << c.name << "\n" << out;
        EXPECT_TRUE(contains(out, c.present)) << c.name << "\n" << out;
        EXPECT_FALSE(contains(out, "after")) << c.name;
        // The one-second Timeout, not the minute of SocketTimeout.
        EXPECT_LT(seconds, 30) << c.name;
    }

    // An empty reply is success; a reply that cannot be read fails the call
    // without an error of its own.
    std::string out = page("<kelset v = 1><kelsubcall Name=f URL=\"" + url(empty.port()) +
                           "\" #v#><kelprint>v=#v#</kelprint>");
    EXPECT_TRUE(contains(out, "v=1")) << out;
    out = page("<kelset v = 1><kelsubcall Name=f URL=\"" + url(garbage.port()) + "\" #v#>after");
    EXPECT_FALSE(contains(out, "after")) << out;
    EXPECT_FALSE(contains(out, "Error Code = 19002")) << out;
}

// A URL with "://" names another server; unless its scheme is http or https
// (any case) the call fails before a connection is made, and neither the
// subroutine's name nor its arguments reach the port.
TEST_F(RemoteCallClientTest, AMisspeltSchemeSendsNothing) {
    ScriptedPeer peer(answering(httpReply("text/zarvrpc", "")));
    for (const char* scheme : {"https ://", "https:://", "htps://", "ftp://", " htTp ://"}) {
        std::string out = page("<kelset v = 4111><kelsubcall Name=pay URL=\"" +
                               std::string(scheme) + "127.0.0.1:" + std::to_string(peer.port()) +
                               "/lib.kls\" #v#>after");
        EXPECT_TRUE(contains(out, "Error Code = 19002")) << scheme << "\n" << out;
        EXPECT_TRUE(contains(out, "The URL must begin with http:// or https://"))
            << scheme << "\n" << out;
        EXPECT_FALSE(contains(out, "after")) << scheme;
    }
    EXPECT_EQ(peer.connections(), 0) << peer.recorded();
}

// A by-reference argument that does not exist is allowed (the other server
// may create it) and reported nowhere; an argument that cannot be sent (a
// query object) after it still fails the call with 19002, after an earlier
// error page too. No request leaves: the port is never reached.
TEST_F(RemoteCallClientTest, AnArgumentThatCannotBeSentAfterAMissingOneRaises19002) {
    setLogLevel(3);
    const struct {
        const char* name;
        const char* before;  // page text before the call
        size_t pages;        // error pages in all
    } cases[] = {
        {"first error of the page", "", 1},
        {"after an error page", "<kelprint>#nosuch0#</kelprint>", 2},
    };
    for (const auto& c : cases) {
        std::string out = page(std::string(c.before) + "<kelset ok = #QueryNew(q, \"a\")#>" +
                               "<kelsubcall Name=f URL=\"" + url(1) + "\" #nosuch# #q#>after");
        EXPECT_EQ(countOf(out, "Error Code = "), c.pages) << c.name << "\n" << out;
        EXPECT_TRUE(contains(out, "Error Code = 19002")) << c.name << "\n" << out;
        EXPECT_TRUE(contains(out, "Failed to prepare data to remote procedure call: f"))
            << c.name << "\n" << out;
        EXPECT_FALSE(contains(out, "after")) << c.name;
    }
    EXPECT_FALSE(contains(logText(), "undefined variable nosuch\n")) << logText();
}

// Under kelvarexistcheck Off an argument whose variable is missing stops the
// page quietly: the call adds no 19002 of its own.
TEST_F(RemoteCallClientTest, AQuietlyMissingValueArgumentStopsThePageWithoutAnError) {
    std::string out =
        page("<kelvarexistcheck Off><kelsubcall Name=f URL=\"" + url(1) + "\" #nosuch + 1#>after");
    EXPECT_FALSE(contains(out, "Error Code = ")) << out;
    EXPECT_FALSE(contains(out, "after")) << out;
}

}  // namespace

}  // namespace remote_call_client_e2e_test

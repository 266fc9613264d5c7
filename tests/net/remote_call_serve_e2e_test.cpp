// The serving side of remote calls through a real zarvsvr: "text/zarvrpc"
// requests for tests/net/sites/rpc/lib.kls sent with the front-end protocol
// (CONTENT_TYPE and CONTENT directly, REMOTE_ADDR chosen per case). The
// reply head and body, the errors, the asynchronous cap, and which peers
// each [Admin] RemoteCallPeers setting admits.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_paths.h"

namespace remote_call_serve_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::FeReply;
using zarvtest::FeRequest;
using zarvtest::kHtmlPageStart;
using zarvtest::ServerLauncher;

// These are the keys under which request.cgi carries the content type and the body, as rpcRequest
// uses them.
constexpr int kContentType = 20;
constexpr int kContent = 41;

std::string rpcSite() {
    return zarvtest::sourceDir() + "/tests/net/sites/rpc";
}

// Built on simpleRequest(peer), so each case picks the address the server sees; the url list is
// replaced with just SCRIPT, lib.kls by default.
FeRequest rpcRequest(const std::string& body, const std::string& peer = "127.0.0.1",
                     const std::string& script = "/lib.kls") {
    FeRequest request = zarvtest::simpleRequest(peer);
    request.cgi.push_back({kContentType, "text/zarvrpc; charset=\"utf-8\""});
    request.cgi.push_back({kContent, body});
    request.url = {{"SCRIPT", script}};
    return request;
}

// The reply split at the end of its head.
struct RpcReply {
    std::string head;
    std::string body;
    bool split = false;
};

// Splits at the first blank line, and the head keeps its closing CRLFCRLF. For H\r\n\r\nB, end is
// 1, the head is the first five bytes and the body is B. With no blank line, split stays false and
// both parts are empty.
RpcReply splitReply(const std::string& page) {
    RpcReply reply;
    size_t end = page.find("\r\n\r\n");
    if (end == std::string::npos)
        return reply;
    reply.head = page.substr(0, end + 4);
    reply.body = page.substr(end + 4);
    reply.split = true;
    return reply;
}

// Add(5, b = 7): b is the by-reference parameter.
const char kAddBody[] = "0&Add&0&1&1&1&1&5&2&2&0&b&1&1&7&";

// Used by SiteServerTest through its static configure; the site root is tests/net/sites/rpc.
struct RpcSite {
    static void configure(ServerLauncher& server) {
        zarvtest::mapSiteRoot(server, rpcSite());
        server.setConfig("Log", "LogLevel", "3");
        server.setConfig("Log", "EchoTime", "1");
        server.setConfig("Log", "EchoIP", "127.0.0.1");
        server.setConfig("Admin", "ThreadPoolNumber", "2");
    }
};

class RemoteCallServing : public zarvtest::SiteServerTest<RpcSite> {
protected:
    // The base SetUp runs first; then every test starts from the state reset.kls leaves.
    void SetUp() override {
        SiteServerTest::SetUp();
        ASSERT_EQ(fetch("/reset.kls").page(), std::string(kHtmlPageStart) + "reset");
    }
    static std::string state() {
        std::string page = fetch("/state.kls").page();
        // std::min keeps substr from throwing out_of_range when the page is shorter than the page
        // start; the prefix is dropped without checking that it is there.
        return page.substr(std::min(page.size(), sizeof kHtmlPageStart - 1));
    }
    // Requests the state until it is `want` (bounded: about ten seconds).
    static std::string pollState(const std::string& want) {
        std::string seen;
        // The last state seen is returned, so a failing comparison prints it.
        for (int attempt = 0; attempt < 500; ++attempt) {
            seen = state();
            if (seen == want)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return seen;
    }
};

TEST_F(RemoteCallServing, TheReplyCarriesTheChangedReferenceParametersOnly) {
    // Each case pairs a request body with the exact reply body expected.
    const struct {
        const char* name;
        std::string body;
        std::string replyBody;
    } cases[] = {
        // The script's arithmetic gives real numbers.
        {"b from 7 to 12", kAddBody, "2&2&0&b&1&2&12.000000&"},
        {"b unchanged", "0&Keep&0&1&1&1&1&5&2&2&0&b&1&1&7&", ""},
        {"5 to 6, the same length", "0&Add&0&1&1&1&1&1&2&2&0&b&1&2&5.000000&",
         "2&2&0&b&1&2&6.000000&"},
    };
    // Each case is a separate request; the state check after the loop sees the effect of all
    // three.
    for (const auto& c : cases) {
        FeReply reply = fetch(rpcRequest(c.body));
        EXPECT_TRUE(reply.ended) << c.name;
        RpcReply rpc = splitReply(reply.page());
        ASSERT_TRUE(rpc.split) << c.name << "\n" << reply.page();
        // rfind with position 0 tests only whether the head begins with "1".
        EXPECT_EQ(rpc.head.rfind("1", 0), 0u) << c.name << "\n" << rpc.head;
        EXPECT_TRUE(contains(rpc.head, " 200 OK \r\n")) << c.name << "\n" << rpc.head;
        EXPECT_TRUE(contains(rpc.head, "Content-Type: text/zarvrpc\r\n")) << c.name << "\n"
                                                                          << rpc.head;
        // For "b unchanged" the expected body is empty, so the length sought is 0.
        EXPECT_TRUE(
            contains(rpc.head, "Content-Length: " + std::to_string(c.replyBody.size()) + "\r\n"))
            << c.name << "\n"
            << rpc.head;
        // EchoTime is on for this peer: nothing follows the counted body.
        EXPECT_EQ(rpc.body, c.replyBody) << c.name;
        // Neither the page text of lib.kls nor the subroutine's text reaches an rpc reply.
        EXPECT_FALSE(contains(reply.page(), "PAGE TEXT OF LIB")) << c.name;
        EXPECT_FALSE(contains(reply.page(), "SUB TEXT")) << c.name;
    }
    EXPECT_EQ(state(), "ran|none|0");
}

TEST_F(RemoteCallServing, ANewProcessSeesTheReceivedValueAndTheReplyIsEmpty) {
    // The stored value shows up only once the subroutine has run, so the state is polled rather
    // than read once.
    FeReply reply = fetch(rpcRequest("0&Store&1&2&1&0&b&1&3&seven&"));
    RpcReply rpc = splitReply(reply.page());
    ASSERT_TRUE(rpc.split) << reply.page();
    EXPECT_TRUE(contains(rpc.head, "Content-Length: 0\r\n")) << rpc.head;
    EXPECT_EQ(rpc.body, "");
    EXPECT_EQ(pollState("none|seven|0"), "none|seven|0");
}

TEST_F(RemoteCallServing, ErrorsComeAsPagesAndLogLines) {
    const struct {
        const char* name;
        std::string body;
        const char* code;
        const char* text;  // in the page, or null
    } cases[] = {
        {"unknown name", "0&Nothing&0&", "19000",
         "Error: Can not find Subroutine &quot;Nothing&quot;!"},
        {"a line break in the name", "0&No\r\nInfo: forged&0&", "19000", nullptr},
        {"one argument too many", "0&Keep&0&1&1&1&1&5&2&2&0&b&1&1&7&1&3&1&1&1&", "19001", nullptr},
        {"by-value parameter without value", "0&Keep&0&1&1&0&2&2&0&b&1&1&7&", "12080", nullptr},
        {"malformed body", "0&Add&0&1&1&1&1&5", "19002",
         "Failed to unpack the data from remote procedure call"},
        {"index out of range", "0&Add&0&1&1025&0&", "19002",
         "Failed to unpack the data from remote procedure call"},
    };
    for (const auto& c : cases) {
        FeReply reply = fetch(rpcRequest(c.body));
        std::string page = reply.page();
        // Each failure comes back as an ordinary error page with its code, never with the rpc
        // content type.
        EXPECT_TRUE(contains(page, std::string("Error Code = ") + c.code)) << c.name << "\n"
                                                                           << page;
        if (c.text != nullptr) {
            // The page shows the name HTML-escaped (&quot;), while the log below has plain quotes.
            EXPECT_TRUE(contains(page, c.text)) << c.name << "\n" << page;
        }
        EXPECT_FALSE(contains(page, "text/zarvrpc")) << c.name << "\n" << page;
        EXPECT_FALSE(contains(page, "PAGE TEXT OF LIB")) << c.name;
        EXPECT_TRUE(reply.ended) << c.name;
    }
    // The log is read once after all cases, and it checks lines written by several of them.
    std::string log = server_->log();
    EXPECT_TRUE(contains(log, "Error: Can not find Subroutine \"Nothing\"!")) << log;
    // A name from outside cannot start a log line of its own.
    EXPECT_TRUE(contains(log, "Error: Can not find Subroutine \"No\\r\\nInfo: forged\"!")) << log;
    EXPECT_FALSE(contains(log, "\nInfo: forged")) << log;
    EXPECT_TRUE(
        contains(log, "Error: The parameters used to call \"Keep\" do not match the definition!"))
        << log;
    // No failing call left a change in the state.
    EXPECT_EQ(state(), "none|none|0");
}

TEST_F(RemoteCallServing, AThirdAsynchronousCallWhileTwoRunIsRefused) {
    for (int i = 0; i < 2; ++i) {
        // Each Hold call is answered at once with an empty body while the subroutine stays held.
        RpcReply rpc = splitReply(fetch(rpcRequest("0&Hold&1&")).page());
        EXPECT_TRUE(contains(rpc.head, "Content-Length: 0\r\n")) << i << "\n" << rpc.head;
    }
    // The third field counts held calls; waiting for 2 ensures both are running before the third
    // is sent.
    ASSERT_EQ(pollState("none|none|2"), "none|none|2");
    FeReply refused = fetch(rpcRequest("0&Hold&1&"));
    // The refusal is an error page with code 12080 plus a warning in the log.
    EXPECT_TRUE(contains(refused.page(), "Error Code = 12080")) << refused.page();
    EXPECT_TRUE(contains(server_->log(), "Warning: asynchronous remote call refused"))
        << server_->log();

    // release.kls lets the held subroutines end; their count goes back to 0.
    EXPECT_EQ(fetch("/release.kls").page(), std::string(kHtmlPageStart) + "released");
    ASSERT_EQ(pollState("none|none|0"), "none|none|0");
    // The places are free again once the held calls have ended: a held
    // call gives its place back just after its count above went down, so
    // a call may still be refused for a moment (bounded: about ten seconds).
    RpcReply again;
    for (int attempt = 0; attempt < 500; ++attempt) {
        again = splitReply(fetch(rpcRequest("0&Hold&1&")).page());
        if (!contains(again.head + again.body, "Error Code = 12080"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After the loop, again holds the first accepted reply, or the last refusal if none was
    // accepted within the bound.
    EXPECT_TRUE(contains(again.head, "Content-Length: 0\r\n")) << again.head;
}

// ---------------------------------------------------------------- peers

TEST(RemoteCallPeersServed, EachSettingAdmitsItsPeers) {
    const struct {
        const char* setting;  // null: the key is absent
        const char* peer;
        bool served;
    } cases[] = {
        {nullptr, "10.1.2.3", false},     {nullptr, "127.0.0.1", true},
        {"10.0.0.0/8", "10.1.2.3", true}, {"*", "10.1.2.3", true},
        {"127.0.0.1", "10.1.2.3", false},
    };
    for (const auto& c : cases) {
        // Names the case in messages, with "(absent)" standing for no setting.
        const std::string name = std::string(c.setting ? c.setting : "(absent)") + " " + c.peer;
        // Each case starts its own server, so one case's RemoteCallPeers setting cannot carry into
        // the next.
        ServerLauncher server;
        zarvtest::mapSiteRoot(server, rpcSite());
        server.setConfig("Log", "LogLevel", "3");
        if (c.setting != nullptr)
            server.setConfig("Admin", "RemoteCallPeers", c.setting);
        std::string why;
        ASSERT_TRUE(server.start(&why)) << name << ": " << why;
        ASSERT_EQ(zarvtest::fetchOnce(zarvtest::scriptRequest("/reset.kls")).page(),
                  std::string(kHtmlPageStart) + "reset");

        // Without a fixture, requests go through fetchOnce; c.peer is the address the server sees.
        std::string page = zarvtest::fetchOnce(rpcRequest(kAddBody, c.peer)).page();
        std::string state = zarvtest::fetchOnce(zarvtest::scriptRequest("/state.kls")).page();
        std::string log = server.log();
        const std::string refusal = std::string("Warning: remote call from ") + c.peer + " refused";
        if (c.served) {
            // When served, the reply ends its head and carries b changed to 12, and the subroutine
            // ran.
            EXPECT_TRUE(contains(page, "\r\n\r\n2&2&0&b&1&2&12.000000&")) << name << "\n" << page;
            EXPECT_TRUE(contains(state, "ran|")) << name << "\n" << state;
            EXPECT_FALSE(contains(log, refusal)) << name;
        } else {
            // When refused, the peer gets an error page and the log gets a warning line naming it.
            EXPECT_TRUE(contains(page, "Error Code = 12080")) << name << "\n" << page;
            // The subroutine never ran.
            EXPECT_TRUE(contains(state, "none|")) << name << "\n" << state;
            EXPECT_TRUE(contains(log, refusal)) << name << "\n" << log;
        }
        // The warning about serving every peer must appear exactly when the setting is "*".
        const bool warned = contains(log, "remote calls are served to every peer");
        EXPECT_EQ(warned, c.setting != nullptr && std::string(c.setting) == "*") << name;
    }
}

}  // namespace

}  // namespace remote_call_serve_e2e_test

// The Apache module in the test host against the recording fake server on
// the front-end socket: the request's packets byte for byte, and how the
// reply's header block reaches the web server's tables or the client.

#include <glob.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/apache/apache_host_kit.h"
#include "tests/support/fake_fe_peers.h"

namespace module_fake_server_e2e_test {

namespace {

using zarvtest::ApacheModuleHost;
using zarvtest::FakeRecordingServer;
using zarvtest::headerValue;
using Packets = std::vector<std::string>;

// Every test starts from this ini. Its password is the one moduleRequest expects as the second
// packet, and TmpExtension makes the module claim the .kls pages the tests request.
const char kIni[] = "unixsocket=1\nzarvserverpassword=s3cret\nTmpExtension=kls\n";

// The module's CGI variable packets: what the host sets for every request,
// then the given values; ids 3, 35 and 40 are numbers.
Packets modulePackets(std::map<long, std::string> values, bool wap = false) {
    // Values sent for every request unless a test overrides them. An entry in `values` replaces
    // the base entry with the same id. An id missing from both is sent with an empty value,
    // because base[id] inserts an empty string.
    std::map<long, std::string> base = {{1, aphost::kServerSoftware},
                                        {2, "localhost"},
                                        {3, "80"},
                                        {4, "HTTP/1.0"},
                                        {15, "127.0.0.1"},
                                        {20, ""},
                                        {29, "Zarvel 5.0"},
                                        {33, "0"},
                                        {35, "1"},
                                        {40, "0"}};
    for (const auto& v : values)
        base[v.first] = v.second;
    Packets out;
    // Each packet is "id;value", e.g. id 3 with its base value gives "3;80".
    auto add = [&](long id) { out.push_back(std::to_string(id) + ";" + base[id]); };
    // Ids 1 through 35 are always sent, in ascending order, so every stream has these 35 packets
    // before the optional ones.
    for (long id = 1; id <= 35; ++id)
        add(id);
    // Base holds no 36, so this packet appears only when the caller supplies a value for it.
    if (base.count(36))
        add(36);
    // 40 and 41 always follow; 41 has no base value, so it goes out as "41;".
    add(40);
    add(41);
    // With wap, ids -70 down to -80 follow, eleven packets in descending order. In the WAP test
    // only -79 has a value; the others are empty.
    if (wap)
        for (long id = -70; id >= -80; --id)
            add(id);
    return out;
}

// The whole stream of one request: the password pair and the version packet, then the CGI packets
// framed by __BeginCGI and __EndCGI, then the tail exactly as each test spells it.
Packets moduleRequest(const Packets& ids, const Packets& tail) {
    Packets out = {"__PWD", "s3cret", "__VERSION:34,2", "__BeginCGI"};
    out.insert(out.end(), ids.begin(), ids.end());
    out.push_back("__EndCGI");
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Counts the paths matching /tmp/upload*. When glob fails or matches nothing, the count is 0.
// Tests compare the count before and after a request to show that no upload file was left behind.
size_t uploadFileCount() {
    glob_t g;
    size_t n = glob("/tmp/upload*", 0, nullptr, &g) == 0 ? g.gl_pathc : 0;
    globfree(&g);
    return n;
}

// Each test gets a freshly loaded module and a recording fake server. SetUp stops the test if
// either is unusable, then configures the module with kIni.
class ApacheModuleFakeServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_.loaded()) << host_.why();
        ASSERT_TRUE(server_.listening());
        host_.configure(kIni);
    }

    // Runs the request and returns the one request the server read.
    Packets runOnce(const aphost::Request& request, aphost::Response* response = nullptr) {
        // The server must hold exactly one request in total, so runOnce suits only the first
        // request of a test. It waits for that request to be recorded before reading the list.
        aphost::Response r = host_.run(request);
        EXPECT_EQ(OK, r.handlerResult);
        if (response)
            *response = r;
        EXPECT_TRUE(server_.waitForRequests(1));
        auto requests = server_.requests();
        EXPECT_EQ(1u, requests.size());
        // Returning an empty stream when the list is empty keeps back() from being called on no
        // element.
        return requests.empty() ? Packets() : requests.back();
    }

    ApacheModuleHost host_;
    FakeRecordingServer server_;
};

TEST_F(ApacheModuleFakeServer, AGetIsSentPacketForPacketWithTheModulesOwnVariables) {
    aphost::Request request = zarvtest::hostRequest("/site/page.kls?a=1");
    request.headers = {{"Host", "example.test"}, {"Accept-Language", "en"}, {"Cookie", "k=v"}};
    aphost::Response response;
    Packets got = runOnce(request, &response);
    // No HTTP_ACCEPT_LANGUAGE (42), NUMBER_OF_PROCESSORS 1 when absent, the
    // URI as SCRIPT_NAME.
    Packets ids = modulePackets({{11, "Script=/site/page.kls&a=1"},
                                 {26, "/site/page.kls"},
                                 {32, "example.test"},
                                 {7, "GET"}});
    // Counts, each followed by that many name/value pairs: Script and a=1 from the URI, then zero
    // entries, then the one cookie k=v, then two more zero counts.
    Packets tail = {"2", "Script", "/site/page.kls", "a", "1", "0", "1", "k", "v", "0", "0"};
    EXPECT_EQ(moduleRequest(ids, tail), got);
    EXPECT_EQ(200, response.status);
    EXPECT_EQ("<p>fake page</p>", response.body);
    EXPECT_EQ((std::vector<std::string>{"start send zarvel call trace", "kill"}),
              response.timeouts);
}

TEST_F(ApacheModuleFakeServer, WapVariablesGoUnderNegativeIdsOnlyWhenEnabled) {
    for (bool wap : {false, true}) {
        // configure rewrites the ini and initialises again each round. The first round still puts
        // -79 into the expected values, but the packet is left out because modulePackets adds
        // negative ids only with wap. This shows the X-Up-Subno value goes nowhere when WAP is
        // off.
        host_.configure(std::string(kIni) + (wap ? "EnableWapCGIHeaders=1\n" : ""));
        aphost::Request request = zarvtest::hostRequest("/p.kls");
        request.headers = {{"X-Up-Subno", "42"}};
        host_.run(request);
        // The fixture's server keeps its requests across rounds, so it holds one after the first
        // round and two after the second; back() is the newest.
        ASSERT_TRUE(server_.waitForRequests(wap ? 2 : 1));
        Packets ids =
            modulePackets({{7, "GET"}, {11, "Script=/p.kls"}, {26, "/p.kls"}, {-79, "42"}}, wap);
        EXPECT_EQ(moduleRequest(ids, {"1", "Script", "/p.kls", "0", "0", "0", "0"}),
                  server_.requests().back())
            << (wap ? "enabled" : "disabled");
    }
}

TEST_F(ApacheModuleFakeServer, TheSpecialUriForwardsTheLogoQueryAsItIs) {
    for (const char* query : {"logo", "LoGo", "about"}) {
        aphost::Response response = host_.get(std::string("/zarvel.exe?") + query);
        EXPECT_EQ(OK, response.handlerResult) << query;
    }
    ASSERT_TRUE(server_.waitForRequests(3));
    auto requests = server_.requests();
    const char* expected[] = {"logo", "LoGo", "about"};
    for (size_t i = 0; i < 3; ++i) {
        Packets ids = modulePackets({{7, "GET"}, {11, expected[i]}, {26, "/zarvel.exe"}});
        // The query is passed on unchanged, case included. It becomes the value of id 11 and the
        // name of a single tail entry with an empty value.
        EXPECT_EQ(moduleRequest(ids, {"1", expected[i], "", "0", "0", "0", "0"}), requests[i]);
    }
}

TEST_F(ApacheModuleFakeServer, AUrlEncodedBodyIsReadAsExactlyItsLength) {
    // The client sends more than it announced: what follows the announced
    // length is not the request's.
    aphost::Request request = zarvtest::postRequest("/p.kls", "application/x-www-form-urlencoded",
                                                    "f=1&g=two+words&zvsessionid=S2");
    // This header list replaces postRequest's Content-Length of 30 with 15. That covers
    // "f=1&g=two+words" exactly, so "&zvsessionid=S2" never reaches the server.
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                       {"Content-Length", "15"}};
    Packets got = runOnce(request);
    Packets ids = modulePackets({{7, "POST"},
                                 {11, "Script=/p.kls"},
                                 {20, "application/x-www-form-urlencoded"},
                                 {26, "/p.kls"},
                                 {40, "15"}});
    // The '+' arrives decoded as a space. The form's two pairs follow the one Script entry.
    Packets tail = {"1", "Script", "/p.kls", "2", "f", "1", "g", "two words", "0", "0", "0"};
    EXPECT_EQ(moduleRequest(ids, tail), got);
}

TEST_F(ApacheModuleFakeServer, TheHeaderBlockReachesTheTablesOrTheClient) {
    const std::string page =
        "<head><title>Object moved</title></head>\r\n"
        "<body><h1>Object Moved</h1>This object may be found\r\n";
    // The head written for a parsed reply: an HTTP/1.0 status line and the host's Server header,
    // ahead of the parsed headers.
    const std::string head =
        "HTTP/1.0 200 OK\r\nServer: " + std::string(aphost::kServerSoftware) + "\r\n";
    struct Row {
        const char* what;
        Packets reply;  // the data packets, each after a "__Body"
        int status;
        std::string statusLine;
        std::string contentType;
        aphost::Headers errHeaders;
        std::string output;  // everything the client received
    };
    // The first character of the first data packet chooses the path. With '0' the block is parsed
    // into status, status line, content type and errHeadersOut, and other headers such as X-A or a
    // repeated Set-Cookie land in that table in order. With '1' none of these fields is filled,
    // and the Status line reaches the client as an HTTP/1.0 status line. A Location header gives a
    // 302 page and drops the rest, including later packets. A first packet without an empty line
    // is dropped, and only later data is sent.
    const std::vector<Row> rows = {
        {"parsed status",
         {"0Status: 200 OK\r\nContent-Type: text/plain\r\nX-A: 1\r\n\r\nbody"},
         200,
         "200 OK",
         "text/plain",
         {{"X-A", "1"}},
         head + "Content-Type: text/plain\r\nX-A: 1\r\n\r\nbody"},
        {"raw status",
         {"1Status: 200 OK\r\nContent-Type: text/plain\r\nX-A: 1\r\n\r\nbody"},
         200,
         "",
         "",
         {},
         "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nX-A: 1\r\n\r\nbody"},
        {"redirection",
         {"0Location: /x\r\n\r\nignored", "later"},
         200,
         "",
         "",
         {},
         "HTTP/1.0 302 Object Moved\r\nLocation: /x\r\nServer: " +
             std::string(aphost::kServerSoftware) + "\r\nContent-Type: text/html\r\n\r\n" + page +
             "<a HREF=\"/x\">here</a>.</body>\r\n"},
        {"protocol word in the status",
         {"0Status: HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\nnone"},
         404,
         "404 Not Found",
         "text/html",
         {},
         "HTTP/1.0 404 Not Found\r\nServer: " + std::string(aphost::kServerSoftware) +
             "\r\nContent-Type: text/html\r\n\r\nnone"},
        {"two cookies",
         {"0Content-Type: text/html\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\nok"},
         200,
         "200 OK",
         "text/html",
         {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}},
         head + "Content-Type: text/html\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\nok"},
        {"no empty line in the first packet",
         {"0Content-Type: text/html\r\n", "later"},
         200,
         "",
         "",
         {},
         "later"},
        {"a target that would end the attribute",
         {"0Location: /x\"><script>&\r\n\r\n"},
         200,
         "",
         "",
         {},
         "HTTP/1.0 302 Object Moved\r\nLocation: /x\"><script>&\r\nServer: " +
             std::string(aphost::kServerSoftware) + "\r\nContent-Type: text/html\r\n\r\n" + page +
             "<a HREF=\"/x&quot;&gt;&lt;script&gt;&amp;\">here</a>.</body>\r\n"},
    };
    // Every data packet is framed by a __Body marker and the reply is closed by __EndReply.
    // setReply replaces the server's answer before each row's request.
    for (const Row& row : rows) {
        Packets reply;
        for (const std::string& data : row.reply) {
            reply.push_back("__Body");
            reply.push_back(data);
        }
        reply.push_back("__EndReply");
        server_.setReply(reply);
        aphost::Response response = host_.get("/p.kls");
        EXPECT_EQ(OK, response.handlerResult) << row.what;
        EXPECT_EQ(row.status, response.status) << row.what;
        EXPECT_EQ(row.statusLine, response.statusLine) << row.what;
        EXPECT_EQ(row.contentType, response.contentType) << row.what;
        EXPECT_EQ(row.errHeaders, response.errHeadersOut) << row.what;
        // In the last row the Location header goes out raw, while the link's attribute has & " < >
        // escaped.
        EXPECT_EQ(row.output, response.output) << row.what;
    }
}

TEST_F(ApacheModuleFakeServer, WithoutAServerTheCommunicationErrorPageIsSent) {
    // No server on the socket: the communication error page, status 200.
    unlink("/tmp/zarvclient.sock");
    aphost::Response response = host_.get("/p.kls");
    EXPECT_EQ(OK, response.handlerResult);
    EXPECT_EQ("200 OK", response.statusLine);
    EXPECT_EQ("text/html", response.contentType);
    EXPECT_NE(std::string::npos, response.body.find("Error Code = 10010 : Communication Error."))
        << response.body;
    EXPECT_NE(std::string::npos,
              response.body.find("<a href=\"mailto:webmaster@localhost\">site administrator</a>"));
    EXPECT_EQ((std::vector<std::string>{"start send zarvel call trace", "kill"}),
              response.timeouts);
}

TEST_F(ApacheModuleFakeServer, AMultipartBodyWithoutBoundaryIsRefusedWithNoContent) {
    size_t before = uploadFileCount();
    // The Content-Type has no boundary parameter, so the module refuses with 204 before
    // connecting: no connection, no output and no new upload file.
    aphost::Response response = host_.run(zarvtest::postRequest(
        "/p.kls", "multipart/form-data", "--b\r\nContent-Disposition: form-data\r\n"));
    EXPECT_EQ(HTTP_NO_CONTENT, response.handlerResult);
    EXPECT_EQ("", response.output);
    EXPECT_EQ(0, server_.connections());
    EXPECT_EQ(before, uploadFileCount());
}

TEST_F(ApacheModuleFakeServer, ABodyOverMaxRequestBodyGets413UnreadAndOneAtItIsSent) {
    const std::string body =
        "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\n" +
        std::string(2000, 'z') + "\r\n--b--\r\n";
    struct Case {
        const char* what;
        std::string iniLine;
        std::string contentLength;
        bool sent;
    };
    // At the limit the body is sent, and with a limit one byte lower it is refused. Without a
    // MaxRequestBody line the 32 MB default applies: 33554433 is 32 × 1048576 + 1, so that
    // announced length is over it even though the real body is far shorter.
    const Case cases[] = {
        {"at the limit", "MaxRequestBody=" + std::to_string(body.size()) + "\n",
         std::to_string(body.size()), true},
        {"one byte over", "MaxRequestBody=" + std::to_string(body.size() - 1) + "\n",
         std::to_string(body.size()), false},
        {"over the default of 32 MB", "", "33554433", false},
    };
    for (const Case& c : cases) {
        host_.configure(std::string(kIni) + c.iniLine);
        aphost::Request request =
            zarvtest::postRequest("/p.kls", "multipart/form-data; boundary=b", body);
        // Content-Length comes from the case, not the body, so the limit is checked against the
        // announced length.
        request.headers = {{"Content-Type", "multipart/form-data; boundary=b"},
                           {"Content-Length", c.contentLength}};
        // The counts are taken per case, because the server and the upload folder keep what
        // earlier cases left.
        size_t requestsBefore = server_.requests().size();
        size_t filesBefore = uploadFileCount();
        aphost::Response response = host_.run(request);
        EXPECT_EQ(filesBefore, uploadFileCount()) << c.what;
        if (c.sent) {
            EXPECT_EQ(OK, response.handlerResult) << c.what;
            EXPECT_TRUE(server_.waitForRequests(requestsBefore + 1)) << c.what;
            continue;
        }
        // The web server answers 413 with its own page; nothing was read.
        EXPECT_EQ(HTTP_REQUEST_ENTITY_TOO_LARGE, response.handlerResult) << c.what;
        EXPECT_EQ("", response.output) << c.what;
        EXPECT_EQ(requestsBefore, server_.requests().size()) << c.what;
        // A refused body still leaves both timeout notes in the response, start and kill.
        EXPECT_EQ((std::vector<std::string>{"start send zarvel call trace", "kill"}),
                  response.timeouts)
            << c.what;
    }
    // Only the at-the-limit case connected, so all three cases together show one connection.
    EXPECT_EQ(1, server_.connections());
}

TEST(ApacheModulePeerCheck, ThePasswordGoesOnlyToRootOrTheAccountTheIniNames) {
    ASSERT_EQ(0u, geteuid()) << "the test needs root to act as other accounts";
    constexpr uid_t kNobody = 65534;
    // The listener runs as kNobody and owns the socket file. With no zarvserveruid the owner check
    // trusts it. A named uid must equal the peer's exactly, and a name such as "nobody" is not
    // taken for a uid.
    const struct {
        const char* what;
        const char* ini;
        bool trusted;
    } cases[] = {
        {"peer owns the socket file", "", true},
        {"another account is named", "zarvserveruid=65533\n", false},
        {"the peer's account is named", "zarvserveruid=65534\n", true},
        {"a value that is no uid", "zarvserveruid=nobody\n", false},
    };
    ApacheModuleHost host;
    ASSERT_TRUE(host.loaded()) << host.why();
    for (const auto& c : cases) {
        // A fresh listener per case takes over the module's socket path. When the peer is not
        // trusted, the module sends it nothing at all, not even the password packet, and answers
        // with the communication error page.
        zarvtest::ForeignListener peer(zarvtest::ForeignListener::kServer, "/tmp/zarvclient.sock",
                                       kNobody, kNobody);
        ASSERT_TRUE(peer.ready()) << c.what;
        host.configure(std::string(kIni) + c.ini);
        aphost::Response response = host.get("/p.kls");
        std::string received = peer.received();
        if (c.trusted) {
            // The listener joins the packets it receives with '|', so the password pair is all it
            // sees before the request stops.
            EXPECT_EQ("__PWD|s3cret|", received) << c.what;
        } else {
            EXPECT_EQ("", received) << c.what;
            EXPECT_NE(std::string::npos, response.body.find("Error Code = 10010")) << c.what;
        }
    }
}

TEST(ApacheModuleReconnects, AServerThatClosesEveryConnectionSeesAtMostFour) {
    // kCloseAtOnce closes every accepted connection. The module retries a bounded number of times,
    // one to four connections, then serves the error page.
    FakeRecordingServer server(FakeRecordingServer::kCloseAtOnce);
    ASSERT_TRUE(server.listening());
    ApacheModuleHost host;
    ASSERT_TRUE(host.loaded()) << host.why();
    host.configure(kIni);
    aphost::Response response = host.get("/p.kls");
    EXPECT_NE(std::string::npos, response.body.find("Error Code = 10010")) << response.body;
    EXPECT_LE(server.connections(), 4);
    EXPECT_GE(server.connections(), 1);
}

}  // namespace

}  // namespace module_fake_server_e2e_test

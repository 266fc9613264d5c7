// zarvel run directly (environment, standard input, "zarvel.conf" beside
// it) against the recording fake server on the front-end socket: the
// request's packets byte for byte, and what it writes of the reply.

#include <glob.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/fake_fe_peers.h"
#include "tests/support/zarvel_run.h"

namespace zarvel_direct_e2e_test {

namespace {

using zarvtest::FakeRecordingServer;
using zarvtest::ZarvelResult;
using zarvtest::ZarvelRun;
using Packets = std::vector<std::string>;

// The CGI variable packets in the order zarvel sends them; ids 3, 35 and 40
// are numbers and default to "0".
Packets idPackets(std::map<int, std::string> values, bool https = false, bool wap = false) {
    // emplace keeps any value the caller gave and adds "0" only where these numeric ids are
    // missing.
    for (int id : {3, 35, 40})
        values.emplace(id, "0");
    Packets out;
    // values[id] inserts an empty string for an id that was not given, so an unset variable still
    // goes as a packet such as "5;".
    auto add = [&](int id) { out.push_back(std::to_string(id) + ";" + values[id]); };
    // Ids 1 to 35 are always sent and 36 only when given. Ids 40 to 42 are always sent. Ids 50 to
    // 63 are sent for HTTPS and 70 to 80 for WAP.
    for (int id = 1; id <= 35; ++id)
        add(id);
    if (values.count(36))
        add(36);
    for (int id : {40, 41, 42})
        add(id);
    if (https)
        for (int id = 50; id <= 63; ++id)
            add(id);
    if (wap)
        for (int id = 70; id <= 80; ++id)
            add(id);
    return out;
}

Packets request(const Packets& ids, const Packets& tail, const char* greeting = "__PWD",
                const char* password = "") {
    // Greeting, password, protocol version and __BeginCGI, then the variable packets, __EndCGI,
    // and the list tail.
    Packets out = {greeting, password, "__VERSION:35,2", "__BeginCGI"};
    out.insert(out.end(), ids.begin(), ids.end());
    out.push_back("__EndCGI");
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// The tail holds five slots: counts of query pairs, form pairs and cookies, then the upload count
// and the raw-body-file flag. Each slot is "0" when there is nothing of its kind.
const Packets kNoLists = {"0", "0", "0", "0", "0"};

class ZarvelDirectTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.listening()); }

    // Runs zarvel and returns the one request the server read.
    Packets runOnce(const ZarvelRun& run, ZarvelResult* result = nullptr) {
        ZarvelResult r = zarvtest::runZarvel(run);
        EXPECT_EQ(0, r.exitCode);
        if (result)
            *result = r;
        auto requests = server_.requests();
        // The fixture makes a fresh server for each test, so one run must leave exactly one
        // request. A missing request gives an empty list, so the comparison fails instead of
        // crashing.
        EXPECT_EQ(1u, requests.size());
        return requests.empty() ? Packets() : requests.back();
    }

    static ZarvelRun getRun() {
        ZarvelRun run;
        run.env = {{"REQUEST_METHOD", "GET"},        {"SERVER_PORT", "8080"},
                   {"REMOTE_ADDR", "10.0.0.1"},      {"SCRIPT_NAME", "/cgi-bin/zarvel"},
                   {"GATEWAY_INTERFACE", "CGI/1.1"}, {"HTTP_ACCEPT_LANGUAGE", "en"}};
        return run;
    }
    static std::map<int, std::string> getIds() {
        // The ids of the variables getRun sets: 3 SERVER_PORT, 7 REQUEST_METHOD, 15 REMOTE_ADDR,
        // 26 SCRIPT_NAME, 29 GATEWAY_INTERFACE, 42 HTTP_ACCEPT_LANGUAGE.
        return {{3, "8080"},     {7, "GET"}, {15, "10.0.0.1"}, {26, "/cgi-bin/zarvel"},
                {29, "CGI/1.1"}, {42, "en"}};
    }

    FakeRecordingServer server_;
};

TEST_F(ZarvelDirectTest, AGetWithoutQueryIsSentPacketForPacket) {
    ZarvelRun run = getRun();
    run.conf = "unixsocket=1\nzarvserverpassword=s3cret\n";
    ZarvelResult result;
    Packets got = runOnce(run, &result);
    // The configured password is the second packet; getRun sets no password, so elsewhere it is
    // empty.
    EXPECT_EQ(request(idPackets(getIds()), kNoLists, "__PWD", "s3cret"), got);
    EXPECT_EQ("Content-Type: text/html\r\n\r\n<p>fake page</p>", result.output);
}

TEST_F(ZarvelDirectTest, SecureAndWapVariablesOnlyWhenAskedFor) {
    struct Case {
        const char* what;
        const char* https;  // null: not set
        bool wap;
    };
    // An HTTPS variable that is set but empty sends none of ids 50 to 63. "on" sends all of them,
    // with 50 as "on" and 63 as the certificate subject. The WAP setting sends 70 to 80, with 79
    // from HTTP_X_UP_SUBNO.
    const Case cases[] = {
        {"HTTPS empty", "", false},
        {"HTTPS on", "on", false},
        {"WAP headers on", nullptr, true},
    };
    for (const Case& c : cases) {
        ZarvelRun run = getRun();
        std::map<int, std::string> ids = getIds();
        if (c.https) {
            run.env["HTTPS"] = c.https;
            run.env["CERT_SUBJECT"] = "CN=x";
            ids[50] = c.https;
            ids[63] = "CN=x";
        }
        if (c.wap) {
            run.conf += "enablewapcgiheaders=1\n";
            run.env["HTTP_X_UP_SUBNO"] = "42";
            ids[79] = "42";
        }
        ZarvelResult result = zarvtest::runZarvel(run);
        EXPECT_EQ(0, result.exitCode);
        // Requests pile up across cases, so back() is the run just made.
        auto requests = server_.requests();
        ASSERT_FALSE(requests.empty());
        bool https = c.https && *c.https;
        EXPECT_EQ(request(idPackets(ids, https, c.wap), kNoLists), requests.back()) << c.what;
    }
}

TEST_F(ZarvelDirectTest, TheGreetingFollowsTheProgramName) {
    const std::pair<const char*, const char*> cases[] = {
        {"/cgi-bin/nph-zarvel", "__pWD"}, {"/cgi-bin/zarvel", "__PWD"}, {"NPH-zarvel", "__PWD"}};
    for (const auto& c : cases) {
        ZarvelRun run = getRun();
        run.programName = c.first;
        zarvtest::runZarvel(run);
        auto requests = server_.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(c.second, requests.back().at(0)) << c.first;
    }
}

TEST_F(ZarvelDirectTest, ASingleArgumentBecomesTheQueryWhenNoneIsSet) {
    ZarvelRun run = getRun();
    run.args = {"/about"};
    std::map<int, std::string> ids = getIds();
    ids[11] = "about";
    // With no QUERY_STRING, the argument loses its leading '/' and becomes id 11. It also becomes
    // one query pair, named "about", with an empty value.
    EXPECT_EQ(request(idPackets(ids), {"1", "about", "", "0", "0", "0", "0"}), runOnce(run));

    ZarvelRun withQuery = getRun();
    withQuery.args = {"/about"};
    withQuery.env["QUERY_STRING"] = "x=1";
    zarvtest::runZarvel(withQuery);
    // A set QUERY_STRING wins over the argument.
    ids[11] = "x=1";
    EXPECT_EQ(request(idPackets(ids), {"1", "x", "1", "0", "0", "0", "0"}),
              server_.requests().back());
}

TEST_F(ZarvelDirectTest, QueryFormAndCookieListsAndTheSessionId) {
    ZarvelRun run = getRun();
    std::string body = "f=1&g=two+words&zvsessionid=S2";
    run.env["REQUEST_METHOD"] = "POST";
    run.env["QUERY_STRING"] = "q=%41&zvsessionid=S1";
    run.env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
    run.env["CONTENT_LENGTH"] = std::to_string(body.size());
    run.env["HTTP_COOKIE"] = "k=v; c=%41";
    run.input = body;
    std::map<int, std::string> ids = getIds();
    ids[7] = "POST";
    ids[11] = run.env["QUERY_STRING"];
    ids[20] = "application/x-www-form-urlencoded";
    ids[40] = std::to_string(body.size());
    // Query values are percent-decoded (%41 becomes A). Form values also turn '+' into a space.
    // Cookies split at "; ". zvsessionid stays an ordinary pair in both the query list and the
    // form list.
    Packets tail = {"2",           "q",  "A", "zvsessionid", "S1", "3", "f", "1", "g", "two words",
                    "zvsessionid", "S2", "2", "k",           "v",  "c", "A", "0", "0"};
    EXPECT_EQ(request(idPackets(ids), tail), runOnce(run));
}

std::string multipartOneFile(const std::string& content) {
    return "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big.bin\"\r\n\r\n" +
           content + "\r\n--b--\r\n";
}

TEST_F(ZarvelDirectTest, UploadsGoAsFlaggedChunksOfAtMost1024Bytes) {
    struct Case {
        size_t size;
        Packets chunks;
    };
    const Case cases[] = {
        {1024, {"\x01" + std::string(1024, 'z'), std::string(1, '\0')}},
        {1025, {"\x01" + std::string(1024, 'z'), "\x01z", std::string(1, '\0')}},
        {0, {std::string(1, '\0')}},
    };
    for (const Case& c : cases) {
        ZarvelRun run = getRun();
        std::string body = multipartOneFile(std::string(c.size, 'z'));
        run.env["REQUEST_METHOD"] = "POST";
        run.env["CONTENT_TYPE"] = "multipart/form-data; boundary=b";
        run.env["CONTENT_LENGTH"] = std::to_string(body.size());
        run.input = body;
        zarvtest::runZarvel(run);
        auto requests = server_.requests();
        ASSERT_FALSE(requests.empty());
        const Packets& got = requests.back();
        // Three empty counts, one upload named "f" with its file name, its chunks, and the final
        // "0" for no raw-body file.
        Packets expectedTail = {"0", "0", "0", "1", "f", "big.bin"};
        expectedTail.insert(expectedTail.end(), c.chunks.begin(), c.chunks.end());
        expectedTail.push_back("0");
        ASSERT_GE(got.size(), expectedTail.size());
        EXPECT_EQ(expectedTail,
                  Packets(got.end() - static_cast<long>(expectedTail.size()), got.end()))
            << c.size << " bytes";
    }
}

size_t uploadFileCount() {
    glob_t g;
    // A failed glob counts as no files.
    size_t n = glob("/tmp/upload*", 0, nullptr, &g) == 0 ? g.gl_pathc : 0;
    globfree(&g);
    return n;
}

TEST_F(ZarvelDirectTest, ABodyOverMaxRequestBodyIsRefusedUnreadAndOneAtItIsSent) {
    const std::string body = multipartOneFile(std::string(2000, 'z'));
    struct Case {
        const char* what;
        std::string confLine;
        std::string contentLength;
        bool sent;
    };
    // 33554433 is one byte over 32 MB (33554432). A refusal is decided from CONTENT_LENGTH alone,
    // and a limit of 0 falls back to that default.
    const Case cases[] = {
        {"at the limit", "MaxRequestBody=" + std::to_string(body.size()) + "\n",
         std::to_string(body.size()), true},
        {"one byte over", "MaxRequestBody=" + std::to_string(body.size() - 1) + "\n",
         std::to_string(body.size()), false},
        // Without the key the limit is 32 MB; the length alone is judged.
        {"over the default", "", "33554433", false},
        {"a limit of 0 keeps the default", "MaxRequestBody=0\n", "33554433", false},
    };
    for (const Case& c : cases) {
        ZarvelRun run = getRun();
        run.conf = "unixsocket=1\n" + c.confLine;
        run.env["REQUEST_METHOD"] = "POST";
        run.env["CONTENT_TYPE"] = "multipart/form-data; boundary=b";
        run.env["CONTENT_LENGTH"] = c.contentLength;
        run.input = body;
        size_t requestsBefore = server_.requests().size();
        size_t filesBefore = uploadFileCount();
        ZarvelResult result = zarvtest::runZarvel(run);
        EXPECT_EQ(0, result.exitCode) << c.what;
        // Whether the body is refused or sent, no upload file is left behind.
        EXPECT_EQ(filesBefore, uploadFileCount()) << c.what;
        if (c.sent) {
            EXPECT_EQ(requestsBefore + 1, server_.requests().size()) << c.what;
            EXPECT_EQ(static_cast<long>(body.size()), result.inputConsumed) << c.what;
            continue;
        }
        EXPECT_EQ(requestsBefore, server_.requests().size()) << c.what;
        // A refused body is not read at all: nothing is taken from standard input and no request
        // is sent. The reply is a 413 status and a page mentioning "larger than the ".
        EXPECT_EQ(0, result.inputConsumed) << c.what;
        EXPECT_EQ(0u,
                  result.output.rfind(
                      "Status: 413 Request Entity Too Large\r\nContent-Type: text/html\r\n\r\n", 0))
            << c.what << ": " << result.output;
        EXPECT_NE(std::string::npos, result.output.find("larger than the ")) << c.what;
    }
}

TEST_F(ZarvelDirectTest, RawBodiesAsTextOrAsAFile) {
    struct Case {
        std::string body;
        std::string content;  // id 41
        Packets tail;
    };
    // Text without a NUL byte is sent as id 41. A body holding a NUL is sent as a raw-body file
    // instead: flag 1, one chunk and the end packet, with id 41 left empty.
    const Case cases[] = {
        {"abc", "abc", {"0", "0", "0", "0", "0"}},
        {std::string("a\0b", 3),
         "",
         {"0", "0", "0", "0", "1",
          std::string("\x01"
                      "a\0b",
                      4),
          std::string(1, '\0')}},
    };
    for (const Case& c : cases) {
        ZarvelRun run = getRun();
        run.env["REQUEST_METHOD"] = "POST";
        run.env["CONTENT_TYPE"] = "text/plain";
        run.env["CONTENT_LENGTH"] = std::to_string(c.body.size());
        run.input = c.body;
        zarvtest::runZarvel(run);
        std::map<int, std::string> ids = getIds();
        ids[7] = "POST";
        ids[20] = "text/plain";
        ids[40] = std::to_string(c.body.size());
        ids[41] = c.content;
        EXPECT_EQ(request(idPackets(ids), c.tail), server_.requests().back());
    }
}

TEST_F(ZarvelDirectTest, TheBodyIsReadOnlyForAPostAndNeverPastItsLength) {
    ZarvelRun get = getRun();
    get.env["CONTENT_LENGTH"] = "3";
    get.input = "a=1";
    ZarvelResult result;
    Packets got = runOnce(get, &result);
    // For a GET, CONTENT_LENGTH is ignored and the body is never read.
    EXPECT_EQ(0, result.inputConsumed);

    ZarvelRun post = getRun();
    post.env["REQUEST_METHOD"] = "POST";
    post.env["CONTENT_LENGTH"] = "3";
    post.input = "a=1&b=2-not-the-request's";
    result = zarvtest::runZarvel(post);
    // For a POST, exactly CONTENT_LENGTH bytes are read; the rest of the input stays unread.
    EXPECT_EQ(3, result.inputConsumed);
    const Packets sent = server_.requests().back();
    Packets tail(sent.end() - 7, sent.end());
    // With no CONTENT_TYPE, the three bytes "a=1" are parsed as one form pair.
    EXPECT_EQ((Packets{"0", "1", "a", "1", "0", "0", "0"}), tail);
}

TEST_F(ZarvelDirectTest, TheFirstReplyDataIsWrittenWithItsStatusLineMended) {
    struct Case {
        std::string first;
        std::string written;
    };
    // A leading '0' is dropped, and "Status: HTTP/1.0 302" is mended to "Status: 302". A leading
    // '1' is dropped and the rest is written as is. Data without either digit, like "<html>", is
    // written whole.
    const Case cases[] = {
        {"0Status: HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\n",
         "Status: 302 Found\r\nLocation: /x\r\n\r\n"},
        {"0Status: 200 OK\r\n\r\nok", "Status: 200 OK\r\n\r\nok"},
        {"1HTTP/1.0 200 OK\r\n\r\nraw", "HTTP/1.0 200 OK\r\n\r\nraw"},
        {"<html>whole</html>", "<html>whole</html>"},
    };
    for (const Case& c : cases) {
        server_.setReply({"__Body", c.first, "__Body", "+more", "__DUMP", "__Body", "+last",
                          "__EndReply", "__Body", "never"});
        ZarvelResult result = zarvtest::runZarvel(getRun());
        // __DUMP does not end the reply, and nothing after __EndReply is written.
        EXPECT_EQ(c.written + "+more+last", result.output);
    }
    // An unknown packet ends the reply where it is.
    server_.setReply({"__Body", "0A", "__Strange", "__Body", "B", "__EndReply"});
    // "0A" is written as "A", and the unknown packet stops the reply before "B".
    EXPECT_EQ("A", zarvtest::runZarvel(getRun()).output);
}

TEST_F(ZarvelDirectTest, AReplyBrokenBeforeAnyOfItWasWrittenGivesTheErrorPage) {
    // Not an empty page that looks like a served one.
    server_.setReply({"__Strange", "__Body", "0B", "__EndReply"});
    ZarvelResult result = zarvtest::runZarvel(getRun());
    EXPECT_EQ(0, result.exitCode);
    // Because nothing was written before the unknown packet, zarvel writes the 01000 error page
    // rather than an empty reply.
    EXPECT_TRUE(zarvtest::contains(result.output, "Error Code = 01000")) << result.output;
}

TEST_F(ZarvelDirectTest, ARefusedPasswordShowsTheServersPage) {
    server_.setPasswordAnswer("0");
    server_.setReply({"__Body", "0Content-Type: text/html\r\n\r\nrefused", "__EndReply"});
    ZarvelRun run = getRun();
    run.conf = "unixsocket=1\nzarvserverpassword=wrong\n";
    ZarvelResult result;
    // After the server answers "0" to the password, only the greeting and password have been sent,
    // yet the server's reply still reaches the output.
    EXPECT_EQ((Packets{"__PWD", "wrong"}), runOnce(run, &result));
    EXPECT_EQ("Content-Type: text/html\r\n\r\nrefused", result.output);
}

}  // namespace

}  // namespace zarvel_direct_e2e_test

// The HTTP client against a scripted peer on loopback: the request head byte
// for byte, and how replies of every shape are read.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "server/net/http_client.h"
#include "tests/support/scripted_peer.h"

namespace http_client_test {

namespace {

using zarvtest::ScriptedPeer;

// Records the request (head and announced body) and answers `reply`.
ScriptedPeer::Script answer(const std::string& reply) {
    return [reply](int fd, std::string& recorded) {
        recorded = zarvtest::readHead(fd);
        recorded += zarvtest::readBytes(fd, zarvtest::headContentLength(recorded), 2000);
        zarvtest::sendAll(fd, reply);
    };
}

// Records the head, then whatever else arrives before the client is done.
ScriptedPeer::Script recordAll(const std::string& reply) {
    return [reply](int fd, std::string& recorded) {
        recorded = zarvtest::readHead(fd);
        recorded += zarvtest::readBytes(fd, 4096, 300);
        zarvtest::sendAll(fd, reply);
    };
}

const char kOk[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello";

std::string base(const ScriptedPeer& peer) {
    return "http://127.0.0.1:" + std::to_string(peer.port());
}

struct Exchange {
    int sent = 0;
    int read = 0;
    std::string request;
};

Exchange run(httpClient& client) {
    Exchange e;
    e.sent = client.sendRequest(e.request);
    if (e.sent)
        e.read = client.readResponse();
    return e;
}

TEST(HttpClientUrl, SplitsHostPortAndPath) {
    struct Case {
        const char* url;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"http://example.org:8080", "example.org", 8080, "/"},
        {"http://example.org/a/b?c=d", "example.org", 80, "/a/b?c=d"},
        {"example.org:81/x", "example.org", 81, "/x"},
        {"https://h/p", "h", 80, "/p"},
    };
    for (const Case& c : cases) {
        httpClient client;
        client.setUrl(c.url);
        EXPECT_EQ(client.host(), c.host) << c.url;
        EXPECT_EQ(client.port(), c.port) << c.url;
        EXPECT_EQ(client.path(), c.path) << c.url;
    }
    httpsClient secure;
    secure.setUrl("https://h/p");
    EXPECT_EQ(secure.port(), 443);
    httpClient proxied;
    proxied.setProxy("proxy.example:3128", "", "");
    EXPECT_EQ(proxied.proxyHost(), "proxy.example");
    EXPECT_EQ(proxied.proxyPort(), 3128);
}

// The splitting as it was before the scheme was examined: the host after
// the first "//", else from the start; kept here so that every URL it read
// is read the same way now.
struct SplitUrl {
    std::string host;
    int port = 80;
    std::string path;
};

SplitUrl previousSplit(const std::string& text) {
    SplitUrl out;
    std::size_t start = text.find("//");
    start = start == std::string::npos ? 0 : start + 2;
    std::size_t slash = text.find('/', start);
    out.path = slash == std::string::npos ? "/" : text.substr(slash);
    std::string hostPart =
        text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    std::size_t colon = hostPart.find(':');
    out.host = hostPart.substr(0, colon);
    if (colon != std::string::npos)
        out.port = std::atoi(hostPart.c_str() + colon + 1);
    return out;
}

// A URL is read as a browser reads it: tabs and line breaks anywhere and
// blanks and control characters at its ends are no part of it. Only
// "http://" and "https://" (any case) then name a scheme the client speaks;
// setUrl answers 0 for any other, and sendRequest refuses it. Whatever the
// answer, the host, port and path are split as they always were.
TEST(HttpClientUrl, OnlyHttpAndHttpsSchemesAreTakenAndTheSplitIsKept) {
    const struct Case {
        const char* url;
        int taken;
        bool https;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        // Read as before.
        {"http://example.org:8080", 1, false, "example.org", 8080, "/"},
        {"http://example.org/a/b?c=d", 1, false, "example.org", 80, "/a/b?c=d"},
        {"HTTP://example.org/a//b", 1, false, "example.org", 80, "/a//b"},
        {"https://h/p", 1, true, "h", 80, "/p"},
        {"hTTpS://h:8443/p?q=//x", 1, true, "h", 8443, "/p?q=//x"},
        {"example.org:81/x", 0, false, "example.org", 81, "/x"},
        {"htps://h/p", 0, false, "h", 80, "/p"},
        {"ftp://h/p", 0, false, "h", 80, "/p"},
        {"https ://h/p", 0, false, "h", 80, "/p"},
        {"https: //h/p", 0, false, "h", 80, "/p"},
        {"https:://h/p", 0, false, "h", 80, "/p"},
        {"https//h/p", 0, false, "h", 80, "/p"},
        {"https:/h/p", 0, false, "https", 0, "/h/p"},
        {"//h/p", 0, false, "h", 80, "/p"},
        {"", 0, false, "", 80, "/"},
        // Cleaned first: tab, LF and CR anywhere, blanks and controls at the ends.
        {"https:\t//h/p", 1, true, "h", 80, "/p"},
        {"ht\r\ntps://h/p\t", 1, true, "h", 80, "/p"},
        {" \x01\vhttps://h/p \x1f", 1, true, "h", 80, "/p"},
        {"http://h/a b ", 1, false, "h", 80, "/a b"},
        {"\thttp ://h/p", 0, false, "h", 80, "/p"},
    };
    for (const Case& c : cases) {
        httpClient client;
        EXPECT_EQ(client.setUrl(c.url), c.taken) << c.url;
        EXPECT_EQ(isHttpsUrl(c.url), c.https) << c.url;
        EXPECT_EQ(client.host(), c.host) << c.url;
        EXPECT_EQ(client.port(), c.port) << c.url;
        EXPECT_EQ(client.path(), c.path) << c.url;
        std::string text = c.url;
        if (text.find_first_of("\t\r\n\v\x01\x1f") == std::string::npos &&
            (text.empty() || (text.front() != ' ' && text.back() != ' '))) {
            SplitUrl before = previousSplit(text);
            EXPECT_EQ(client.host(), before.host) << c.url;
            EXPECT_EQ(client.port(), before.port) << c.url;
            EXPECT_EQ(client.path(), before.path) << c.url;
        }
    }
}

// A URL of another scheme is refused before anything is connected: neither
// the request line nor the credentials reach the port, also through a proxy.
TEST(HttpClientUrl, ARefusedSchemeConnectsNowhere) {
    ScriptedPeer peer(answer(kOk), 4);
    std::string hostPort = "127.0.0.1:" + std::to_string(peer.port());
    for (const char* scheme : {"htps://", "https ://"}) {
        for (bool proxied : {false, true}) {
            httpClient client;
            client.setUrl((scheme + hostPort + "/secret?card=4111").c_str());
            client.setCredentials("alice", "s3cret");
            if (proxied)
                client.setProxy(hostPort.c_str(), "", "");
            Exchange e = run(client);
            EXPECT_EQ(e.sent, 0) << scheme;
            EXPECT_EQ(client.errorText, "The URL must begin with http:// or https://") << scheme;
        }
    }
    EXPECT_EQ(peer.connections(), 0) << peer.recorded();
}

TEST(HttpClientRequest, GetWithoutPathIsTheBareHead) {
    ScriptedPeer peer(answer(kOk));
    httpClient client;
    client.setUrl(base(peer).c_str());
    Exchange e = run(client);
    EXPECT_EQ(e.sent, 1);
    EXPECT_EQ(peer.recorded(),
              "GET / HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n\r\n");
    EXPECT_EQ(e.read, 1);
    EXPECT_EQ(client.responseBody(), "hello");
    EXPECT_EQ(client.statusCode, 200);
    EXPECT_EQ(client.reasonText, "OK");
}

TEST(HttpClientRequest, UrlParametersJoinTheQueryString) {
    ScriptedPeer peer(answer(kOk), 2);
    for (const char* path : {"/x?a=1", "/x"}) {
        httpClient client;
        client.setUrl((base(peer) + path).c_str());
        client.addUrlParam("b", "2");
        client.addUrlParam("c", "3");
        run(client);
    }
    EXPECT_EQ(peer.recorded(0).substr(0, 27), "GET /x?a=1&b=2&c=3 HTTP/1.0");
    EXPECT_EQ(peer.recorded(1).substr(0, 23), "GET /x?b=2&c=3 HTTP/1.0");
}

TEST(HttpClientRequest, ThroughAProxyTheLineCarriesSchemeHostAndCredentials) {
    ScriptedPeer proxy(answer(kOk));
    httpClient client;
    client.setUrl("http://127.0.0.1:8123/x");
    client.setProxy(("127.0.0.1:" + std::to_string(proxy.port())).c_str(), "pu", "pp");
    client.setCredentials("u", "p");
    run(client);
    EXPECT_EQ(proxy.recorded(),
              "GET HTTP://127.0.0.1:8123/x HTTP/1.0\r\n"
              "Proxy-authorization: Basic cHU6cHA=\r\n"
              "Authorization: Basic dTpw\r\n"
              "Host: 127.0.0.1:8123\r\n\r\n");
}

TEST(HttpClientRequest, CookiesHeadersAndPostForms) {
    ScriptedPeer peer(answer(kOk));
    httpClient client;
    client.setUrl((base(peer) + "/f").c_str());
    client.addCookie("a", "1");
    client.addCookie("b", "2");
    client.addHeader("X-One", "v");
    client.addFormField("a", "1");
    client.addFormField("b", "x%20y");
    client.setContentType("");  // as kelhttp does without MimeType
    client.setMethod("post");
    run(client);
    EXPECT_EQ(peer.recorded(),
              "POST /f HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                  "\r\nContent-Length: 11\r\nX-One: v\r\n"
                  "Cookie: a=1;b=2\r\n\r\na=1&b=x%20y");
}

TEST(HttpClientRequest, PostAnnouncesTypeCharsetAndTheBodyLength) {
    ScriptedPeer peer(answer(kOk));
    httpClient client;
    client.setUrl((base(peer) + "/f").c_str());
    client.setMethod("POST");
    client.setContentType("text/xml");
    client.setCharset("utf-8");
    client.setBody("<a/>");
    run(client);
    std::string head = peer.recorded();
    EXPECT_NE(
        head.find("Content-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: 4\r\n\r\n<a/>"),
        std::string::npos)
        << head;
}

TEST(HttpClientRequest, GetCarriesNoBodyHeadersButStillSendsTheBody) {
    ScriptedPeer peer(recordAll(kOk));
    httpClient client;
    client.setUrl((base(peer) + "/g").c_str());
    client.setBody("payload");
    client.setContentType("text/plain");
    run(client);
    std::string bytes = peer.recorded();
    EXPECT_EQ(bytes.find("Content-Type"), std::string::npos);
    EXPECT_EQ(bytes.find("Content-Length"), std::string::npos);
    EXPECT_EQ(bytes.substr(bytes.size() - 11), "\r\n\r\npayload");
}

TEST(HttpClientRequest, LineBreaksInValuesAddNoHeaderLine) {
    ScriptedPeer peer(answer(kOk));
    httpClient client;
    client.setUrl((base(peer) + "/e\r\nX-Path: 1").c_str());
    client.addUrlParam("p", "v\r\nX-Param: 1");
    client.addCookie("c", "v\r\nX-Cookie: 1");
    client.addHeader("N\r\nX-Name: 1", "v\nX-Value: 1");
    client.setMethod("POST");
    client.setContentType("text/plain\r\nX-Type: 1");
    client.setCharset("a\rX-Charset: 1");
    run(client);
    std::string head = peer.recorded();
    for (const char* smuggled : {"\nX-Path", "\nX-Param", "\nX-Cookie", "\nX-Name", "\nX-Value",
                                 "\nX-Type", "\rX-Charset"}) {
        EXPECT_EQ(head.find(smuggled), std::string::npos) << smuggled << " in " << head;
    }
}

TEST(HttpClientRequest, APostFileIsTheBody) {
    char path[] = "/tmp/zarv-http-post-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string data(3000, 'q');
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    ScriptedPeer peer(answer(kOk));
    httpClient client;
    client.setUrl(base(peer).c_str());
    client.setMethod("POST");
    client.setPostFile(path);
    run(client);
    std::string bytes = peer.recorded();
    EXPECT_NE(bytes.find("Content-Length: 3000\r\n\r\n" + data), std::string::npos);
    std::remove(path);
}

TEST(HttpClientRequest, ARefusedConnectionSaysSo) {
    int port = 0;
    int fd = zarvtest::listenLoopback(0, &port);
    close(fd);  // nothing listens there now
    httpClient client;
    client.setUrl(("http://127.0.0.1:" + std::to_string(port) + "/").c_str());
    Exchange e = run(client);
    EXPECT_EQ(e.sent, 0);
    EXPECT_EQ(client.errorText, "Fail to make a TCP/IP connection with the target server");
}

// Replies and what the client keeps of them.
struct ReplyCase {
    const char* name;
    std::string reply;
    int result;
    std::string body;
    std::string type;
    int status;
};

TEST(HttpClientResponse, RepliesOfEveryShape) {
    const ReplyCase cases[] = {
        {"upper-case text type", "HTTP/1.1 200 OK\r\nContent-Type: text/HTML\r\n\r\n<b>x</b>", 1,
         "<b>x</b>", "text/HTML", 200},
        {"image without result file", "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n\x89PNG",
         1, "", "image/png", 200},
        {"head ending LF LF", "HTTP/1.0 404 Not Found\nContent-Type: text/plain\n\nmissing", 1,
         "missing", "text/plain", 404},
        {"bare status line", "HTTP/1.0\r\n\r\n", 1, "", "", 200},
        // A piece longer than announced is kept whole, and the rest read to the close.
        {"body beyond its length",
         "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"
         "Content-Length: 3\r\n\r\nabcdef",
         1, "abcdef", "text/plain", 200},
        {"header not at a line start", "HTTP/1.0 200 OK\r\nX-Content-Type: text/plain\r\n\r\nb", 1,
         "", "", 200},
        {"text ends at a NUL byte",
         std::string("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nab\0cd", 49), 1, "ab",
         "text/plain", 200},
        {"closed inside the head", "HTTP/1.0 200 OK\r\nContent-", 0, "", "", 0},
    };
    for (const ReplyCase& c : cases) {
        ScriptedPeer peer(answer(c.reply));
        httpClient client;
        client.setUrl(base(peer).c_str());
        Exchange e = run(client);
        EXPECT_EQ(e.read, c.result) << c.name;
        EXPECT_EQ(client.responseBody(), c.body) << c.name;
        EXPECT_EQ(client.responseContentType(), c.type) << c.name;
        EXPECT_EQ(client.statusCode, c.status) << c.name;
    }
}

TEST(HttpClientResponse, ContentLengthZeroDoesNotWaitForMore) {
    // The peer keeps the connection open well past the client's time-out.
    ScriptedPeer peer([](int fd, std::string& recorded) {
        recorded = zarvtest::readHead(fd);
        zarvtest::sendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
        zarvtest::readUntilClosed(fd, 4000);
    });
    httpClient client;
    client.timeout = 2;
    client.setUrl(base(peer).c_str());
    Exchange e = run(client);
    EXPECT_EQ(e.read, 1) << client.errorText;
}

TEST(HttpClientResponse, ASilentPeerTimesOut) {
    ScriptedPeer peer([](int fd, std::string& recorded) {
        recorded = zarvtest::readHead(fd);
        zarvtest::readUntilClosed(fd, 4000);
    });
    httpClient client;
    client.timeout = 1;
    client.setUrl(base(peer).c_str());
    Exchange e = run(client);
    EXPECT_EQ(e.read, 0);
    EXPECT_EQ(client.errorText, "HTTP Timeout error");
}

TEST(HttpClientResponse, AnEndlessHeadIsRefused) {
    std::string reply = "HTTP/1.0 200 OK\r\n";
    while (reply.size() < 70 * 1024)
        reply += "X-Filler: " + std::string(100, 'f') + "\r\n";
    ScriptedPeer peer(answer(reply + "\r\n"));
    httpClient client;
    client.setUrl(base(peer).c_str());
    Exchange e = run(client);
    EXPECT_EQ(e.read, 0);
    EXPECT_EQ(client.errorText, "HTTP error");
}

TEST(HttpClientResponse, AResultFileTakesEveryBodyAndGoesAfterAFailure) {
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, '\0') + "end";
    char dir[] = "/tmp/zarv-http-result-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/out.bin";
    {
        ScriptedPeer peer(answer("HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n" + png));
        httpClient client;
        client.setUrl(base(peer).c_str());
        client.setResultFile(path.c_str());
        EXPECT_EQ(run(client).read, 1);
        EXPECT_EQ(client.responseBody(), "");
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), png);
    }
    {
        // Half a body, then silence: the partial file is removed.
        ScriptedPeer peer([](int fd, std::string& recorded) {
            recorded = zarvtest::readHead(fd);
            zarvtest::sendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
            zarvtest::readUntilClosed(fd, 4000);
        });
        httpClient client;
        client.timeout = 1;
        client.setUrl(base(peer).c_str());
        client.setResultFile(path.c_str());
        EXPECT_EQ(run(client).read, 0);
        EXPECT_EQ(client.errorText, "HTTP Timeout error");
        EXPECT_NE(access(path.c_str(), F_OK), 0);
    }
    rmdir(dir);
}

// A client on one end of a socket pair, which it does not own; the test
// plays the peer on the other end.
class PairedClient : public httpClient {
public:
    explicit PairedClient(int socket) { socket_ = socket; }
    ~PairedClient() override { socket_ = -1; }
    int sendPlain(const std::string& head) { return sendHeadAndBody(head); }
    int readPlain() { return readResponse(); }
};

struct SocketPair {
    explicit SocketPair(int type = SOCK_STREAM) {
        EXPECT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds), 0);
    }
    ~SocketPair() {
        close(fds[0]);
        close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

// Sends `first`, waits until the client has taken every byte of it, then
// sends `second` and closes: the client sees the reply split there.
void sendInTwoReads(int peer, int client, const std::string& first, const std::string& second) {
    zarvtest::sendAll(peer, first);
    int queued = 1;
    while (ioctl(client, FIONREAD, &queued) == 0 && queued > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    zarvtest::sendAll(peer, second);
    shutdown(peer, SHUT_WR);
}

// A reply read in two pieces, split after every byte in turn (inside the
// status line, a header, the empty line that ends the head, the body), reads
// as the same reply.
TEST(HttpClientResponse, AReplySplitAnywhereReadsTheSame) {
    const std::string replies[] = {
        "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello",
        "HTTP/1.0 404 Not Found\nContent-Type: text/html\n\n<p>gone</p>",
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nto the close",
    };
    const std::string bodies[] = {"hello", "<p>gone</p>", "to the close"};
    for (std::size_t r = 0; r < std::size(replies); ++r) {
        const std::string& reply = replies[r];
        for (std::size_t at = 1; at < reply.size(); ++at) {
            SocketPair pair;
            PairedClient client(pair.fds[0]);
            client.timeout = 5;
            std::thread peer(sendInTwoReads, pair.fds[1], pair.fds[0], reply.substr(0, at),
                             reply.substr(at));
            int read = client.readPlain();
            peer.join();
            SCOPED_TRACE(reply.substr(0, at) + "|" + reply.substr(at));
            EXPECT_EQ(read, 1);
            EXPECT_EQ(client.responseBody(), bodies[r]);
            EXPECT_EQ(client.statusCode, r == 1 ? 404 : 200);
            EXPECT_EQ(client.responseContentType(), r == 1 ? "text/html" : "text/plain");
        }
    }
}

// The text kept of a body ends at its first NUL, whether the bytes after it
// come in the same read or a later one.
TEST(HttpClientResponse, TheKeptTextEndsAtTheFirstNulOfTheBody) {
    std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    SocketPair pair;
    PairedClient client(pair.fds[0]);
    client.timeout = 5;
    std::thread peer(sendInTwoReads, pair.fds[1], pair.fds[0], head + std::string("ab\0c", 4),
                     "later");
    EXPECT_EQ(client.readPlain(), 1);
    peer.join();
    EXPECT_EQ(client.responseBody(), "ab");
}

// Head and body leave in one write: on a socket that keeps write boundaries
// the peer receives the whole request as one packet (a post file's first
// block goes with the head too).
TEST(HttpClientRequest, HeadAndBodyGoOutInOneWrite) {
    char path[] = "/tmp/zarv-http-post-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "file body", 9), 9);
    close(fd);
    const std::string head = "POST / HTTP/1.0\r\nHost: h\r\nContent-Length: 9\r\n\r\n";
    for (int kind = 0; kind < 3; ++kind) {
        SocketPair pair(SOCK_SEQPACKET);
        PairedClient client(pair.fds[0]);
        client.setMethod("POST");
        std::string expected = head;
        if (kind == 0) {
            client.setBody("body text");
            expected += "body text";
        } else if (kind == 1) {
            client.addFormField("a", "b");
            client.setPostFile(path);  // the form fields win
            expected += "a=b";
        } else {
            client.setPostFile(path);
            expected += "file body";
        }
        ASSERT_EQ(client.sendPlain(head), 1) << kind;
        char packet[4096];
        ssize_t got = recv(pair.fds[1], packet, sizeof packet, MSG_DONTWAIT);
        ASSERT_GT(got, 0) << kind;
        EXPECT_EQ(std::string(packet, static_cast<std::size_t>(got)), expected) << kind;
    }
    std::remove(path);
}

// A CONNECT reply is read without taking a byte of what follows it: those
// belong to the TLS handshake through the tunnel.
TEST(HttpClientResponse, ATunnelReplyLeavesTheBytesAfterIt) {
    SocketPair pair;
    httpsClient client;
    client.timeout = 5;
    client.setUrl("https://target.example/");
    std::thread peer([&pair] {
        zarvtest::readHead(pair.fds[1]);
        zarvtest::sendAll(pair.fds[1], "HTTP/1.0 200 Connection established\r\n\r\nTLS bytes");
    });
    int socket = pair.fds[0];
    EXPECT_EQ(client.openProxyTunnel(&socket), 1);
    peer.join();
    EXPECT_EQ(zarvtest::readBytes(pair.fds[0], 9, 2000), "TLS bytes");
}

// A proxy gone before the CONNECT could be written leaves a reason too, not
// an empty text.
TEST(HttpClientResponse, ACONNECTThatCannotBeSentHasAReason) {
    SocketPair pair;
    httpsClient client;
    client.timeout = 5;
    client.setUrl("https://target.example/");
    close(pair.fds[1]);
    pair.fds[1] = -1;
    int socket = pair.fds[0];
    EXPECT_EQ(client.openProxyTunnel(&socket), 0);
    EXPECT_EQ(client.errorText, "The proxy server does not support SSL tunneling");
}

TEST(HttpClientResponse, TunnelRepliesAreReadByTheirFirstLine) {
    EXPECT_EQ(parseTunnelStatus("HTTP/1.0 200 Connection established\r\n\r\n"), 200);
    EXPECT_EQ(parseTunnelStatus("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"), 407);
    EXPECT_EQ(parseTunnelStatus("garbage\r\n\r\n"), -1);
    EXPECT_EQ(parseTunnelStatus(""), -1);
}

}  // namespace

}  // namespace http_client_test

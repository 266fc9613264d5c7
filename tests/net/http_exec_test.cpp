// kelhttp and kelhttpparam on pages run in-process against a scripted peer:
// what the tags hand to the client and what the page gets back.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/runtime/runtime_kit.h"
#include "tests/support/scripted_peer.h"

namespace http_exec_test {

namespace {

using runtime_kit::SiteRuntimeTest;
using zarvtest::ScriptedPeer;

ScriptedPeer::Script answer(const std::string& reply) {
    return [reply](int fd, std::string& recorded) {
        recorded = zarvtest::readHead(fd);
        recorded += zarvtest::readBytes(fd, zarvtest::headContentLength(recorded), 2000);
        zarvtest::sendAll(fd, reply);
    };
}

// The descriptors this process holds now.
int openDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    return count - 1;  // the directory's own
}

class HttpExecTest : public SiteRuntimeTest {
protected:
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        data_ = useWritableFolder("/data");
    }
    std::string page(const std::string& text) {
        // A new name each time: the script cache keys on name and time stamp.
        std::string name = "p" + std::to_string(++pages_) + ".kls";
        writeSiteFile(name, text);
        return request("/" + name);
    }
    std::string data_;
    int pages_ = 0;
};

TEST_F(HttpExecTest, AGetFillsTheResultStructure) {
    ScriptedPeer peer(answer("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello"));
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/hello.txt";
    std::string out = page(
        "<kelhttp URL=\"" + url +
        "\" Ret=r>before</kelhttp>"
        "<kelprint>[#r#|#KELHTTP.FILECONTENT#|#KELHTTP.MIMETYPE#|#KELHTTP.CIPHER#]</kelprint>");
    EXPECT_NE(out.find("before"), std::string::npos) << out;
    EXPECT_NE(out.find("[1|hello|text/plain|]"), std::string::npos) << out;
    EXPECT_EQ(peer.recorded().substr(0, 25), "GET /hello.txt HTTP/1.0\r\n");
}

TEST_F(HttpExecTest, PostSendsTheBlockAndEncodedParameters) {
    ScriptedPeer peer(answer("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nok"));
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/f?z=0";
    std::string out = page(
        "<kelset a=\"x y\">"
        "<kelhttp URL=\"" +
        url +
        "\" Method=\"post\" MimeType=\"text/plain\" Response=res Ret=r>"
        "<kelprint>body #a#</kelprint><kelhttpparam Name=\"q\" Value=\"#a#\">"
        "<kelhttpparam Name=\"c\" Type=\"Cookie\" Value=\"1&2\">"
        "<kelhttpparam Name=\"h\" Type=\"Header\" Value=\"ignored\">"
        "<kelhttpparam Name=\"\" Value=\"none\">"
        "</kelhttp><kelprint>[#r#|#res.FILECONTENT#]</kelprint>");
    EXPECT_EQ(out.find("body"), std::string::npos) << out;
    EXPECT_NE(out.find("[1|ok]"), std::string::npos) << out;
    std::string sent = peer.recorded();
    EXPECT_EQ(sent.substr(0, 30), "POST /f?z=0&q=x%20y HTTP/1.0\r\n") << sent;
    EXPECT_NE(sent.find("Content-Type: text/plain\r\nContent-Length: 8\r\n"), std::string::npos);
    EXPECT_NE(sent.find("Cookie: c=1%262\r\n\r\nbody x y"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("ignored"), std::string::npos);
}

// Form fields announce their type, so that the other side can read them;
// a MimeType the page gives still names the body's type instead.
TEST_F(HttpExecTest, FormFieldsWithoutMimeTypeAreSentAsAForm) {
    ScriptedPeer peer(answer("HTTP/1.0 200 OK\r\n\r\n"), 2);
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/f";
    const struct {
        const char* mimeType;
        const char* contentType;
    } cases[] = {
        {"", "application/x-www-form-urlencoded"},
        {" MimeType=\"application/x-custom\"", "application/x-custom"},
    };
    for (int i = 0; i < 2; ++i) {
        page("<kelhttp URL=\"" + url + "\" Method=\"POST\"" + cases[i].mimeType +
             ">"
             "<kelhttpparam Name=\"a\" Type=\"FormField\" Value=\"1\">"
             "<kelhttpparam Name=\"b\" Type=\"formfield\" Value=\"x y\"></kelhttp>");
        std::string sent = peer.recorded(i);
        EXPECT_NE(sent.find(std::string("\r\nContent-Type: ") + cases[i].contentType +
                            "\r\nContent-Length: 11\r\n\r\na=1&b=x%20y"),
                  std::string::npos)
            << sent;
    }
}

TEST_F(HttpExecTest, AFailedConnectionGivesRetZeroAndTheReason) {
    int port = 0;
    close(zarvtest::listenLoopback(0, &port));
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    std::string out = page("<kelhttp URL=\"" + url +
                           "\" Ret=r></kelhttp>"
                           "<kelprint>[#r#|#ERROR.ERRORMSG#]after</kelprint>");
    EXPECT_NE(out.find("[0|Fail to make a TCP/IP connection with the target server]after"),
              std::string::npos)
        << out;
}

// A server that ends the connection without (all of) its reply head is
// named as the reason, not an empty text.
TEST_F(HttpExecTest, AServerThatClosesEarlySaysSo) {
    const struct {
        const char* sent;  // what the server sends before it closes
        const char* reason;
    } cases[] = {
        {"", "The server closed the connection without a reply"},
        {"HTTP/1.0 200 OK\r\nContent-", "The server closed the connection before the end of its reply head"},
    };
    for (const auto& c : cases) {
        std::string sent = c.sent;
        ScriptedPeer peer([sent](int fd, std::string& recorded) {
            recorded = zarvtest::readHead(fd);
            zarvtest::sendAll(fd, sent);
        });
        std::string out = page("<kelhttp URL=\"http://127.0.0.1:" + std::to_string(peer.port()) +
                               "/\" Ret=r></kelhttp><kelprint>[#r#|#ERROR.ERRORMSG#]</kelprint>");
        EXPECT_NE(out.find(std::string("[0|") + c.reason + "]"), std::string::npos)
            << c.reason << "\n" << out;
    }
}

TEST_F(HttpExecTest, HttpsWithoutTheModuleIsRefusedAndThePageGoesOn) {
    std::string out = page(
        "<kelhttp URL=\"https://127.0.0.1:1/\" Secure=1 Ret=r></kelhttp>"
        "<kelprint>[#r#|#ERROR.ERRORMSG#]</kelprint>");
    EXPECT_NE(out.find("[0|SSL is not enabled]"), std::string::npos) << out;
}

// An https URL is a request for TLS whatever Secure says: without the
// module it is refused, and nothing reaches the port in clear text.
TEST_F(HttpExecTest, AnHttpsUrlWithoutSecureNeverGoesOutInClearText) {
    ScriptedPeer peer(answer("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nplain"));
    std::string hostPort = "127.0.0.1:" + std::to_string(peer.port());
    // The client takes the host from after the first "//" whatever stands
    // before it, so any such text before the scheme must not hide it.
    for (const std::string& url : {"https://" + hostPort, "HTTPS://" + hostPort,
                                   " hTTpS://" + hostPort, "\vhttps://" + hostPort,
                                   "\x01https://" + hostPort, "https:\t//" + hostPort,
                                   "ht\r\ntps://" + hostPort}) {
        for (const char* secure : {"", " Secure=0"}) {
            std::string out = page("<kelhttp URL=\"" + url +
                                   "/secret?card=4111\" User=\"alice\" Password=\"s3cret\"" +
                                   secure +
                                   " Ret=r></kelhttp>"
                                   "<kelprint>[#r#|#ERROR.ERRORMSG#]</kelprint>");
            EXPECT_NE(out.find("[0|SSL is not enabled]"), std::string::npos) << url << out;
        }
    }
    EXPECT_EQ(peer.connections(), 0) << peer.recorded();
}

// A misspelt https (or any scheme but http and https) is refused before a
// connection is made: the request line, its query and the credentials
// never reach the port in clear text, directly or as a proxy's GET.
TEST_F(HttpExecTest, AMisspeltSchemeSendsNothing) {
    ScriptedPeer peer(answer("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nplain"));
    std::string hostPort = "127.0.0.1:" + std::to_string(peer.port());
    for (const char* scheme : {"https ://", "https: //", "https:://", "https//", "htps://",
                               "ftp://", "", "//", "\thttps\n ://"}) {
        for (const std::string& proxy : {std::string(), " Proxy=\"" + hostPort + "\""}) {
            std::string out = page("<kelhttp URL=\"" + std::string(scheme) + hostPort +
                                   "/secret?card=4111\" User=\"alice\" Password=\"s3cret\"" +
                                   proxy +
                                   " Ret=r></kelhttp>"
                                   "<kelprint>[#r#|#ERROR.ERRORMSG#]</kelprint>");
            EXPECT_NE(out.find("[0|The URL must begin with http:// or https://]"),
                      std::string::npos)
                << scheme << proxy << out;
        }
    }
    EXPECT_EQ(peer.connections(), 0) << peer.recorded();
}

TEST_F(HttpExecTest, ToFileReceivesTheBodyWithinTheFileRights) {
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(2000, '\0') + "end";
    ScriptedPeer peer(answer("HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n" + png), 2);
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/i.png";
    std::string out = page("<kelhttp URL=\"" + url +
                           "\" ToFile=\"/data/i.png\" Ret=r></kelhttp>"
                           "<kelprint>[#r#|#KELHTTP.FILECONTENT#|#KELHTTP.MIMETYPE#]</kelprint>");
    EXPECT_NE(out.find("[1||image/png]"), std::string::npos) << out;
    EXPECT_EQ(runtime_kit::readFile(data_ + "/i.png"), png);
    // A path outside the file rights is refused before anything is sent.
    std::string refused =
        page("<kelhttp URL=\"" + url + "\" ToFile=\"/elsewhere/i.png\" Ret=r></kelhttp>");
    EXPECT_NE(refused.find("10510"), std::string::npos) << refused;
    EXPECT_EQ(peer.connections(), 1);
}

TEST_F(HttpExecTest, ParamOutsideABlockDoesNothing) {
    std::string out = page("<kelhttpparam Name=\"a\" Value=\"#undefinedVariable#\">done");
    EXPECT_NE(out.find("done"), std::string::npos) << out;
}

// Pages that fetch over HTTP and open an FTP connection they never close
// leave nothing open: the client's sockets and files close with the
// request, the FTP object's control connection with the request's end.
TEST_F(HttpExecTest, ALoopOfRequestsLeavesTheDescriptorCountFlat) {
    constexpr int kRequests = 12;
    {
        ScriptedPeer web(answer("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello"),
                         2 * (kRequests + 1));
        ScriptedPeer ftp(
            [](int fd, std::string& recorded) {
                zarvtest::sendAll(fd, "220 hi\r\n");
                for (std::string line; !(line = zarvtest::readLine(fd, 3000)).empty();) {
                    recorded += line;
                    zarvtest::sendAll(fd,
                                      line.rfind("USER", 0) == 0 ? "230 in\r\n" : "500 what\r\n");
                }
            },
            kRequests + 1);
        std::string web_url = "http://127.0.0.1:" + std::to_string(web.port()) + "/t";
        std::string text = "<kelhttp URL=\"" + web_url +
                           "\" Ret=r></kelhttp>"
                           "<kelhttp URL=\"" +
                           web_url +
                           "\" ToFile=\"/data/got.txt\" Ret=f></kelhttp>"
                           "<KelFtpOpen Host=\"127.0.0.1\" Port=" +
                           std::to_string(ftp.port()) +
                           " UserName=\"u\" Password=\"p\" Name=\"c\" Result=o>"
                           "<kelprint>[#r#|#f#|#o#]</kelprint>";
        // The first request opens what the server keeps for later ones (logs, caches).
        ASSERT_NE(page(text).find("[1|1|1]"), std::string::npos);
        ASSERT_EQ(ftp.recorded(0), "USER u\r\n");
        int before = openDescriptors();
        for (int i = 0; i < kRequests; ++i) {
            std::string out = page(text);
            ASSERT_NE(out.find("[1|1|1]"), std::string::npos) << i << ": " << out;
        }
        // Each connection is recorded once the client has closed it.
        EXPECT_EQ(ftp.recorded(kRequests), "USER u\r\n");
        EXPECT_NE(web.recorded(2 * kRequests + 1), "");
        EXPECT_EQ(openDescriptors(), before);
    }
}

}  // namespace

}  // namespace http_exec_test

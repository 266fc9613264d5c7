// HTTPS through our SSL module: kelhttp pages run in-process against
// lighttpd's TLS listener and a scripted TLS peer (Python's ssl) that
// records the SNI name and the request, with certificates made by openssl
// for this run. The module is loaded once for the process, after a build
// that lacks one required entry has been refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "server/core/settings/ssl_settings.h"
#include "server/net/ssl_loader.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/lighttpd_site.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_certificates.h"

namespace https_e2e_test {

namespace {

using runtime_kit::SiteRuntimeTest;

constexpr int kTlsPort = 8443;

// The Python TLS peer as a child process, stopped by its pid.
class TlsPeer {
public:
    TlsPeer(const std::string& folder, const std::string& certificate, int connections) {
        portFile_ = folder + "/peer-" + std::to_string(++count_) + ".port";
        recordFile_ = portFile_ + ".records";
        std::string key = zarvtest::TestCertificates::keyOf(certificate);
        std::string script = zarvtest::sourceDir() + "/tests/support/tls_peer.py";
        std::string n = std::to_string(connections);
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            // The system's Python, as the other peers, and by its full name: the
            // python3 on PATH may be a version manager's shim (a shell script
            // running a dozen programs), and a bare name sends Python to the first
            // python3 on PATH for its library, another installation's.
            execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), certificate.c_str(),
                  key.c_str(), portFile_.c_str(), recordFile_.c_str(), n.c_str(), "60", nullptr);
            _exit(127);
        }
        for (int i = 0; i < 1500 && port_ == 0; ++i) {
            std::string text = runtime_kit::readFile(portFile_);
            if (!text.empty())
                port_ = std::stoi(text);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~TlsPeer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    // The JSON lines recorded, waiting (bounded) until `lines` are there:
    // the peer writes a record after it has answered.
    std::string records(size_t lines = 1) const {
        std::string text;
        for (int i = 0; i < 750; ++i) {
            text = runtime_kit::readFile(recordFile_);
            if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return text;
    }

private:
    static inline int count_ = 0;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string portFile_;
    std::string recordFile_;
};

// Relays bytes both ways between two sockets until one closes (bounded).
void relay(int a, int b) {
    char buffer[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (poll(fds, 2, 200) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t got = recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (got <= 0 || !zarvtest::sendAll(fds[1 - i].fd, std::string(buffer, got)))
                return;
        }
    }
}

// Records the first thing a client sends, then closes: a TLS record when
// the first byte says handshake (0x16), else whatever plain text comes.
void recordFirstFlight(int fd, std::string& recorded) {
    recorded = zarvtest::readBytes(fd, 5, 3000);
    if (recorded.size() == 5 && recorded[0] == '\x16') {
        std::size_t length = (static_cast<unsigned char>(recorded[3]) << 8) |
                             static_cast<unsigned char>(recorded[4]);
        recorded += zarvtest::readBytes(fd, length, 3000);
    } else {
        recorded += zarvtest::readBytes(fd, 4096, 500);
    }
}

class HttpsTest : public SiteRuntimeTest {
protected:
    static void SetUpTestSuite() {
        char folder[] = "/tmp/zarv-https-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        ASSERT_TRUE(zarvtest::makeTestCertificates(folder_, &certs_, &why_)) << why_;
        std::string lib = zarvtest::binDir() + "/../lib/";
        // A module without ZVSSL_read is refused whole.
        EXPECT_FALSE(loadSslModule((lib + "zarvssl_no_read.so").c_str()));
        EXPECT_FALSE(sslModuleLoaded());
        sslSettings.CAVerifyCertificateFile = certs_.caFile;
        ASSERT_TRUE(loadSslModule((lib + "zarvssl.so").c_str()));
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + folder_ + "'").c_str()); }
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        savedVerify_ = sslSettings.VerifyServer;
    }
    void TearDown() override {
        sslSettings.VerifyServer = savedVerify_;
        SiteRuntimeTest::TearDown();
    }
    std::string page(const std::string& text) {
        std::string name = "p" + std::to_string(++pages_) + ".kls";
        writeSiteFile(name, text);
        return request("/" + name);
    }
    // A kelhttp of url printing "[1||CIPHER|FILECONTENT]" or "[0|ERRORMSG|".
    std::string fetch(const std::string& url, const std::string& attributes = "") {
        return page("<kelhttp URL=\"" + url + "\" Secure=1 Ret=r " + attributes +
                    "></kelhttp><kelif #r#><kelprint>[1||#KELHTTP.CIPHER#|"
                    "#KELHTTP.FILECONTENT#]</kelprint><kelelse><kelprint>[0|#ERROR.ERRORMSG#|"
                    "</kelprint></kelif>");
    }
    // Counts the module's "not verified" warnings. The bare word SSL is no mark:
    // the random name of the test folder, which every request logs, can hold it.
    size_t sslLogLines() const {
        std::string log = logText();
        const std::string mark = "not verified";
        size_t count = 0;
        for (size_t at = 0; (at = log.find(mark, at)) != std::string::npos; at += mark.size())
            ++count;
        return count;
    }

    static inline std::string folder_;
    static inline zarvtest::TestCertificates certs_;
    static inline std::string why_;
    int pages_ = 0;
    int savedVerify_ = 2;
};

TEST_F(HttpsTest, LighttpdOverTlsGivesTheBodyAndTheCipher) {
    if (!zarvtest::haveProgram("lighttpd"))
        GTEST_SKIP() << "no lighttpd";
    std::string site = folder_ + "/site";
    mkdir(site.c_str(), 0755);
    runtime_kit::writeFile(site + "/hello.txt", "hello over tls\n");
    zarvtest::LighttpdSite lighttpd;
    lighttpd.setSiteDir(site);
    lighttpd.addTlsListener(kTlsPort, certs_.localhost,
                            zarvtest::TestCertificates::keyOf(certs_.localhost));
    std::string why;
    ASSERT_TRUE(lighttpd.start(&why)) << why;
    std::string out = fetch("https://localhost:" + std::to_string(kTlsPort) + "/hello.txt");
    EXPECT_NE(out.find("[1||"), std::string::npos) << out;
    EXPECT_NE(out.find("|hello over tls\n]"), std::string::npos) << out;
    EXPECT_EQ(out.find("[1|||"), std::string::npos) << "no cipher name: " << out;
}

TEST_F(HttpsTest, TheNameIsSentAndTheHostLineCarriesThePort) {
    TlsPeer peer(folder_, certs_.localhost, 1);
    ASSERT_NE(peer.port(), 0);
    std::string out = fetch("https://localhost:" + std::to_string(peer.port()) + "/x?y=1");
    EXPECT_NE(out.find("[1||"), std::string::npos) << out;
    EXPECT_NE(out.find("|secure hello]"), std::string::npos) << out;
    std::string records = peer.records();
    EXPECT_NE(records.find("\"sni\": \"localhost\""), std::string::npos) << records;
    EXPECT_NE(records.find("GET /x?y=1 HTTP/1.0\\r\\nHost: localhost:" +
                           std::to_string(peer.port()) + "\\r\\n"),
              std::string::npos)
        << records;
}

TEST_F(HttpsTest, AnAddressIsCheckedWithoutSni) {
    TlsPeer peer(folder_, certs_.localhost, 1);
    std::string out = fetch("https://127.0.0.1:" + std::to_string(peer.port()) + "/");
    EXPECT_NE(out.find("[1||"), std::string::npos) << out;
    EXPECT_NE(peer.records().find("\"sni\": \"-\""), std::string::npos) << peer.records();
}

TEST_F(HttpsTest, VerifyModesOnCertificatesThatDoNotFit) {
    setLogLevel(1);
    for (const std::string& certificate : {certs_.otherName, certs_.unknownCa}) {
        TlsPeer peer(folder_, certificate, 3);
        std::string url = "https://localhost:" + std::to_string(peer.port()) + "/";
        // 2 (the default): refused, with the module's reason.
        std::string refused = fetch(url);
        EXPECT_NE(refused.find("[0|Fail to build SSL connection with the target server. "),
                  std::string::npos)
            << refused;
        EXPECT_NE(refused.find("certificate verif"), std::string::npos) << refused;
        // 1: fetched, and one line in the log.
        size_t before = sslLogLines();
        std::string logged = fetch(url, "VerifyServer=1");
        EXPECT_NE(logged.find("[1|"), std::string::npos) << logged;
        EXPECT_EQ(sslLogLines(), before + 1) << logText();
        // 0: fetched, nothing logged.
        std::string quiet = fetch(url, "VerifyServer=0");
        EXPECT_NE(quiet.find("[1|"), std::string::npos) << quiet;
        EXPECT_EQ(sslLogLines(), before + 1) << logText();
    }
}

TEST_F(HttpsTest, ASettingOfZeroAppliesWhenTheAttributeIsAbsent) {
    sslSettings.VerifyServer = 0;
    TlsPeer peer(folder_, certs_.unknownCa, 1);
    std::string out = fetch("https://localhost:" + std::to_string(peer.port()) + "/");
    EXPECT_NE(out.find("[1|"), std::string::npos) << out;
}

// An https URL gets TLS whatever Secure says: a plain listener on it sees
// a TLS handshake and nothing of the request, its credentials or its body.
// A tab or a line break inside the scheme is no part of the URL (a browser
// drops them too), so such a URL is an https one as well.
TEST_F(HttpsTest, AnHttpsUrlWithoutSecureStartsTls) {
    const char* const schemes[] = {"hTTps://", "https:\t//", "ht\r\ntps://"};
    const int count = 2 * static_cast<int>(std::size(schemes));
    zarvtest::ScriptedPeer plain(recordFirstFlight, count);
    for (const char* scheme : schemes) {
        std::string url = scheme + std::string("localhost:") + std::to_string(plain.port());
        std::string out = page("<kelhttp URL=\"" + url +
                               "/secret?card=4111\" User=\"alice\" Password=\"s3cret\" Ret=r>"
                               "</kelhttp><kelprint>[#r#|#ERROR.ERRORMSG#]</kelprint>"
                               "<kelSoapCall Method=\"pay\" URL=\"" +
                               url +
                               "/soap\" User=\"alice\" Password=\"s3cret\" Response=s>"
                               "<kelSoapParam Name=\"card\" Value=\"4111\"></kelSoapCall>"
                               "<kelprint>[#s.Status#|#s.ErrorMsg#]</kelprint>");
        EXPECT_NE(out.find("[0|Fail to build SSL connection with the target server. "),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("[-1|Fail to build SSL connection with the target server. "),
                  std::string::npos)
            << out;
    }
    for (int i = 0; i < count; ++i) {
        std::string got = plain.recorded(i);
        EXPECT_EQ(got.substr(0, 2), "\x16\x03") << i << ": " << got;
        EXPECT_NE(got.find("localhost"), std::string::npos) << i << ": the name goes as SNI";
        for (const char* secret : {"secret", "4111", "alice", "YWxpY2U6czNjcmV0", "POST", "GET"})
            EXPECT_EQ(got.find(secret), std::string::npos) << i << ": " << secret;
    }
}

TEST_F(HttpsTest, ATunnelCarriesTheRequestWithOnlyItsPath) {
    TlsPeer target(folder_, certs_.localhost, 1);
    int targetPort = target.port();
    zarvtest::ScriptedPeer proxy([targetPort](int fd, std::string& recorded) {
        recorded = zarvtest::readHead(fd);
        zarvtest::sendAll(fd, "HTTP/1.0 200 Connection established\r\n\r\n");
        int upstream = zarvtest::connectLoopback(targetPort);
        if (upstream < 0)
            return;
        relay(fd, upstream);
        close(upstream);
    });
    std::string out = fetch("https://localhost:" + std::to_string(targetPort) + "/t",
                            "Proxy=\"127.0.0.1:" + std::to_string(proxy.port()) +
                                "\" ProxyUser=\"pu\" ProxyPassword=\"pp\"");
    EXPECT_NE(out.find("[1||"), std::string::npos) << out;
    EXPECT_EQ(proxy.recorded(), "CONNECT localhost:" + std::to_string(targetPort) +
                                    " HTTP/1.0\r\nUser-agent: Zarvel/5.0E\r\n"
                                    "Proxy-authorization: Basic cHU6cHA=\r\n\r\n");
    std::string records = target.records();
    EXPECT_NE(records.find("\"head\": \"GET /t HTTP/1.0\\r\\n"), std::string::npos) << records;
    EXPECT_EQ(records.find("Proxy-authorization"), std::string::npos) << records;
}

// What the proxy answered to CONNECT is the reason: its status line when
// it refused.
TEST_F(HttpsTest, AProxyThatRefusesTheTunnel) {
    const struct {
        const char* reply;
        const char* reason;
    } cases[] = {
        {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n",
         "The proxy refused the tunnel: 407 Proxy Authentication Required"},
        {"HTTP/1.1 403 Forbidden\r\nX-A: b\r\n\r\n", "The proxy refused the tunnel: 403 Forbidden"},
        {"HTTP/1.1 502\n\n", "The proxy refused the tunnel: 502"},
        {"", "The proxy closed the connection without a reply"},
        {"garbage\r\n\r\n", "The proxy server does not support SSL tunneling"},
    };
    for (const auto& c : cases) {
        std::string reply = c.reply;
        zarvtest::ScriptedPeer proxy([reply](int fd, std::string& recorded) {
            recorded = zarvtest::readHead(fd);
            zarvtest::sendAll(fd, reply);
        });
        std::string out = fetch("https://localhost:1/t",
                                "Proxy=\"127.0.0.1:" + std::to_string(proxy.port()) + "\"");
        EXPECT_NE(out.find(std::string("[0|") + c.reason + "|"), std::string::npos)
            << c.reason << "\n" << out;
    }
}

}  // namespace

}  // namespace https_e2e_test

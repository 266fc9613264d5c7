// The socket tags on real pages, requested from a zarvsvr through the
// front-end protocol: raw HTTP against lighttpd, handles against an echo
// peer, receives and sends against scripted peers on loopback, the handle
// list that keeps scripts away from the server's own descriptors, and the
// descriptors the server holds over many requests.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/fe_client.h"
#include "tests/support/lighttpd_site.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"

namespace socket_tags_e2e_test {

namespace {

namespace fs = std::filesystem;
using zarvtest::contains;
using zarvtest::ScriptedPeer;
using zarvtest::ServerLauncher;

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The site's pages are written by the cases; "/data" is readable, "/rw"
// writable.
struct SocketSite {
    static void configure(ServerLauncher& server) {
        fs::create_directories(server.path("site"));
        zarvtest::mapSiteRoot(server, server.path("site"));
        int n = 2;
        for (const char* name : {"data", "rw"}) {
            std::string number = std::to_string(n);
            fs::create_directories(server.path(name));
            server.setConfig("File IO", "FileIOLogicalPath" + number, std::string("/") + name);
            server.setConfig("File IO", "FileIOPhysicalPath" + number, server.path(name));
            server.setConfig("File IO", "FileRead" + number, "1");
            server.setConfig("File IO", "FileWrite" + number, n == 3 ? "1" : "0");
            ++n;
        }
        // Path errors reach a kelCatch, where ERROR.FILENAME can be read.
        server.setConfig("Admin", "ThrowExceptionForZarvError", "1");
        writeFile(server.path("data") + "/nul.bin", std::string("one\0two\0\0three\r\n", 16));
    }
};

// Echoes each piece as it arrives, in one send, until the connection closes.
void echo(int fd, std::string& recorded) {
    char buffer[4096];
    for (int i = 0; i < 100; ++i) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 5000) <= 0)
            return;
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        std::string piece(buffer, static_cast<size_t>(got));
        recorded += piece;
        zarvtest::sendAll(fd, piece);
    }
}

class SocketPages : public zarvtest::SiteServerTest<SocketSite> {
protected:
    void TearDown() override {
        std::string errors = server_->standardError();
        EXPECT_FALSE(contains(errors, "Sanitizer") || contains(errors, "runtime error:")) << errors;
    }

    // Runs the text as a page of its own; its output.
    std::string page(const std::string& text) {
        std::string name = "p" + std::to_string(++pages_) + ".kls";
        writeFile(server_->path("site/" + name), text);
        return fetch("/" + name).page();
    }

    static std::string open(int port, const std::string& rest) {
        return "<kelsocketopen IPAddress=\"127.0.0.1\" Port=\"" + std::to_string(port) + "\" " +
               rest + ">";
    }

    // The daemon's descriptors: number and what it names.
    std::vector<std::pair<int, std::string>> daemonDescriptors() const {
        std::vector<std::pair<int, std::string>> found;
        std::string dir = "/proc/" + std::to_string(server_->daemonPid()) + "/fd";
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::error_code ignored;
            found.emplace_back(std::stoi(entry.path().filename().string()),
                               fs::read_symlink(entry.path(), ignored).string());
        }
        return found;
    }

    // The count once the daemon has finished closing what the last request
    // used (front-end connection, log line): the smallest of a few looks.
    size_t settledDescriptorCount() const {
        size_t count = daemonDescriptors().size();
        for (int i = 0; i < 10; ++i) {
            usleep(50000);
            count = std::min(count, daemonDescriptors().size());
        }
        return count;
    }

    // The count once it has come down to `most` (a leak never does): the
    // daemon closes what a request used after its reply has gone, which on
    // a loaded machine may take a while (bounded: about thirty seconds).
    size_t descriptorCountDownTo(size_t most) const {
        size_t count = daemonDescriptors().size();
        for (int i = 0; i < 600 && count > most; ++i) {
            usleep(50000);
            count = daemonDescriptors().size();
        }
        return count;
    }

    int pages_ = 0;
};

// A port on which nobody listens.
int closedPort() {
    int port = 0;
    int fd = zarvtest::listenLoopback(0, &port);
    close(fd);
    return port;
}

TEST_F(SocketPages, RawHttpAgainstLighttpd) {
    if (!zarvtest::haveProgram("lighttpd"))
        GTEST_SKIP() << "no lighttpd";
    std::string statics = server_->path("static");
    fs::create_directories(statics);
    writeFile(statics + "/hello.txt", "Hello from lighttpd\nsecond line\n");
    zarvtest::LighttpdSite lighttpd;
    lighttpd.setSiteDir(statics);
    std::string why;
    ASSERT_TRUE(lighttpd.start(&why)) << why;
    const std::string request = "GET /hello.txt HTTP/1.0\r\n\r\n";

    // The answer's length, fetched first: an exact count does not depend on
    // how lighttpd splits its writes.
    int fd = zarvtest::connectLoopback(lighttpd.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(zarvtest::sendAll(fd, request));
    std::string answer = zarvtest::readUntilClosed(fd);
    close(fd);
    ASSERT_EQ(answer.rfind("HTTP/1.0 200 OK", 0), 0u) << answer;
    std::string length = std::to_string(answer.size());

    std::string host = "127.0.0.1:" + std::to_string(lighttpd.port());
    std::string get = "<kelsocketsend Socket=\"SOCK\" Text=\"" + request + "\" Result=\"SENT\">";
    std::string receive = "<kelsocketreceive Socket=\"SOCK\" Text=\"TEXT\" NumOfChars=\"" + length +
                          "\" Result=\"GOT\" NumOfCharsGot=\"N\">";
    auto with = [](std::string text, const std::string& suffix) {
        for (const char* word : {"SOCK", "SENT", "TEXT", "GOT", "N"}) {
            text = std::regex_replace(text, std::regex(std::string("\"") + word + "\""),
                                      std::string("\"") + word + suffix + "\"");
        }
        return text;
    };
    // The port after ":" wins over Port; after the close a second socket
    // probably gets the same number, and releasing the first variable must
    // not close it.
    std::string out =
        page("<kelsocketopen Host=\"" + host + "\" Port=\"1\" Name=\"SOCK\" Result=\"r\">" +
             with(get, "") + with(receive, "") +
             "<kelsocketclose Socket=\"SOCK\" Result=\"c\">"
             "<kelsocketopen Host=\"" +
             host +
             "\" Name=\"SOCK2\" Result=\"r2\">"
             "<keldeletevar SOCK>" +
             with(get, "2") + with(receive, "2") +
             "<kelprint>[#r#|#SENT#|#GOT#|#N#|#c#][#TEXT#][#r2#|#SENT2#|#GOT2#|#N2#]</kelprint>");
    EXPECT_TRUE(contains(out, "[1|1|1|" + length + "|1][HTTP/1.0 200 OK\r\n")) << out;
    EXPECT_TRUE(contains(out, "\r\n\r\nHello from lighttpd\nsecond line\n][1|1|1|" + length + "]"))
        << out;
}

TEST_F(SocketPages, HandleFormWithAnEchoPeer) {
    ScriptedPeer peer(echo, 1);
    std::string out = page(open(peer.port(), "Handle=\"h\" Result=\"r\"") +
                           "<kelsocketsendtext Text=\"ping\" Handle=\"#h#\" RetVar=\"s1\">"
                           "<kelsocketrcvtext Text=\"back\" Handle=\"#h#\" RetVar=\"s2\">"
                           "<kelsocketclose Handle=\"#h#\" Result=\"c\">"
                           "<kelsocketsendtext Text=\"again\" Handle=\"#h#\" RetVar=\"s3\">"
                           "<kelsocketclose Handle=\"#h#\" Result=\"c2\">"
                           "<kelprint>[#h#][#r#|#s1#|#back#|#s2#|#c#|#s3#|#c2#]</kelprint>");
    EXPECT_TRUE(std::regex_search(out, std::regex("\\[[0-9]+ 20\\]"))) << out;
    EXPECT_TRUE(contains(out, "[1|1|ping|1|1|0|0]")) << out;
    EXPECT_EQ(peer.recorded(), "ping");
}

TEST_F(SocketPages, HandlesReachOnlySocketsTheScriptsOpened) {
    // The pid file stays open for its lock; every other descriptor the
    // daemon holds is tried too (listeners, front-end connections), and
    // the numbers up to 300 cover this request's own connection.
    std::string pidFile = fs::canonical(server_->path("zarvel.pid")).string();
    bool sawPidFile = false;
    for (const auto& [fd, target] : daemonDescriptors()) {
        sawPidFile = sawPidFile || target == pidFile;
    }
    EXPECT_TRUE(sawPidFile);
    std::string out = page(
        "<kelset bad = 0><kelfor n = 0 TO 300>"
        "<kelset h0 = \"#n# 0\"><kelset h5 = \"#n# 5\">"
        "<kelsocketclose Handle=\"#h0#\" Result=\"c\">"
        "<kelsocketsendtext Text=\"x\" Handle=\"#h5#\" RetVar=\"s\">"
        "<kelsocketrcvtext Text=\"t\" Handle=\"#h5#\" RetVar=\"g\">"
        "<kelset bad = #bad + c + s + g#></kelfor><kelprint>[#bad#]</kelprint>");
    EXPECT_TRUE(contains(out, "[0]")) << out;
    EXPECT_TRUE(contains(page("<kelprint>[still here]</kelprint>"), "[still here]"));
    int fd = ::open(pidFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << "the pid file lost its lock";
    close(fd);

    // A handle kept in a shared variable serves a later request.
    ScriptedPeer peer(echo, 1);
    out = page(open(peer.port(), "Handle=#SHARED.h# Result=\"r\"") + "<kelprint>[#r#]</kelprint>");
    EXPECT_TRUE(contains(out, "[1]")) << out;
    out = page(
        "<kelsocketsendtext Text=\"later\" Handle=\"#SHARED.h#\" RetVar=\"s\">"
        "<kelsocketrcvtext Text=\"t\" Handle=\"#SHARED.h#\" RetVar=\"g\">"
        "<kelsocketclose Handle=\"#SHARED.h#\" Result=\"c\">"
        "<kelprint>[#s#|#t#|#g#|#c#]</kelprint>");
    EXPECT_TRUE(contains(out, "[1|later|1|1]")) << out;
}

TEST_F(SocketPages, ReceiveTable) {
    const struct {
        std::string sent;  // by the peer, which then waits for the close
        bool closeAfter;   // the peer closes right after sending
        std::string attributes;
        std::string shown;  // "[Text|Result|NumOfCharsGot]"
    } cases[] = {
        {"", false, "NumOfChars=\"0\"", "[|1|0]"},
        {"abc", true, "NumOfChars=\"5\"", "[abc|1|3]"},
        {std::string("a\0b", 3), false, "NumOfChars=\"3\" NullTo=\"|\"", "[a|b|1|3]"},
        {std::string("a\0b", 3), false, "NumOfChars=\"3\"", "[a|1|3]"},
        {std::string("a\0\0b", 4), false, "NullTo=\"<>\"", "[a<><>b|1|6]"},
        {"", false, "", "[|-1|0]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        ScriptedPeer peer(
            [&c](int fd, std::string& recorded) {
                zarvtest::sendAll(fd, c.sent);
                if (!c.closeAfter)
                    recorded = zarvtest::readUntilClosed(fd, 5000);
            },
            1);
        std::string out = page(open(peer.port(), "Name=\"s\" Timeout=\"1\"") +
                               "<kelset n = \"none\">"
                               "<kelsocketreceive Socket=\"s\" Text=\"t\" Result=\"r\" "
                               "NumOfCharsGot=\"n\" " +
                               c.attributes +
                               ">"
                               "<kelprint>[#t#|#r#|#n#]</kelprint>");
        EXPECT_TRUE(contains(out, c.shown)) << out;
    }
}

TEST_F(SocketPages, ReceiveIntoFiles) {
    int connection = 0;
    ScriptedPeer peer(
        [&connection](int fd, std::string& recorded) {
            zarvtest::sendAll(fd, "piece" + std::to_string(++connection));
            recorded = zarvtest::readUntilClosed(fd, 5000);
        },
        4);
    std::string receive =
        "<kelsocketreceive Socket=\"s\" File=\"/rw/got.bin\" NumOfChars=\"6\" "
        "Result=\"r\" NumOfCharsGot=\"n\"";
    std::string out;
    for (int i = 0; i < 2; ++i) {
        out += page(open(peer.port(), "Name=\"s\"") + receive +
                    " Append=\"1\">"
                    "<kelprint>[#r#|#n#]</kelprint>");
    }
    EXPECT_EQ(out,
              std::string(zarvtest::kHtmlPageStart) + "[1|6]" + zarvtest::kHtmlPageStart + "[1|6]");
    EXPECT_EQ(readFile(server_->path("rw/got.bin")), "piece1piece2");
    out = page(open(peer.port(), "Name=\"s\"") + receive + "><kelprint>[#r#|#n#]</kelprint>");
    EXPECT_TRUE(contains(out, "[1|6]")) << out;
    EXPECT_EQ(readFile(server_->path("rw/got.bin")), "piece3");

    // A path outside every logical path stops the tag with the path error,
    // ERROR.FILENAME naming it.
    out = page(open(peer.port(), "Name=\"s\"") +
               "<kelTry><kelsocketreceive Socket=\"s\" File=\"/nowhere/x\" Result=\"r\">"
               "<kelCatch Type=\"SYSTEM\"><kelprint>[#ERROR.FILENAME#]</kelprint></kelCatch>"
               "</kelTry>");
    EXPECT_TRUE(contains(out, "[/nowhere/x]")) << out;
}

TEST_F(SocketPages, OpenFailures) {
    int refused = closedPort();
    std::string out =
        page("<kelsocketopen IPAddress=\"localhost\" Port=\"" + std::to_string(refused) +
             "\" Name=\"s\" Result=\"r1\">" + open(refused, "Name=\"s\" Result=\"r2\"") +
             "<kelsocketopen Host=\"no-such-host.invalid\" Port=\"80\" Name=\"s\" Result=\"r3\">"
             "<kelprint>[#r1#|#r2#|#r3#]</kelprint>");
    EXPECT_TRUE(contains(out, "[0|0|0]")) << out;

    out = page("<kelsocketopen Host=\"no-such-host.invalid\" Port=\"80\" Name=\"s\">after");
    EXPECT_TRUE(contains(out, "Error Code = 12200: ")) << out;
    EXPECT_FALSE(contains(out, "after")) << out;

    // No port, or neither Name nor Handle: the tag fails without a code of
    // its own, and the page ends.
    for (const std::string& tag :
         {std::string("<kelsocketopen IPAddress=\"127.0.0.1\" Name=\"s\" Result=\"r\">"),
          open(refused, "Result=\"r\"")}) {
        out = page(tag + "after");
        EXPECT_FALSE(contains(out, "after")) << tag << out;
        EXPECT_TRUE(contains(out, "Error Code = 12080: ")) << tag << out;
    }
}

// A parameter passed by value cannot hold the socket for the caller: the tag
// fails (the called page ends there) and the connection is closed at once.
TEST_F(SocketPages, ObjectFormRefusesAParameterPassedByValue) {
    ScriptedPeer peer(
        [](int fd, std::string& recorded) {
            pollfd entry{fd, POLLIN, 0};
            char byte;
            bool closed = poll(&entry, 1, 5000) > 0 && recv(fd, &byte, 1, 0) == 0;
            recorded = closed ? "closed" : "open";
        },
        1);
    writeFile(server_->path("site/called.kls"), open(peer.port(), "Name=\"PARAM.s\" Result=\"r\"") +
                                                    "in-called<kelprint>[#r#]</kelprint>");
    std::string out = page("<kelcall Script=\"/called.kls\" s=1>after");
    EXPECT_FALSE(contains(out, "in-called")) << out;
    EXPECT_FALSE(contains(out, "after")) << out;
    EXPECT_EQ(peer.recorded(), "closed");
}

TEST_F(SocketPages, SendingAFileKeepsEveryByte) {
    ScriptedPeer peer(
        [](int fd, std::string& recorded) { recorded = zarvtest::readUntilClosed(fd, 5000); }, 1);
    std::string out = page(open(peer.port(), "Name=\"s\"") +
                           "<kelsocketsend Socket=\"s\" File=\"/data/nul.bin\" Result=\"r\">"
                           "<kelsocketclose Socket=\"s\"><kelprint>[#r#]</kelprint>");
    EXPECT_TRUE(contains(out, "[1]")) << out;
    EXPECT_EQ(peer.recorded(), readFile(server_->path("data/nul.bin")));

    out = page("<kelset x = 1><kelsocketsend Socket=\"x\" Text=\"a\" Result=\"r\">after");
    EXPECT_FALSE(contains(out, "after")) << out;
}

TEST_F(SocketPages, NoDescriptorLeaksAndHighNumbersWork) {
    const int requests = 20;
    ScriptedPeer peer(
        [](int fd, std::string& recorded) { recorded = zarvtest::readUntilClosed(fd, 5000); },
        requests + 2);
    std::string text = open(peer.port(), "Name=\"s\" Result=\"r\"") +
                       "<kelsocketsend Socket=\"s\" Text=\"x\"><kelprint>[#r#]</kelprint>";
    EXPECT_TRUE(contains(page(text), "[1]"));  // warm-up: caches, the log
    size_t before = settledDescriptorCount();
    for (int i = 0; i < requests; ++i) {
        ASSERT_TRUE(contains(page(text), "[1]"));
    }
    EXPECT_EQ(peer.recorded(requests), "x");  // the last one was closed with its request
    // A leak would leave one per request; a front-end connection may still
    // be closing when the count is taken.
    EXPECT_LE(descriptorCountDownTo(before + 1), before + 1);

    // More than 200 descriptors held (handles to a listener that never
    // accepts), then one more socket still sends and receives.
    int port = 0;
    int silent = zarvtest::listenLoopback(0, &port);
    ASSERT_GE(silent, 0);
    ASSERT_EQ(listen(silent, 512), 0);
    ScriptedPeer echoPeer(echo, 1);
    std::string out = page("<kelfor i = 1 TO 210>" + open(port, "Handle=\"h\"") + "</kelfor>" +
                           open(echoPeer.port(), "Name=\"e\" Result=\"r\"") +
                           "<kelsocketsend Socket=\"e\" Text=\"high\" Result=\"s\">"
                           "<kelsocketreceive Socket=\"e\" Text=\"t\" NumOfChars=\"4\" "
                           "Result=\"g\"><kelprint>[#h#][#r#|#s#|#t#|#g#]</kelprint>");
    EXPECT_TRUE(contains(out, "[1|1|high|1]")) << out;
    std::smatch handle;
    ASSERT_TRUE(std::regex_search(out, handle, std::regex("\\[([0-9]+) 20\\]"))) << out;
    EXPECT_GT(std::stoi(handle[1]), 200);
    close(silent);
}

}  // namespace

}  // namespace socket_tags_e2e_test

// The FTP client against a scripted control connection on loopback: command
// lines byte for byte, reply reading, and the data connection of an active
// (PORT) transfer; and its pure pieces over tables.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "server/net/ftp_client.h"
#include "tests/support/scripted_peer.h"

namespace ftp_client_test {

namespace {

using zarvtest::ScriptedPeer;

// A file in /tmp holding the bytes, for a store to send; "" on failure.
std::string scratchFile(const std::string& bytes) {
    char path[] = "/tmp/zarv-ftp-store-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    if (!written)
        std::remove(path);
    return written ? path : "";
}

// The argument of the n-th PORT command in a transcript ("" when none).
std::string portArgument(const std::string& recorded, int n) {
    std::size_t at = 0;
    for (int i = 0; i <= n; ++i) {
        at = recorded.find("PORT ", at);
        if (at == std::string::npos)
            return "";
        at += 5;
    }
    return recorded.substr(at, recorded.find('\r', at) - at);
}

// A small FTP server: greets with `greeting`, answers USER with `userReply`,
// serves STOR (recording the data after "DATA:") and NLST (sending
// `listing`) in active mode, and records every command line.
ScriptedPeer::Script ftpServer(const std::string& greeting, const std::string& userReply,
                               const std::string& listing = "") {
    return [=](int fd, std::string& recorded) {
        zarvtest::sendAll(fd, greeting);
        int data = -1;
        std::string word, argument;
        while (zarvtest::readCommand(fd, recorded, word, argument)) {
            if (word == "USER") {
                zarvtest::sendAll(fd, userReply);
            } else if (word == "PASS") {
                zarvtest::sendAll(fd, "230 in\r\n");
            } else if (word == "TYPE") {
                zarvtest::sendAll(fd, "200 type\r\n");
            } else if (word == "PORT") {
                data = zarvtest::connectToFtpPort(argument);
                zarvtest::sendAll(fd, "200 port\r\n");
            } else if (word == "STOR") {
                zarvtest::sendAll(fd, "150 go\r\n");
                recorded += "DATA:" + zarvtest::readUntilClosed(data, 3000) + "\n";
                close(data);
                zarvtest::sendAll(fd, "226 stored\r\n");
            } else if (word == "NLST") {
                zarvtest::sendAll(fd, "150 go\r\n");
                zarvtest::sendAll(data, listing);
                close(data);
                zarvtest::sendAll(fd, "226 listed\r\n");
            } else {
                zarvtest::sendAll(fd, "500 what\r\n");
            }
        }
    };
}

TEST(FtpClient, AMultiLineGreetingGivesItsLastLine) {
    ScriptedPeer peer(
        ftpServer("220-Welcome\r\n220-second line\r\n220 ready here\r\n", "230 ok\r\n"));
    FtpConnection* c = ftpConnect("127.0.0.1", peer.port(), 5);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->replyCode, 220);
    EXPECT_EQ(c->replyText, "ready here");
    ftpFreeConnection(c);
}

// Each control command waits for its reply, so no write may wait for the
// acknowledgement of the one before (TCP_NODELAY).
TEST(FtpClient, TheControlConnectionSendsEachWriteAtOnce) {
    ScriptedPeer peer(ftpServer("220 hi\r\n", "230 ok\r\n"));
    FtpConnection* c = ftpConnect("127.0.0.1", peer.port(), 5);
    ASSERT_NE(c, nullptr);
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(getsockopt(c->controlSocket, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
    ftpFreeConnection(c);
}

TEST(FtpClient, AGreetingOtherThan220Fails) {
    ScriptedPeer peer(ftpServer("421 too many\r\n", ""));
    EXPECT_EQ(ftpConnect("127.0.0.1", peer.port(), 5), nullptr);
}

TEST(FtpClient, User230LogsInWithoutPass) {
    ScriptedPeer peer(ftpServer("220 hi\r\n", "230 no password needed\r\n"));
    FtpConnection* c = ftpConnect("127.0.0.1", peer.port(), 5);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ftpLogin(c, "u", "p"), 1);
    ftpFreeConnection(c);
    EXPECT_EQ(peer.recorded(), "USER u\r\n");
}

TEST(FtpClient, ARefusedLoginKeepsTheServersText) {
    ScriptedPeer peer(ftpServer("220 hi\r\n", "530 Login incorrect.\r\n"));
    FtpConnection* c = ftpConnect("127.0.0.1", peer.port(), 5);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ftpLogin(c, "u", "p"), 0);
    EXPECT_EQ(c->replyText, "Login incorrect.");
    EXPECT_EQ(c->failure, "Login incorrect.");
    ftpFreeConnection(c);
}

TEST(FtpClient, CommandLinesAreOneLineAndBounded) {
    ScriptedPeer peer(ftpServer("220 hi\r\n", "230 ok\r\n"));
    FtpConnection* c = ftpConnect("127.0.0.1", peer.port(), 5);
    ASSERT_NE(c, nullptr);
    // A line break inside an argument stays inside one command line.
    EXPECT_EQ(ftpCwd(c, "dir\r\nDELE x"), 0);
    // Command, blank, 4090 characters and CR LF do not fit the line buffer.
    EXPECT_EQ(ftpSendCommand(c, "STOR", std::string(4090, 'a').c_str()), 0);
    EXPECT_EQ(ftpSendCommand(c, "STOR", std::string(4088, 'a').c_str()), 1);
    ftpFreeConnection(c);
    std::string recorded = peer.recorded();
    EXPECT_EQ(recorded.substr(0, 18), "CWD dirDELE x\r\nSTO") << recorded;
    std::string expected = "CWD dirDELE x\r\nSTOR " + std::string(4088, 'a') + "\r\n" +
                           "DATA:\n";  // the peer took it for a transfer
    auto diff = std::mismatch(expected.begin(), expected.end(), recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, expected) << "differs at " << (diff.first - expected.begin()) << ": "
                                  << recorded.substr(diff.first - expected.begin(), 30);
}

TEST(FtpClient, AnAsciiStoreSendsCrLf) {
    std::string path = scratchFile("a\nb\n");
    ASSERT_NE(path, "");
    ScriptedPeer peer(ftpServer("220 hi\r\n", "230 ok\r\n"));
    FtpConnection* c = ftpConnect("127.0.0.1", peer.port(), 5);
    ASSERT_NE(c, nullptr);
    FILE* file = std::fopen(path.c_str(), "r");
    EXPECT_EQ(ftpStore(c, "remote.txt", file, 0), 1);
    std::fclose(file);
    ftpFreeConnection(c);
    std::string recorded = peer.recorded();
    // No TYPE for the first ASCII transfer.
    EXPECT_EQ(recorded.find("TYPE"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("STOR remote.txt\r\nDATA:a\r\nb\r\n\n"), std::string::npos) << recorded;
    std::remove(path.c_str());
}

TEST(FtpClient, BinaryStoresSendTypeIOnceForTheSession) {
    std::string path = scratchFile(std::string("a\nb\r\n\0", 6));
    ASSERT_NE(path, "");
    ScriptedPeer peer(ftpServer("220 hi\r\n", "230 ok\r\n"));
    FtpConnection* c = ftpConnect("127.0.0.1", peer.port(), 5);
    ASSERT_NE(c, nullptr);
    for (const char* remote : {"one.bin", "two.bin"}) {
        FILE* file = std::fopen(path.c_str(), "rb");
        EXPECT_EQ(ftpStore(c, remote, file, 1), 1) << remote;
        std::fclose(file);
    }
    ftpFreeConnection(c);
    // The bytes go unchanged, and the second transfer finds the type set.
    std::string data("DATA:a\nb\r\n\0\n", 12);
    EXPECT_EQ(peer.recorded(),
              "TYPE I\r\nPORT " + portArgument(peer.recorded(), 0) + "\r\nSTOR one.bin\r\n" + data +
                  "PORT " + portArgument(peer.recorded(), 1) + "\r\nSTOR two.bin\r\n" + data);
    std::remove(path.c_str());
}

TEST(FtpClient, AListingWithoutAFinalLineEndLosesItsLastLine) {
    ScriptedPeer peer(ftpServer("220 hi\r\n", "230 ok\r\n", "one\r\ntwo\r\nthree"));
    FtpConnection* c = ftpConnect("127.0.0.1", peer.port(), 5);
    ASSERT_NE(c, nullptr);
    std::vector<std::string> names;
    EXPECT_TRUE(ftpNlst(c, ".", names));
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
    ftpFreeConnection(c);
}

TEST(FtpClient, ReplyLinesAndListingsAndAsciiConversions) {
    struct {
        const char* line;
        int code;
        const char* text;
    } replies[] = {{"220 ready", 220, "ready"},
                   {"220-more", -1, ""},
                   {"22 x", -1, ""},
                   {"abc def", -1, ""},
                   {"550 ", 550, ""}};
    for (const auto& r : replies) {
        std::string text;
        EXPECT_EQ(ftpFinalReplyCode(r.line, text), r.code) << r.line;
        if (r.code >= 0) {
            EXPECT_EQ(text, r.text) << r.line;
        }
    }
    struct {
        int port;
        int connectsTo;
    } ports[] = {{0, 21}, {21, 21}, {2121, 2121}};
    for (const auto& p : ports)
        EXPECT_EQ(ftpControlPort(p.port), p.connectsTo) << p.port;
    EXPECT_EQ(ftpSplitListing("a\r\nb\nc\r\n"), (std::vector<std::string>{"a", "b\nc"}));
    EXPECT_TRUE(ftpSplitListing("").empty());
    struct {
        const char* text;
        long long size;
    } openings[] = {
        {"Opening BINARY mode data connection for rand.bin (1048576 bytes).", 1048576},
        {"Opening ASCII mode data connection for a (b) (0 bytes)", 0},
        {"File status okay. About to open data connection.", -1},
        {"Opening data connection for x (12 bytes", -1},
        {"Opening data connection for (bytes) x", -1},
        {"Opening data connection for x ( 12 bytes)", -1},
        {"(999999999999999999 bytes)", 999999999999999999LL},
        {"(9999999999999999999 bytes)", -1},  // would not fit: no size
        {"12 bytes)", -1},
    };
    for (const auto& o : openings)
        EXPECT_EQ(ftpAnnouncedSize(o.text), o.size) << o.text;
    struct {
        std::vector<std::string> pieces;
        std::string out;
    } conversions[] = {
        {{"a\r\nb\r\n"}, "a\nb\n"},
        {{"a\r", "\nb"}, "a\nb"},  // CR LF split over two pieces
        {{"a\rb"}, "a\rb"},        // a lone CR stays
        {{"x\r"}, "x"},            // held back at the end (the caller writes it)
    };
    for (const auto& c : conversions) {
        bool held = false;
        std::string out;
        for (const std::string& piece : c.pieces)
            ftpAsciiFromWire(piece.data(), piece.size(), &held, out);
        EXPECT_EQ(out, c.out);
    }
}

}  // namespace

}  // namespace ftp_client_test

// The server side of the front-end protocol, over a socket pair: the test
// writes the front end's packets, readFeRequest reads them into a request
// object, and the test checks the maps, the answers and the result.

#include "server/core/fe_protocol.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/packet.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/base/script_value.h"
#include "server/core/packet_refusal_log.h"
#include "server/core/settings/front_end_settings.h"
#include "server/core/settings/path_settings.h"

namespace fe_protocol_test {

namespace {

using Packets = std::vector<std::string>;

// This builds an upload or raw-body chunk packet: flag byte 1, then the data, so chunk("ab") is
// three bytes.
std::string chunk(const std::string& data) {
    return std::string(1, '\x01') + data;
}
// This packet ends a chunk list: one zero byte and no data.
const std::string kEndChunk(1, '\0');

class FeProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        // The process locks must exist first, because configMutex, used in setTempFolder and
        // TearDown, is one of them.
        ASSERT_TRUE(createProcessLocks());
        // fds_[0] is the server's end and is handed to request_. The test writes the front end's
        // packets into fds_[1] and reads the answers from it.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
        request_.socket = fds_[0];
        // Without connected set, readFeRequest reads nothing and returns 1, as
        // NothingIsReadWhenNotConnected shows.
        request_.connected = 1;
        char pattern[] = "/tmp/zarv-fe-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The globals the tests change are saved here and put back in TearDown, so one test's
        // settings do not reach the next.
        saved_.password = frontEndSettings.ZarvServerPassword;
        saved_.logLevel = currentLogLevel();
        saved_.fileIO = pathSettings.FileIOPath;
        frontEndSettings.ZarvServerPassword.clear();
        setLogLevel(1);
        // The log goes into the temporary folder, where tests read it back with fileText.
        setLogFilePath(dir_ + "/zarvel.log");
        setTempFolder(true);
    }
    void TearDown() override {
        // Both socket ends are closed first. Then the settings are restored under configMutex, and
        // the log path is cleared before the folder holding the log is removed.
        close(fds_[0]);
        close(fds_[1]);
        frontEndSettings.ZarvServerPassword = saved_.password;
        setLogLevel(saved_.logLevel);
        {
            std::lock_guard<ProcessMutex> lock(configMutex);
            pathSettings.FileIOPath = saved_.fileIO;
        }
        setLogFilePath("");
        std::error_code removeError;
        // The error_code overload reports a failed removal through the expectation instead of
        // throwing.
        std::filesystem::remove_all(dir_, removeError);
        EXPECT_FALSE(removeError) << removeError.message();
    }

    // The FileIO paths are replaced with one writable /temp entry mapped to the test folder, or
    // none when present is false.
    void setTempFolder(bool present) {
        std::lock_guard<ProcessMutex> lock(configMutex);
        pathSettings.FileIOPath.clear();
        if (!present)
            return;
        FileIOPathEntry entry;
        entry.logicalPath = "/temp";
        entry.physicalPath = dir_;
        entry.writeAllowed = 1;
        pathSettings.FileIOPath.push_back(entry);
    }

    void send(const Packets& packets) {
        for (const std::string& p : packets)
            ASSERT_EQ(packetWrite(fds_[1], p.data(), p.size()), PACKET_OK);
    }

    // The whole request after the password: version, CGI variables, lists,
    // uploads and raw body, as the front ends send it.
    static Packets requestBody(const Packets& cgi, const Packets& url = {"0"},
                               const Packets& form = {"0"}, const Packets& cookies = {"0"},
                               const Packets& uploads = {"0"}, const Packets& raw = {"0"}) {
        // This builds the packets that follow the password. They are version 30 on platform 2, the
        // CGI list between its markers, then the query-string, form and cookie lists, the uploads
        // and the raw body, each defaulting to a single "0". For example, requestBody({}) is eight
        // packets.
        Packets all = {"__VERSION:30,2", "__BeginCGI"};
        all.insert(all.end(), cgi.begin(), cgi.end());
        all.push_back("__EndCGI");
        for (const Packets* part : {&url, &form, &cookies, &uploads, &raw})
            all.insert(all.end(), part->begin(), part->end());
        return all;
    }

    int read(const std::string& greeting, bool* isMonitor = nullptr) {
        bool monitor = false;
        // 7 is passed as readFeRequest's second argument, and the greeting as a strdup copy. In
        // the cases below the result is 1 for an accepted request, 0 for a refusal and -1 for an
        // outdated front end.
        int rc = readFeRequest(&request_, 7, &monitor, strdup(greeting.c_str()));
        if (isMonitor != nullptr)
            *isMonitor = monitor;
        return rc;
    }

    // What the server sent to the front end.
    Packets answers() {
        // Shutting the server end for writing lets packetRead on the other end hit end of stream
        // once the written answers are read, so the loop ends.
        shutdown(fds_[0], SHUT_WR);
        Packets packets;
        for (;;) {
            char* data = nullptr;
            uint32_t length = 0;
            // Each packet is read into an allocated buffer, copied into the list and freed. Any
            // result other than PACKET_OK ends the list.
            if (packetRead(fds_[1], kDefaultLargePacketCap, &data, &length) != PACKET_OK)
                break;
            packets.emplace_back(data, length);
            std::free(data);
        }
        return packets;
    }

    std::string value(const CgiVarMap& map, const char* name) {
        auto it = map.find(vxstring(name));
        // A missing name gives "<absent>", so an empty value and a missing entry stay distinct.
        return it == map.end() ? std::string("<absent>") : std::string(it->second);
    }

    std::string physicalOf(const vxstring& logical) {
        std::string text(logical);
        // Stored files are named by logical paths starting "/Temp/zarv". Dropping the six
        // characters of "/Temp/" joins the rest to the folder, so "/Temp/zarvAB" becomes dir_ +
        // "/zarvAB".
        EXPECT_EQ(text.rfind("/Temp/zarv", 0), 0u) << text;
        return dir_ + "/" + text.substr(6);
    }

    static std::string fileText(const std::string& path) {
        // This reads the whole file as bytes; a file that cannot be opened gives an empty string.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    int fds_[2] = {-1, -1};
    cgiClass request_;
    std::string dir_;
    // These hold the values SetUp replaced, restored in TearDown.
    struct {
        std::string password;
        int logLevel = 0;
        std::vector<FileIOPathEntry> fileIO;
    } saved_;
};

// ---------------------------------------------------------------- handshake

TEST_F(FeProtocol, CompleteRequestAnswersOneAndFillsTheCgiMap) {
    // The empty password goes first, matching the empty configured password, then the whole
    // request.
    send({""});
    send(requestBody({"15;10.1.2.3"}));
    EXPECT_EQ(read("__PWD"), 1);
    // The only packet the server sent is the password answer.
    EXPECT_EQ(answers(), Packets{"1"});
    EXPECT_EQ(value(request_.cgiVars, "REMOTE_ADDR"), "10.1.2.3");
    EXPECT_EQ(request_.frontEndVersion, 30);
    // The version packet "30,2" gives front-end version 30 and platform "Linux".
    EXPECT_STREQ(request_.frontEndPlatform, "Linux");
    // With "__PWD", no status line is asked for.
    EXPECT_TRUE(request_.statusText.empty());
}

TEST_F(FeProtocol, GreetingSelectsModeOrIsRefused) {
    // "__pwd" and "__pWD" ask for a "200 OK" status line, while "__PWD" and "__PwD" do not.
    // "__MON" in either case marks a monitor, and anything else, including an extra letter or an
    // empty greeting, gets 0.
    struct Case {
        const char* greeting;
        int rc;
        const char* status;
        bool monitor;
    } cases[] = {
        {"__pwd", 1, "200 OK\n", false}, {"__pWD", 1, "200 OK\n", false},
        {"__PwD", 1, "", false},         {"__MON", 1, "", true},
        {"__mon", 1, "", true},          {"HELLO", 0, "", false},
        {"__PWDX", 0, "", false},        {"", 0, "", false},
    };
    // Each case gets a fresh request and socket pair, so a refused greeting leaves no unread
    // packets behind for the next.
    for (const Case& c : cases) {
        cgiClass fresh;
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        fresh.socket = pair[0];
        fresh.connected = 1;
        Packets packets = {""};
        Packets body = requestBody({});
        packets.insert(packets.end(), body.begin(), body.end());
        for (const std::string& p : packets)
            ASSERT_EQ(packetWrite(pair[1], p.data(), p.size()), PACKET_OK);
        bool monitor = false;
        EXPECT_EQ(readFeRequest(&fresh, 1, &monitor, strdup(c.greeting)), c.rc) << c.greeting;
        EXPECT_STREQ(fresh.statusText, c.status) << c.greeting;
        EXPECT_EQ(monitor, c.monitor) << c.greeting;
        close(pair[0]);
        close(pair[1]);
    }
}

TEST_F(FeProtocol, PasswordRules) {
    struct Case {
        const char* configured;
        const char* given;
        bool accepted;
    } cases[] = {
        {"", "", true},
        {"", "x", false},
        {"Secret", "Secret", true},
        {"Secret", "sECRET", true},
        {"Secret", "Secre", false},
        {"Secret", "Secrets", false},
        {"Secret", "", false},
    };
    for (const Case& c : cases) {
        // The check accepts a password equal to the configured one ignoring case, at the same
        // length. An empty configuration accepts only the empty password.
        frontEndSettings.ZarvServerPassword = c.configured;
        EXPECT_EQ(checkClientPassword(c.given, 1), c.accepted) << c.configured << "/" << c.given;
    }
    frontEndSettings.ZarvServerPassword.clear();
    // A null password counts as the empty one: it is accepted with no password configured and
    // refused with one.
    EXPECT_TRUE(checkClientPassword(nullptr, 1));
    frontEndSettings.ZarvServerPassword = "Secret";
    EXPECT_FALSE(checkClientPassword(nullptr, 1));
}

TEST_F(FeProtocol, RefusedPasswordAnswersZeroAndNeverReachesTheLog) {
    frontEndSettings.ZarvServerPassword = "TopSecretWord";
    // Only the wrong password is sent, since the server stops at the password and reads no more.
    send({"WrongGuessWord"});
    EXPECT_EQ(read("__PWD"), 0);
    // The refusal is answered "0", and no further packet follows.
    EXPECT_EQ(answers(), Packets{"0"});
    std::string log = fileText(dir_ + "/zarvel.log");
    // The log records a refusal but neither the configured word nor the given one.
    EXPECT_NE(log.find("refused"), std::string::npos) << log;
    EXPECT_EQ(log.find("TopSecretWord"), std::string::npos) << log;
    EXPECT_EQ(log.find("WrongGuessWord"), std::string::npos) << log;
}

// Compile number 29 is refused with -1, yet its number and platform are still stored. Platform 6
// gives "AIX", 0 gives "Win95" and 2 gives "Linux", while a missing platform, -1 or 7 gives "NT".
// A packet that is not "__VERSION:" with numbers gets -1 and version 0.
TEST_F(FeProtocol, VersionPacketRules) {
    struct Case {
        const char* version;
        int rc;
        int compileNumber;
        const char* platform;  // null: none stored
    } cases[] = {
        {"__VERSION:29,2", -1, 29, "Linux"}, {"__VERSION:30,6", 1, 30, "AIX"},
        {"__VERSION:31", 1, 31, "NT"},       {"__VERSION:40,-1", 1, 40, "NT"},
        {"__VERSION:40,7", 1, 40, "NT"},     {"__VERSION:40,0", 1, 40, "Win95"},
        {"__VERSIONX", -1, 0, "NT"},
    };
    for (const Case& c : cases) {
        cgiClass fresh;
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        fresh.socket = pair[0];
        fresh.connected = 1;
        // The packets are the empty password, the version under test, an empty CGI list and five
        // "0" packets.
        Packets packets = {"", c.version, "__BeginCGI", "__EndCGI", "0", "0", "0", "0", "0"};
        for (const std::string& p : packets)
            ASSERT_EQ(packetWrite(pair[1], p.data(), p.size()), PACKET_OK);
        bool monitor = false;
        EXPECT_EQ(readFeRequest(&fresh, 1, &monitor, strdup("__PWD")), c.rc) << c.version;
        EXPECT_EQ(fresh.frontEndVersion, c.compileNumber) << c.version;
        EXPECT_STREQ(fresh.frontEndPlatform, c.platform) << c.version;
        close(pair[0]);
        close(pair[1]);
    }
}

TEST_F(FeProtocol, VersionPacketIsOptional) {
    // With no version packet, the CGI list is read directly, the version stays 0 and no platform
    // is set.
    send({"", "__BeginCGI", "15;1.2.3.4", "__EndCGI", "0", "0", "0", "0", "0"});
    EXPECT_EQ(read("__PWD"), 1);
    EXPECT_EQ(request_.frontEndVersion, 0);
    EXPECT_EQ(request_.frontEndPlatform, nullptr);
    EXPECT_EQ(value(request_.cgiVars, "REMOTE_ADDR"), "1.2.3.4");
}

TEST_F(FeProtocol, BrokenRequestsFail) {
    struct Case {
        const char* what;
        Packets packets;
    } cases[] = {
        {"no __BeginCGI", {"", "__VERSION:30,2", "__BeginCgi"}},
        {"CGI packet without ;", {"", "__VERSION:30,2", "__BeginCGI", "15 10.1.2.3"}},
        {"closed in the CGI list", {"", "__VERSION:30,2", "__BeginCGI", "15;a"}},
        {"closed in the form list", {"", "__BeginCGI", "__EndCGI", "0", "2", "a", "1"}},
        {"closed in an upload",
         {"", "__BeginCGI", "__EndCGI", "0", "0", "0", "1", "f", "", "\x01x"}},
        {"closed before the body flag", {"", "__BeginCGI", "__EndCGI", "0", "0", "0", "0"}},
    };
    // Each case's packets stop short of a whole request. Shutting the front end's side gives the
    // server end of stream there instead of a wait, and every case must return 0.
    for (const Case& c : cases) {
        cgiClass fresh;
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        fresh.socket = pair[0];
        fresh.connected = 1;
        for (const std::string& p : c.packets)
            ASSERT_EQ(packetWrite(pair[1], p.data(), p.size()), PACKET_OK);
        shutdown(pair[1], SHUT_WR);
        bool monitor = false;
        EXPECT_EQ(readFeRequest(&fresh, 1, &monitor, strdup("__PWD")), 0) << c.what;
        close(pair[0]);
        close(pair[1]);
    }
}

TEST_F(FeProtocol, PasswordOverTheSmallCapIsRefusedUnread) {
    // Only the header is sent: nothing may be allocated or read for it.
    unsigned char header[4];
    // packetPutLength writes the four-byte length header, announcing one byte over
    // kSmallPacketCap, and no payload follows.
    packetPutLength(header, kSmallPacketCap + 1);
    ASSERT_EQ(write(fds_[1], header, 4), 4);
    EXPECT_EQ(read("__PWD"), 0);
    // The request is refused before any answer, so not even the "0" of a wrong password is sent.
    EXPECT_TRUE(answers().empty());
}

// The packets that carry a word or a number (the version, the packet after
// it, the list counts, the upload count, the raw-body flag) are held to the
// cap the password has, whatever MaxPacketSize and MaxRequestBody allow: a
// header announcing 200 MB there is refused, logged, and none of its bytes
// are read, where it was once gathered up to MaxPacketSize.
TEST_F(FeProtocol, AWordOrNumberPacketOverTheSmallCapIsRefusedUnread) {
    // These are the packets of a request up to the end of an empty CGI list.
    const Packets cgiDone = {"", "__VERSION:30,2", "__BeginCGI", "__EndCGI"};
    struct Case {
        const char* what;
        Packets before;  // what comes before the oversized packet
    };
    const Case cases[] = {
        {"the version packet", {""}},
        {"the packet after the version", {"", "__VERSION:30,2"}},
        {"the query-string count", cgiDone},
        {"the form count", {"", "__BeginCGI", "__EndCGI", "0"}},
        {"the cookie count", {"", "__BeginCGI", "__EndCGI", "0", "0"}},
        {"the upload count", {"", "__BeginCGI", "__EndCGI", "0", "0", "0"}},
        {"the raw-body flag", {"", "__BeginCGI", "__EndCGI", "0", "0", "0", "0"}},
    };
    // The oversized header announces 200,000,000 bytes, but only 1000 bytes of payload follow
    // before the front end's side is shut.
    const uint32_t kAnnounced = 200000000;
    const std::string kSent(1000, '9');  // of the payload, before the peer stops
    for (const Case& c : cases) {
        // The refusal log state and the log file are reset for each case, so the line below is
        // looked for in that case's output only.
        packetRefusalLog().reset();
        std::ofstream(dir_ + "/zarvel.log", std::ios::trunc).close();
        cgiClass fresh;
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        fresh.socket = pair[0];
        fresh.connected = 1;
        for (const std::string& p : c.before)
            ASSERT_EQ(packetWrite(pair[1], p.data(), p.size()), PACKET_OK);
        unsigned char header[4];
        packetPutLength(header, kAnnounced);
        ASSERT_EQ(write(pair[1], header, 4), 4);
        ASSERT_EQ(write(pair[1], kSent.data(), kSent.size()), static_cast<ssize_t>(kSent.size()));
        shutdown(pair[1], SHUT_WR);
        bool monitor = false;
        EXPECT_EQ(readFeRequest(&fresh, 1, &monitor, strdup("__PWD")), 0) << c.what;
        int unread = -1;
        // FIONREAD gives the bytes still waiting at the server's end. All 1000 being there shows
        // that none of the payload was read.
        ASSERT_EQ(ioctl(pair[0], FIONREAD, &unread), 0);
        EXPECT_EQ(unread, static_cast<int>(kSent.size())) << c.what << ": its payload was read";
        // A state other than kFailed shows the read stopped at the header's length, not at the end
        // of the stream.
        EXPECT_NE(fresh.state, commClass::kFailed) << c.what << ": read to the end of the stream";
        std::string log = fileText(dir_ + "/zarvel.log");
        EXPECT_NE(log.find("Error: Packet too large (200000000) from uid"), std::string::npos)
            << c.what << "\n"
            << log;
        close(pair[0]);
        close(pair[1]);
    }
}

TEST_F(FeProtocol, RequestPacketOverMaxPacketSizeFails) {
    int saved = frontEndSettings.MaxPacketSize;
    // MaxPacketSize 100 is set against a CGI packet of 203 bytes, and the setting is put back at
    // the end.
    frontEndSettings.MaxPacketSize = 100;
    send({"", "__VERSION:30,2", "__BeginCGI", "15;" + std::string(200, 'a')});
    EXPECT_EQ(read("__PWD"), 0);
    frontEndSettings.MaxPacketSize = saved;
}

TEST_F(FeProtocol, NothingIsReadWhenNotConnected) {
    // With connected at 0, the call returns 1 at once and clears monitor even though it started
    // true. The greeting is not looked at.
    request_.connected = 0;
    bool monitor = true;
    EXPECT_EQ(read("garbage", &monitor), 1);
    EXPECT_FALSE(monitor);
}

// ---------------------------------------------------------------- variables

TEST_F(FeProtocol, CgiIdsMapToNames) {
    send({""});
    // Id 12 fills both REFERER and HTTP_REFERER, and -75 fills a device-capability header. Id 2
    // fills SERVER_NAME, where the later packet "final" replaces "a;b;c". Ids 13, 0, 81 and -69
    // and the non-number "abc" give no entry, so there are four names in all.
    send(requestBody(
        {"12;http://ref", "-75;1", "13;x", "0;y", "81;z", "-69;w", "2;a;b;c", "2;final", "abc;q"}));
    EXPECT_EQ(read("__PWD"), 1);
    EXPECT_EQ(value(request_.cgiVars, "REFERER"), "http://ref");
    EXPECT_EQ(value(request_.cgiVars, "HTTP_REFERER"), "http://ref");
    EXPECT_EQ(value(request_.cgiVars, "HTTP_X_UP_DEVCAP_SMARTDIALING"), "1");
    EXPECT_EQ(value(request_.cgiVars, "SERVER_NAME"), "final");
    EXPECT_EQ(request_.cgiVars.size(), 4u);
}

TEST_F(FeProtocol, FieldWithSemicolonsKeepsEverythingAfterTheFirst) {
    send({""});
    // The value is everything after the first ";", later semicolons included.
    send(requestBody({"2;a;b;c"}));
    EXPECT_EQ(read("__PWD"), 1);
    EXPECT_EQ(value(request_.cgiVars, "SERVER_NAME"), "a;b;c");
}

TEST_F(FeProtocol, FormListsJoinRepeatsImageButtonsAndMasks) {
    send({""});
    // Lookups ignore case: "A" in the query list joins "a", "COLOR" joins "color", and "btn.y"
    // finds the "btn.Y" field.
    send(requestBody({}, {"2", "a", "1", "A", "2"},
                     {"7", "color", "red", "COLOR", "blue", "btn.x", "10", "btn.Y", "20",
                      "zip_MASK=0,0", "12345", "my_field=1", "v", "plain.z", "p"},
                     {"1", "c", "v"}));
    EXPECT_EQ(read("__PWD"), 1);
    EXPECT_EQ(value(request_.urlVars, "a"), "1,2");
    EXPECT_EQ(value(request_.formVars, "color"), "red,blue");
    // The image-button coordinates ".x" and ".y" also give a joint entry under the bare name,
    // "10,20", but "plain.z" gets no such entry.
    EXPECT_EQ(value(request_.formVars, "btn"), "10,20");
    EXPECT_EQ(value(request_.formVars, "btn.x"), "10");
    EXPECT_EQ(value(request_.formVars, "btn.y"), "20");
    // A name with a mask suffix before "=" is stored under the part before "=". "my_field=1" has
    // no mask suffix and keeps its name whole.
    EXPECT_EQ(value(request_.formVars, "zip_MASK"), "0,,0,12345");
    EXPECT_EQ(value(request_.formVars, "my_field=1"), "v");
    EXPECT_EQ(value(request_.formVars, "plain.z"), "p");
    EXPECT_EQ(value(request_.formVars, "plain"), "<absent>");
    EXPECT_EQ(value(request_.cookies, "c"), "v");
    // formOrder keeps each name once, at its first appearance, with the joint "btn" ahead of its
    // coordinates.
    std::vector<std::string> order(request_.formOrder.begin(), request_.formOrder.end());
    EXPECT_EQ(order, (std::vector<std::string>{"color", "btn", "btn.x", "btn.Y", "zip_MASK",
                                               "my_field=1", "plain.z"}));
}

TEST_F(FeProtocol, MaskSuffixRules) {
    struct Case {
        const char* name;
        bool mask;
    } cases[] = {
        {"zip_MASK=", true}, {"a_MASKED=", true},  {"_MASK=", false},
        {"a_mask=", false},  {"my_field=", false}, {"a_b_MASK=", true},
    };
    for (const Case& c : cases) {
        const char* equals = std::strchr(c.name, '=');
        // hasMaskSuffix gets the name and a pointer to its "=". "_MASK" needs at least one
        // character before it and must be upper case, and "_MASKED" counts too.
        EXPECT_EQ(hasMaskSuffix(c.name, equals), c.mask) << c.name;
    }
}

// ---------------------------------------------------------------- uploads and body

TEST_F(FeProtocol, UploadIsStoredInAPrivateTemporaryFile) {
    send({""});
    // Two uploads share the same field: "a.txt" with two data chunks, then one with no client name
    // whose chunk is dropped.
    send(requestBody({}, {"0"}, {"0"}, {"0"},
                     {"2", "file", "a.txt", chunk("abc"), chunk("def"), kEndChunk, "file", "",
                      chunk("dropped"), kEndChunk}));
    EXPECT_EQ(read("__PWD"), 1);
    UploadEntry entry;
    // The upload is found by "FILE", so field names ignore case.
    ASSERT_TRUE(request_.getUpload("FILE", entry));
    // The client name and the server path each end in a comma, and the dropped second upload adds
    // nothing to either.
    EXPECT_STREQ(entry.clientName, "a.txt,");
    std::string paths(entry.serverPath);
    ASSERT_EQ(paths.back(), ',');
    vxstring first(paths.substr(0, paths.size() - 1).c_str());
    std::string physical = physicalOf(first);
    // The two chunks are joined in order in one file.
    EXPECT_EQ(fileText(physical), "abcdef");
    struct stat info {};
    ASSERT_EQ(stat(physical.c_str(), &info), 0);
    // The stored file is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // uploadOrder holds one field name, although two uploads were sent under it.
    EXPECT_EQ(request_.uploadOrder.size(), 1u);
}

TEST_F(FeProtocol, UploadWithoutClientNameDropsItsChunks) {
    send({""});
    // Here an empty packet ends the chunks, as kEndChunk does elsewhere, and the request is still
    // accepted.
    send(requestBody({}, {"0"}, {"0"}, {"0"}, {"1", "f", "", chunk("xyz"), ""}));
    EXPECT_EQ(read("__PWD"), 1);
    UploadEntry entry;
    ASSERT_TRUE(request_.getUpload("f", entry));
    // The field is still recorded, with no file and no client name.
    EXPECT_TRUE(entry.serverPath.empty());
    EXPECT_TRUE(entry.clientName.empty());
}

TEST_F(FeProtocol, RawBodyIsStoredAndNamedByHttpDataFile) {
    send({""});
    // Raw-body flag "1" is followed by its chunks. The stored file holds their bytes in order, ";"
    // included, and HTTP_DATAFILE gives its logical path.
    send(requestBody({}, {"0"}, {"0"}, {"0"}, {"0"},
                     {"1", chunk("part1;"), chunk("part2"), kEndChunk}));
    EXPECT_EQ(read("__PWD"), 1);
    std::string logical = value(request_.cgiVars, "HTTP_DATAFILE");
    EXPECT_EQ(fileText(physicalOf(vxstring(logical.c_str()))), "part1;part2");
}

TEST_F(FeProtocol, NoRawBodyLeavesNoDataFile) {
    send({""});
    send(requestBody({}));
    EXPECT_EQ(read("__PWD"), 1);
    // With raw-body flag "0", no HTTP_DATAFILE entry is made.
    EXPECT_EQ(value(request_.cgiVars, "HTTP_DATAFILE"), "<absent>");
}

TEST_F(FeProtocol, UploadWithoutTempFolderFailsWithTraceLine) {
    // With no /temp folder the upload cannot be stored, so the read fails and the log names the
    // missing path.
    setTempFolder(false);
    send({""});
    send(requestBody({}, {"0"}, {"0"}, {"0"}, {"1", "f", "a.txt", chunk("x"), kEndChunk}));
    EXPECT_EQ(read("__PWD"), 0);
    EXPECT_NE(fileText(dir_ + "/zarvel.log")
                  .find("Error: No logical path /temp defined in [File IO] section of zarvsvr.ini"),
              std::string::npos);
}

// ---------------------------------------------------------------- the body limit and stored files

// The files of the temporary folder other than the log.
std::vector<std::string> storedFiles(const std::string& dir) {
    // Every entry of the folder except the log counts, so stored uploads and raw bodies show up
    // here.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename() != "zarvel.log")
            names.push_back(entry.path().string());
    }
    return names;
}

// One request on a connection and a request object of its own (the
// fixture's carries one request only): its result, and how many files were
// stored while the request object lived.
int readOwnRequest(const Packets& body, size_t* storedWhileAlive, const std::string& dir) {
    int pair[2];
    // A socketpair failure returns -2, a value no case expects.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -2;
    int rc;
    {
        // The request object lives in this block only. Its files are counted before it ends, and
        // the caller checks the folder afterwards.
        cgiClass request;
        request.socket = pair[0];
        request.connected = 1;
        // The front end's side is not shut here; each case's packets either make a whole request
        // or run over a limit.
        packetWrite(pair[1], "", 0);  // the empty password
        for (const std::string& p : body)
            packetWrite(pair[1], p.data(), p.size());
        bool monitor = false;
        rc = readFeRequest(&request, 7, &monitor, strdup("__PWD"));
        *storedWhileAlive = storedFiles(dir).size();
    }
    close(pair[0]);
    close(pair[1]);
    return rc;
}

TEST_F(FeProtocol, VariableAndBodyBytesOverMaxRequestBodyAreRefusedAndNothingStoredStays) {
    const int savedLimit = frontEndSettings.MaxRequestBody;
    // The limit is 10 bytes, and every case below sits at it or one byte over unless said
    // otherwise.
    frontEndSettings.MaxRequestBody = 10;
    struct Case {
        const char* what;
        Packets body;
        bool accepted;
        size_t stored;  // files while the request lived
    };
    // Worked sums: "abcde" plus "12345" is 10 and accepted, while "123456" makes 11. "f", "a.txt",
    // "12" and "34" also give 10. "15;1234" plus "11;" is 10, counted whole. "1;", the three
    // two-byte pairs and the raw "678" give 11. An empty chunk adds 1 for its flag byte.
    const Case cases[] = {
        {"form fields at the limit", requestBody({}, {"0"}, {"1", "abcde", "12345"}), true, 0},
        {"form fields one byte over", requestBody({}, {"0"}, {"1", "abcde", "123456"}), false, 0},
        // The field's name and the client's file name count with the data.
        {"an upload at the limit",
         requestBody({}, {"0"}, {"0"}, {"0"},
                     {"1", "f", "a.txt", chunk("12"), chunk("34"), kEndChunk}),
         true, 1},
        {"an upload one byte over",
         requestBody({}, {"0"}, {"0"}, {"0"},
                     {"1", "f", "a.txt", chunk("12"), chunk("345"), kEndChunk}),
         false, 1},
        {"an upload's names one byte over",
         requestBody({}, {"0"}, {"0"}, {"0"}, {"1", "field", "a.txt0", kEndChunk}), false, 0},
        {"an upload announcing far more in one chunk",
         requestBody({}, {"0"}, {"0"}, {"0"},
                     {"1", "f", "a.txt", chunk(std::string(5000, 'x')), kEndChunk}),
         false, 1},
        // A chunk that carries no data still counts its flag byte.
        {"empty upload chunks",
         requestBody({}, {"0"}, {"0"}, {"0"},
                     {"1", "f", "", chunk(""), chunk(""), chunk(""), chunk(""), chunk(""),
                      chunk(""), chunk(""), chunk(""), chunk(""), chunk(""), kEndChunk}),
         false, 0},
        {"empty raw-body chunks",
         requestBody({}, {"0"}, {"0"}, {"0"}, {"0"},
                     {"1", chunk("12345"), chunk(""), chunk(""), chunk(""), chunk(""), chunk(""),
                      chunk(""), kEndChunk}),
         false, 1},
        {"dropped upload chunks count too",
         requestBody({}, {"0"}, {"0"}, {"0"},
                     {"1", "f", "", chunk(std::string(10, 'x')), kEndChunk}),
         false, 0},
        {"a raw body one byte over",
         requestBody({}, {"0"}, {"0"}, {"0"}, {"0"}, {"1", chunk(std::string(11, 'r')), kEndChunk}),
         false, 1},
        {"CONTENT one byte over", requestBody({"41;" + std::string(11, 'c')}), false, 0},
        {"fields and an upload together one byte over",
         requestBody({}, {"0"}, {"1", "ab", ""}, {"0"},
                     {"1", "f", "a.txt", chunk("123"), kEndChunk}),
         false, 1},
        // Every variable's bytes count, not only the body's.
        {"query-string variables at the limit", requestBody({}, {"2", "q", "1234", "r", "5678"}),
         true, 0},
        {"query-string variables one byte over", requestBody({}, {"2", "q", "1234", "r", "56789"}),
         false, 0},
        {"a query-string value far over, refused at its length",
         requestBody({}, {"1", "q", std::string(5000, 'q')}), false, 0},
        {"cookies one byte over", requestBody({}, {"0"}, {"0"}, {"1", "k", std::string(10, 'k')}),
         false, 0},
        // A CGI packet counts whole: its id and ";" as well as its value.
        {"CGI packets at the limit", requestBody({"15;1234", "11;"}), true, 0},
        {"CGI packets one byte over", requestBody({"15;1234", "11;a"}), false, 0},
        {"CGI packets without values", requestBody(Packets(4, "99;")), false, 0},
        {"a CGI packet whose id is long", requestBody({std::string(20, '0') + "15;x"}), false, 0},
        {"a CGI value of an unknown id counts too", requestBody({"99;" + std::string(11, 'x')}),
         false, 0},
        {"a CGI value far over, refused at its length",
         requestBody({"15;" + std::string(5000, 'x')}), false, 0},
        {"all of them together one byte over",
         requestBody({"1;"}, {"1", "q", "3"}, {"1", "f", "4"}, {"1", "k", "5"}, {"0"},
                     {"1", chunk("678"), kEndChunk}),
         false, 1},
    };
    for (const Case& c : cases) {
        size_t stored = 0;
        int rc = readOwnRequest(c.body, &stored, dir_);
        EXPECT_EQ(c.accepted ? 1 : 0, rc) << c.what;
        // A refused upload or raw body may already have a stored file while the request lives, as
        // the counts of 1 show.
        EXPECT_EQ(c.stored, stored) << c.what;
        // Once the request object is gone, no stored file remains, whether the request was
        // accepted or refused.
        EXPECT_TRUE(storedFiles(dir_).empty()) << c.what << ": a file outlived its request";
    }
    std::string log = fileText(dir_ + "/zarvel.log");
    // The refusal log line names the setting and its value in bytes.
    EXPECT_NE(
        log.find("Error: Refused a request carrying more than [Admin] MaxRequestBody (10 bytes)"),
        std::string::npos)
        << log;
    frontEndSettings.MaxRequestBody = savedLimit;
}

// A packet refused by MaxRequestBody is logged as that limit alone, one
// refused by MaxPacketSize as a packet too large alone: the log names the
// setting to raise.
TEST_F(FeProtocol, ARefusedPacketIsLoggedAsTheLimitThatRefusedIt) {
    const int savedBody = frontEndSettings.MaxRequestBody;
    const int savedPacket = frontEndSettings.MaxPacketSize;
    const char kBodyLine[] = "Refused a request carrying more than [Admin] MaxRequestBody";
    const char kPacketLine[] = "Packet too large (";
    struct Case {
        const char* what;
        int maxPacket, maxBody;
        Packets body;
        const char* logged;
        const char* notLogged;
    };
    // 500 bytes is over whichever of the two limits is 100 and under the one that is 1000.
    const std::string big(500, 'x');
    const Case cases[] = {
        {"a form value over the body limit", 1000, 100, requestBody({}, {"0"}, {"1", "f", big}),
         kBodyLine, kPacketLine},
        {"a form value over the packet size", 100, 1000, requestBody({}, {"0"}, {"1", "f", big}),
         kPacketLine, kBodyLine},
        {"a CGI value over the body limit", 1000, 100, requestBody({"15;" + big}), kBodyLine,
         kPacketLine},
        {"a CGI value over the packet size", 100, 1000, requestBody({"15;" + big}), kPacketLine,
         kBodyLine},
        {"an upload chunk over the body limit", 1000, 100,
         requestBody({}, {"0"}, {"0"}, {"0"}, {"1", "f", "", chunk(big), kEndChunk}), kBodyLine,
         kPacketLine},
        {"a raw-body chunk over the packet size", 100, 1000,
         requestBody({}, {"0"}, {"0"}, {"0"}, {"0"}, {"1", chunk(big), kEndChunk}), kPacketLine,
         kBodyLine},
    };
    // Each case clears the log and the refusal state and sets both limits. It then checks that
    // only the line of the limit that refused appears.
    for (const Case& c : cases) {
        packetRefusalLog().reset();
        std::ofstream(dir_ + "/zarvel.log", std::ios::trunc).close();
        frontEndSettings.MaxPacketSize = c.maxPacket;
        frontEndSettings.MaxRequestBody = c.maxBody;
        size_t stored = 0;
        EXPECT_EQ(readOwnRequest(c.body, &stored, dir_), 0) << c.what;
        std::string log = fileText(dir_ + "/zarvel.log");
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << "\n" << log;
        EXPECT_EQ(log.find(c.notLogged), std::string::npos) << c.what << "\n" << log;
    }
    frontEndSettings.MaxRequestBody = savedBody;
    frontEndSettings.MaxPacketSize = savedPacket;
}

TEST_F(FeProtocol, FieldsOverMaxRequestFieldsAreRefusedBeforeAnyOfTheListIsStored) {
    const int savedLimit = frontEndSettings.MaxRequestFields;
    // The limit is 3 fields, counted across query-string variables, form fields, cookies and
    // uploads together.
    frontEndSettings.MaxRequestFields = 3;
    const Packets fourPairs = {"4", "a", "1", "b", "2", "c", "3", "d", "4"};
    struct Case {
        const char* what;
        Packets body;
        bool accepted;
        size_t url, form, cookies;  // entries stored
    };
    // A list that would go over is refused before any of its entries are stored, while lists read
    // before it keep theirs, as the 1, 1, 0 case shows. An upload counts as a field, and a
    // negative or non-number count takes no entries.
    const Case cases[] = {
        {"form fields at the limit", requestBody({}, {"0"}, {"3", "a", "1", "b", "2", "c", "3"}),
         true, 0, 3, 0},
        {"form fields one over", requestBody({}, {"0"}, fourPairs), false, 0, 0, 0},
        {"query variables one over", requestBody({}, fourPairs), false, 0, 0, 0},
        {"cookies one over", requestBody({}, {"0"}, {"0"}, fourPairs), false, 0, 0, 0},
        {"the three lists together at the limit",
         requestBody({}, {"1", "q", "1"}, {"1", "f", "2"}, {"1", "c", "3"}), true, 1, 1, 1},
        {"the three lists together one over",
         requestBody({}, {"1", "q", "1"}, {"1", "f", "2"}, {"2", "c", "3", "d", "4"}), false, 1, 1,
         0},
        {"uploads are fields too",
         requestBody({}, {"0"}, {"3", "a", "1", "b", "2", "c", "3"}, {"0"},
                     {"1", "u", "", kEndChunk}),
         false, 0, 3, 0},
        {"a count below 0 or no number takes none", requestBody({}, {"-5"}, {"x"}, {"1", "c", "3"}),
         true, 0, 0, 1},
        {"a count far over is refused without reading on",
         {"__VERSION:30,2", "__BeginCGI", "__EndCGI", "0", "1000000000"},
         false,
         0,
         0,
         0},
    };
    for (const Case& c : cases) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        cgiClass request;
        request.socket = pair[0];
        request.connected = 1;
        packetWrite(pair[1], "", 0);  // the empty password
        for (const std::string& p : c.body)
            packetWrite(pair[1], p.data(), p.size());
        // Shutting the front end's side ends short requests at end of stream, such as the last
        // case, whose packets stop after the huge count.
        shutdown(pair[1], SHUT_WR);
        bool monitor = false;
        EXPECT_EQ(c.accepted ? 1 : 0, readFeRequest(&request, 7, &monitor, strdup("__PWD")))
            << c.what;
        EXPECT_EQ(c.url, request.urlVars.size()) << c.what;
        EXPECT_EQ(c.form, request.formVars.size()) << c.what;
        EXPECT_EQ(c.cookies, request.cookies.size()) << c.what;
        // No case stores any upload.
        EXPECT_EQ(0u, request.uploads.size()) << c.what;
        close(pair[0]);
        close(pair[1]);
    }
    std::string log = fileText(dir_ + "/zarvel.log");
    // The log line names the limit, its value and the four kinds of field it counts.
    EXPECT_NE(log.find("Error: Refused a request carrying more than [Admin] MaxRequestFields (3 "
                       "fields) of query-string variables, form fields, cookies and uploads"),
              std::string::npos)
        << log;
    frontEndSettings.MaxRequestFields = savedLimit;
}

TEST_F(FeProtocol, StoredFilesLeaveWithTheLastHolderUnlessMovedOrReplaced) {
    // This reads a request with one upload and one raw body on the given pair, so two files are
    // stored.
    auto readUploadAndBody = [&](cgiClass& request, int pair[2]) {
        request.socket = pair[0];
        request.connected = 1;
        packetWrite(pair[1], "", 0);  // the empty password
        for (const std::string& p :
             requestBody({}, {"0"}, {"0"}, {"0"}, {"1", "f", "a.txt", chunk("up"), kEndChunk},
                         {"1", chunk("raw"), kEndChunk}))
            packetWrite(pair[1], p.data(), p.size());
        bool monitor = false;
        return readFeRequest(&request, 7, &monitor, strdup("__PWD"));
    };
    struct Case {
        const char* what;
        int action;  // 0 none, 1 the upload moved away, 2 the upload replaced, 3 shared with a background run
    };
    for (const Case& c : {Case{"nothing done", 0}, Case{"moved away", 1}, Case{"replaced", 2},
                          Case{"shared with a background run", 3}}) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        std::string kept = dir_ + "/kept";
        std::shared_ptr<RequestTempFiles> background;
        std::string uploadPath;
        {
            cgiClass request;
            ASSERT_EQ(readUploadAndBody(request, pair), 1) << c.what;
            UploadEntry entry;
            ASSERT_TRUE(request.getUpload("f", entry));
            uploadPath = physicalOf(entry.serverPath);
            // Both the upload and the raw body are stored while the request lives.
            ASSERT_EQ(storedFiles(dir_).size(), 2u) << c.what;
            if (c.action == 1) {
                // When the upload is moved away, the moved file stays, while the raw body is still
                // removed.
                ASSERT_EQ(std::rename(uploadPath.c_str(), kept.c_str()), 0);
            }
            if (c.action == 2) {
                ASSERT_EQ(std::rename(uploadPath.c_str(), kept.c_str()), 0);
                // The new file at the upload's old path is left in place along with the moved
                // file.
                std::ofstream(uploadPath) << "another file";
            }
            // Holding a copy of the request's tempFiles pointer keeps both files after the request
            // is gone, until that copy is reset.
            if (c.action == 3)
                background = request.tempFiles;
        }
        close(pair[0]);
        close(pair[1]);
        if (c.action == 3) {
            EXPECT_EQ(storedFiles(dir_).size(), 2u) << c.what;
            background.reset();
        }
        // With nothing done, every stored file is gone with the request. The files left over are
        // sorted to compare with the expected set.
        std::vector<std::string> left = storedFiles(dir_);
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected;
        if (c.action == 1)
            expected = {kept};
        if (c.action == 2)
            expected = {kept, uploadPath};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, left) << c.what;
        // Files left by a case are removed, so the next case counts from an empty folder.
        for (const std::string& path : left)
            std::remove(path.c_str());
    }
}

// ---------------------------------------------------------------- reply packets

TEST_F(FeProtocol, BodyPacketIsTheWordThenTheBytes) {
    // The reply is the word "__Body", then the bytes as a separate packet, a NUL byte included; 1
    // means both were written.
    EXPECT_EQ(sendBodyPacket(request_, fds_[0], "a\0b", 3), 1);
    EXPECT_EQ(answers(), (Packets{"__Body", std::string("a\0b", 3)}));
}

TEST_F(FeProtocol, BodyPacketOnFailedChannelFails) {
    // On a channel already in kFailed, nothing is sent and 0 is returned.
    request_.state = commClass::kFailed;
    EXPECT_EQ(sendBodyPacket(request_, fds_[0], "x", 1), 0);
}

}  // namespace

}  // namespace fe_protocol_test

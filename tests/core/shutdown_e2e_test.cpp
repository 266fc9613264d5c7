// The orderly stop and SIGTERM of a running zarvsvr, and the shared
// variables' file across a stop and the next start.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "server/core/net_routines.h"
#include "tests/support/fake_supervisor.h"
#include "tests/support/fe_client.h"
#include "tests/core/core_e2e_kit.h"
#include "tests/support/server_launcher.h"

namespace shutdown_e2e_test {

namespace {

using zarvtest::FakeSupervisor;
using zarvtest::FeClient;
using zarvtest::FeReply;
using zarvtest::ServerLauncher;

// Appends one char per int, keeping zero bytes that a C string literal would end at.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// A complete file holding an empty scope.
const std::string kEmptyScopeFile =
    bytes({1, 0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

// A complete file holding kept = "yes", with the completion flag given.
std::string keptFile(int flag) {
    // The flag becomes the very first byte, so keptFile(1) and keptFile(0) differ only there.
    return bytes({flag, 0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0}) +
           "kept" + bytes({1, 0, 0, 0, 3, 3, 0, 0, 0}) + "yes" + bytes({0, 0, 0, 0});
}

void writeFile(const std::string& path, const std::string& content) {
    // Binary mode keeps the zero bytes unchanged. The temporary stream is closed at the end of the
    // statement, before the server is started.
    std::ofstream(path, std::ios::binary) << content;
}

// A request that has begun and stops halfway through its packets.
bool holdRequest(FeClient& client) {
    // Logs in over the Unix socket, expects "1" after the password, then begins a request and
    // sends nothing more, leaving it open.
    std::string answer;
    return client.connectUnix() && client.send("__PWD") && client.send("pw") &&
           client.read(&answer) && answer == "1" && client.send("__VERSION:30,2") &&
           client.send("__BeginCGI");
}

// Sends the remaining packets of a held request and reads the reply; true only when the reply
// ended.
bool finishRequest(FeClient& client, FeReply* reply) {
    if (!client.send("15;10.9.9.9") || !client.send("__EndCGI"))
        return false;
    for (int i = 0; i < 5; ++i)
        if (!client.send("0"))
            return false;
    client.readReply(reply);
    return reply->ended;
}

// Stops over a separate TCP connection after the same login. The answer to the password is read
// but not compared.
bool askStop(FeClient& stopper) {
    std::string answer;
    FeReply reply;
    if (!stopper.connectTcp() || !stopper.send("__PWD") || !stopper.send("pw") ||
        !stopper.read(&answer) || !stopper.send("__STOP"))
        return false;
    stopper.readReply(&reply);
    return reply.ended;
}

TEST(OrderlyStop, WaitsForBothRequestsThenSavesAndTellsTheSupervisor) {
    std::string own = ownAddress();
    // Supervisor notices are sent to the host's own address, so without one the test is skipped.
    if (own.empty())
        GTEST_SKIP() << "the host name has no address, so supervisor notices have nowhere to go";
    FakeSupervisor supervisor;
    ASSERT_TRUE(supervisor.listening()) << "port 6889 is taken";
    ServerLauncher server;
    server.setPassword("pw");
    START_OR_FAIL(server);
    // The first notice comes at start-up, so the one sent at the stop is expected as the second.
    ASSERT_TRUE(supervisor.waitForNotices(1));

    FeClient first, second;
    ASSERT_TRUE(holdRequest(first));
    ASSERT_TRUE(holdRequest(second));
    FeClient stopper;
    ASSERT_TRUE(askStop(stopper));

    // A connection made now is never answered.
    FeClient late;
    // The late client may fail to connect or to send once the stop has begun. The read check after
    // exit runs only if both succeeded.
    bool lateConnected = late.connectUnix();
    if (lateConnected)
        lateConnected = late.send("__PWD") && late.send("pw");

    // The process stays while the requests are held: both still end whole.
    FeReply reply;
    ASSERT_TRUE(finishRequest(first, &reply));
    // Once the first held request has finished, the server must still be running, because the
    // second one is still held.
    EXPECT_TRUE(server.running());
    ASSERT_TRUE(finishRequest(second, &reply));

    // An orderly stop exits with 1, where the stop command in the last test gives 0.
    EXPECT_EQ(server.waitExit(), 1);
    std::string answer;
    if (lateConnected) {
        EXPECT_FALSE(late.read(&answer)) << "the late connection got " << answer;
    }
    std::string saved = server.readFile("shared.data");
    ASSERT_GE(saved.size(), 8u);
    // Only the first 8 bytes are compared; they match the leading bytes of both kEmptyScopeFile
    // and keptFile(1).
    EXPECT_EQ(saved.substr(0, 8), bytes({1, 0, 0, 0, 1, 0, 0, 0}));
    struct stat status;
    ASSERT_EQ(stat(server.path("shared.data").c_str(), &status), 0);
    // The saved file must give read and write permission to its owner only.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_TRUE(supervisor.waitForNotices(2));
    EXPECT_EQ(supervisor.notices()[1], "__READYDIE");
}

TEST(OrderlyStop, SharedVariablesComeBackOrStayAsTheSettingSays) {
    struct Case {
        const char* what;
        const char* loadSetting;  // null: the default
        std::string before;
        std::string afterStop;
    };
    // Each case starts a fresh server over a file written beforehand. By default the file is
    // loaded and saved back unchanged. "0" skips loading, so the stop saves an empty scope. A 0
    // flag makes the file ignored even with loading on.
    const Case cases[] = {
        {"loaded by default and saved again", nullptr, keptFile(1), keptFile(1)},
        {"not loaded: the scope starts empty", "0", keptFile(1), kEmptyScopeFile},
        {"an incomplete file is ignored", "1", keptFile(0), kEmptyScopeFile},
    };
    for (const Case& c : cases) {
        ServerLauncher server;
        server.setPassword("pw");
        if (c.loadSetting)
            server.setConfig("Admin", "LoadSavedSharedVar", c.loadSetting);
        writeFile(server.path("shared.data"), c.before);
        START_OR_FAIL(server);
        // Starting must leave the file untouched; it is only rewritten at the stop.
        EXPECT_EQ(server.readFile("shared.data"), c.before)
            << c.what << ": the start leaves the file";
        int status = -2;
        ASSERT_TRUE(server.stopOrderly(&status)) << c.what;
        EXPECT_EQ(status, 1) << c.what;
        EXPECT_EQ(server.readFile("shared.data"), c.afterStop) << c.what;
    }
}

TEST(Sigterm, StopCommandLeavesSharedDataUnchanged) {
    ServerLauncher server;
    writeFile(server.path("shared.data"), keptFile(1));
    START_OR_FAIL(server);
    int status = -2;
    ASSERT_TRUE(server.stopCommand(&status));
    // The stop command ends the process with 0 and leaves the file byte for byte as written,
    // unlike an orderly stop, which rewrites it.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(server.readFile("shared.data"), keptFile(1));
}

}  // namespace

}  // namespace shutdown_e2e_test

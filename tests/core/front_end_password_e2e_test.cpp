// The front-end TCP port and its password: without [Main] ZarvServerPassword
// the port serves this host alone; with one it serves every address, and a
// peer that keeps giving wrong passwords is answered ever more slowly while
// other peers are not, and is counted in the log without the passwords.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "tests/core/core_e2e_kit.h"
#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/test_waits.h"

namespace front_end_password_e2e_test {

namespace {

using zarvtest::contains;
using Clock = std::chrono::steady_clock;
using zarvtest::FeClient;
using zarvtest::FeRequest;
using zarvtest::ServerLauncher;
using zarvtest::simpleRequest;

TEST(FrontEndPort, WithoutPasswordOnlyLoopbackIsServed) {
    struct Case {
        const char* password;
        bool otherAddressServed;
    };
    // 127.0.0.2 is this host too, but not the address a loopback-only
    // listener is bound to.
    for (const Case& c : {Case{"", false}, Case{"pw", true}}) {
        ServerLauncher server;
        if (c.password[0] != '\0')
            server.setPassword(c.password);
        START_OR_FAIL(server);
        FeRequest request = simpleRequest();
        request.password = c.password;
        FeClient loopback;
        ASSERT_TRUE(loopback.connectTcp(zarvtest::kFrontEndPort, "127.0.0.1")) << c.password;
        EXPECT_TRUE(loopback.exchange(request).ended) << c.password;
        FeClient other;
        bool connected = other.connectTcp(zarvtest::kFrontEndPort, "127.0.0.2");
        EXPECT_EQ(connected, c.otherAddressServed) << c.password;
        if (connected) {
            EXPECT_TRUE(other.exchange(request).ended) << c.password;
        }
        EXPECT_EQ(contains(server.log(),
                           "ZarvServerPassword is empty: TCP port 6018 listens on 127.0.0.1 only"),
                  !c.otherAddressServed)
            << server.log();
    }
}

// One password attempt on a new TCP connection; the answer ("" when none).
std::string attempt(FeClient& client, const std::string& password) {
    std::string answer;
    if (!client.connectTcp() || !client.send("__PWD") || !client.send(password) ||
        !client.read(&answer))
        return "";
    return answer;
}

TEST(FrontEndPort, GuessingIsSlowedForThatPeerOnlyAndCounted) {
    ServerLauncher server;
    server.setPassword("Right-Password-1");
    START_OR_FAIL(server);
    for (int i = 0; i < 5; ++i) {
        FeClient guess;
        ASSERT_EQ(attempt(guess, "guess-" + std::to_string(i)), "0") << i;
    }
    // From the fifth wrong password on, each answer waits 1, then 2, then
    // 4 seconds after the last: 7 seconds for three more, less what the
    // machine's own delays already took.
    auto start = Clock::now();
    for (int i = 5; i < 8; ++i) {
        FeClient guess;
        ASSERT_EQ(attempt(guess, "guess-" + std::to_string(i)), "0") << i;
    }
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(5));

    // The guesser's next connection waits for its turn (8 seconds off);
    // meanwhile a front end on the unix socket is served.
    FeClient held;
    ASSERT_TRUE(held.connectTcp());
    ASSERT_TRUE(held.send("__PWD") && held.send("guess-8"));
    FeClient other;
    ASSERT_TRUE(other.connectUnix());
    FeRequest request = simpleRequest();
    request.password = "Right-Password-1";
    EXPECT_TRUE(other.exchange(request).ended);
    char byte;
    EXPECT_LT(recv(held.fd(), &byte, 1, MSG_DONTWAIT), 0);
    EXPECT_EQ(errno, EAGAIN);

    std::string log = server.log();
    EXPECT_TRUE(contains(log, "wrong front-end password(s) from 127.0.0.1")) << log;
    EXPECT_TRUE(contains(log, "served one every")) << log;
    EXPECT_FALSE(contains(log, "guess-")) << log;
    EXPECT_FALSE(contains(log, "Right-Password-1")) << log;
}

}  // namespace

}  // namespace front_end_password_e2e_test

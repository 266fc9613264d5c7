// The front-end TCP port and its password: without [Main] ZarvServerPassword
// the port serves this host alone; with one it serves every address, and a
// peer that keeps giving wrong passwords is answered ever more slowly while
// other peers are not, and is counted in the log without the passwords. A
// right password from the guesser's own address clears nothing.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/core/core_e2e_kit.h"
#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/test_waits.h"

namespace front_end_password_e2e_test {

namespace {

using zarvtest::contains;
using Clock = std::chrono::steady_clock;
using zarvtest::FeClient;
using zarvtest::FeReply;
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

// A guess sent without waiting for its answer.
bool sendGuess(FeClient& client, const std::string& password) {
    return client.connectTcp() && client.send("__PWD") && client.send(password);
}

// True when the server sends something (an answer, or its close) within
// `millis`.
bool answersWithin(const FeClient& client, int millis) {
    pollfd entry{client.fd(), POLLIN, 0};
    return poll(&entry, 1, millis) > 0;
}

FeRequest rightRequest() {
    FeRequest request = simpleRequest();
    request.password = "Right-Password-1";
    return request;
}

// `times` wrong passwords, each on a connection of its own, each answered.
void guessWrong(int times) {
    for (int i = 0; i < times; ++i) {
        FeClient guess;
        ASSERT_EQ(attempt(guess, "guess-" + std::to_string(i)), "0") << i;
    }
}

TEST(FrontEndPort, GuessingIsSlowedForThatPeerOnlyAndCounted) {
    ServerLauncher server;
    server.setPassword("Right-Password-1");
    START_OR_FAIL(server);
    guessWrong(5);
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

// Every front end on another host shares its address with whatever else
// runs there: its right passwords must not hand a guesser on that host a
// fresh set of free guesses.
TEST(FrontEndPort, RightPasswordsFromTheGuessersAddressClearNothing) {
    ServerLauncher server;
    server.setPassword("Right-Password-1");
    START_OR_FAIL(server);
    guessWrong(6);
    FeClient frontEnd;
    ASSERT_TRUE(frontEnd.connectTcp());
    EXPECT_TRUE(frontEnd.exchange(rightRequest()).ended);
    // The guesser's next connection still waits for its turn, two seconds
    // after the front end's.
    FeClient guess;
    ASSERT_TRUE(sendGuess(guess, "guess-6"));
    EXPECT_FALSE(answersWithin(guess, 500));
    std::string answer;
    EXPECT_TRUE(guess.read(&answer));
    EXPECT_EQ(answer, "0");
}

// Twenty guessers from one address at once get no more answers than one
// guesser who waits for each: after the fifth wrong password the answers
// come 1, then 2, then 4 seconds apart, each counted from the last answer,
// so two in the first five and a half seconds (connections that were all
// given a turn a second apart when they came got five).
TEST(FrontEndPort, ParallelGuessersGetNoMoreAnswersThanOne) {
    ServerLauncher server;
    server.setPassword("Right-Password-1");
    START_OR_FAIL(server);
    guessWrong(5);
    const auto fifth = Clock::now();
    std::vector<std::unique_ptr<FeClient>> guesses;
    for (int i = 0; i < 20; ++i) {
        guesses.push_back(std::make_unique<FeClient>());
        ASSERT_TRUE(sendGuess(*guesses.back(), "parallel-" + std::to_string(i))) << i;
    }
    std::vector<pollfd> entries;
    for (const auto& guess : guesses)
        entries.push_back(pollfd{guess->fd(), POLLIN, 0});
    int answers = 0;
    const auto end = fifth + std::chrono::milliseconds(5500);
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        int millis = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count());
        if (poll(entries.data(), entries.size(), millis) <= 0)
            continue;
        for (size_t i = 0; i < entries.size(); ++i) {
            if ((entries[i].revents & POLLIN) == 0)
                continue;
            std::string answer;
            EXPECT_TRUE(guesses[i]->read(&answer)) << i;
            EXPECT_EQ(answer, "0") << i;
            ++answers;
            entries[i].fd = -1;  // answered: watched no more
        }
    }
    EXPECT_GE(answers, 1);
    EXPECT_LE(answers, 2);
}

// The answers that come within `millis` to guesses sent without waiting;
// each is a "0".
int answersIn(std::vector<std::unique_ptr<FeClient>>& guesses, int millis) {
    std::vector<pollfd> entries;
    for (const auto& guess : guesses)
        entries.push_back(pollfd{guess->fd(), POLLIN, 0});
    int answers = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(millis);
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count());
        if (poll(entries.data(), entries.size(), left) <= 0)
            continue;
        for (size_t i = 0; i < entries.size(); ++i) {
            if ((entries[i].revents & POLLIN) == 0)
                continue;
            std::string answer;
            if (guesses[i]->read(&answer)) {
                EXPECT_EQ(answer, "0") << i;
                ++answers;
            }
            entries[i].fd = -1;
        }
    }
    return answers;
}

// A guesser that opens its connections before its first guess, as an
// attacker would, finds the guard cold: each connection is one more guess
// in flight, and all of them together get no more answers than the free
// ones a guesser who waits for each gets, over TCP and over the unix socket
// alike; meanwhile a front end on another address or account is served.
TEST(FrontEndPort, ABurstOfGuessesFromAColdStartGetsOnlyTheFreeAnswers) {
    for (bool overUnix : {false, true}) {
        const char* name = overUnix ? "unix socket" : "tcp";
        ServerLauncher server;
        server.setPassword("Right-Password-1");
        START_OR_FAIL(server);
        std::vector<std::unique_ptr<FeClient>> guesses;
        for (int i = 0; i < 200; ++i) {
            guesses.push_back(std::make_unique<FeClient>());
            ASSERT_TRUE(overUnix ? guesses.back()->connectUnix() : guesses.back()->connectTcp())
                << name << " " << i;
        }
        // A connection the server takes only after the first answers may
        // find its turn too far off and be closed unread: its guess then
        // fails to be sent, and is no answer either.
        int sent = 0;
        for (size_t i = 0; i < guesses.size(); ++i)
            sent += guesses[i]->send("__PWD") && guesses[i]->send("burst-" + std::to_string(i));
        EXPECT_GT(sent, 5) << name;
        // Five free answers, then one a second at the earliest.
        EXPECT_LE(answersIn(guesses, 800), 5) << name;
        FeClient frontEnd;
        ASSERT_TRUE(overUnix ? frontEnd.connectTcpFrom("127.0.0.2") : frontEnd.connectUnix())
            << name;
        FeReply reply = frontEnd.exchange(rightRequest());
        EXPECT_EQ(reply.passwordAnswer, "1") << name;
        EXPECT_TRUE(reply.ended) << name;
    }
}

// The count of guesses in flight makes no front end wait that gives the right
// password: a hundred of its requests at once from one address are all
// answered at once.
TEST(FrontEndPort, ABurstOfRightPasswordsFromOneAddressIsServedAtOnce) {
    ServerLauncher server;
    server.setPassword("Right-Password-1");
    START_OR_FAIL(server);
    std::vector<std::unique_ptr<FeClient>> frontEnds;
    for (int i = 0; i < 100; ++i) {
        frontEnds.push_back(std::make_unique<FeClient>());
        ASSERT_TRUE(frontEnds.back()->connectTcp()) << i;
    }
    for (size_t i = 0; i < frontEnds.size(); ++i)
        ASSERT_TRUE(frontEnds[i]->send("__PWD") && frontEnds[i]->send("Right-Password-1")) << i;
    auto start = Clock::now();
    for (size_t i = 0; i < frontEnds.size(); ++i) {
        std::string answer;
        ASSERT_TRUE(frontEnds[i]->read(&answer)) << i;
        EXPECT_EQ(answer, "1") << i;
    }
    // A spacing of a second for any of them would show here.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
}

// Twenty guesses from 127.0.0.1 at once: each waits unread for its turn, or
// is closed unread when its turn is too far off, so the guesser learns
// nothing from the closes; the log counts those closes as soon as they
// start, while a right password from another address and over the unix
// socket is answered at once.
TEST(FrontEndPort, GuessesWhoseTurnIsTooFarOffAreClosedUnreadAndCounted) {
    ServerLauncher server;
    server.setPassword("Right-Password-1");
    server.setConfig("Admin", "FrontEndIdleTimeout", "10");
    START_OR_FAIL(server);
    guessWrong(6);
    // A guess whose connection is closed at once may fail to be sent.
    std::vector<std::unique_ptr<FeClient>> guesses;
    std::vector<bool> sent;
    for (int i = 0; i < 20; ++i) {
        guesses.push_back(std::make_unique<FeClient>());
        sent.push_back(sendGuess(*guesses.back(), "parallel-" + std::to_string(i)));
    }
    for (const char* address : {"127.0.0.2", ""}) {
        FeClient frontEnd;
        ASSERT_TRUE(*address ? frontEnd.connectTcpFrom(address) : frontEnd.connectUnix())
            << address;
        FeReply reply = frontEnd.exchange(rightRequest());
        EXPECT_EQ(reply.passwordAnswer, "1") << address;
        EXPECT_TRUE(reply.ended) << address;
    }
    EXPECT_TRUE(zarvtest::eventually(
        [&] { return contains(server.log(), "connection(s) closed unread"); },
        std::chrono::seconds(20)))
        << server.log();
    // Those are closed (reset: their guess lies unread) with nothing said.
    int closed = 0;
    for (size_t i = 0; i < guesses.size(); ++i) {
        char byte;
        ssize_t n = recv(guesses[i]->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        closed += !sent[i] || n == 0 || (n < 0 && errno == ECONNRESET) ? 1 : 0;
    }
    EXPECT_GT(closed, 0);
}

}  // namespace

}  // namespace front_end_password_e2e_test

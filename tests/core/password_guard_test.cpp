// The spacing of a password-guessing peer's connections: free for four wrong
// passwords, then a turn each, a delay apart that doubles up to ten
// seconds, counted from the last connection served, so parallel
// connections get no more answers than one; a turn further off than a
// connection may wait is none (closed unread); other peers untouched. The count decays by one a minute and
// nothing else clears it; the remembered peers stay bounded. The log counts
// wrong passwords and connections closed unread, a line at once when
// something starts and then a line a minute, the last counts included after
// the guessing stops.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "server/core/password_guard.h"

namespace password_guard_test {

namespace {

using Clock = CPasswordGuard::Clock;
using Answer = CPasswordGuard::Answer;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

const Clock::duration kLongWait = std::chrono::hours(1);

// The spacing of the peer's next two turns, asked at `now`.
Clock::duration spacing(CPasswordGuard& guard, const std::string& peer, Clock::time_point now) {
    CPasswordGuard::Turn first = guard.turnFor(peer, now, kLongWait);
    CPasswordGuard::Turn second = guard.turnFor(peer, now, kLongWait);
    if (second.answer == Answer::Now)
        return Clock::duration::zero();
    return second.turn - (first.answer == Answer::Now ? now : first.turn);
}

void fail(CPasswordGuard& guard, const std::string& peer, Clock::time_point now, int times) {
    for (int i = 0; i < times; ++i)
        guard.recordFailure(peer, now);
}

TEST(PasswordGuard, SpacingStartsAfterTheFourthFailureDoublesAndIsBounded) {
    // {wrong passwords so far, the spacing of the peer's turns after them}
    const struct {
        int failures;
        Clock::duration spacing;
    } cases[] = {
        {1, Clock::duration::zero()}, {4, Clock::duration::zero()}, {5, seconds(1)},
        {6, seconds(2)},              {7, seconds(4)},              {8, seconds(8)},
        {9, seconds(10)},             {20, seconds(10)},
    };
    for (const auto& c : cases) {
        CPasswordGuard guard;
        const Clock::time_point now = Clock::now();
        fail(guard, "10.0.0.1", now, c.failures);
        EXPECT_EQ(spacing(guard, "10.0.0.1", now), c.spacing) << c.failures;
        EXPECT_EQ(guard.turnFor("10.0.0.2", now, kLongWait).answer, Answer::Now)
            << "another peer, " << c.failures;
    }
}

// Twenty connections at once get a turn each, a delay apart; those whose
// turn would come after the connection's longest wait get none.
TEST(PasswordGuard, ConnectionsWhoseTurnIsTooFarOffAreClosedUnread) {
    CPasswordGuard guard;
    const Clock::time_point now = Clock::now();
    fail(guard, "10.0.0.1", now, 9);
    int served = 0, never = 0;
    Clock::time_point lastTurn = now - seconds(1);
    for (int i = 0; i < 20; ++i) {
        CPasswordGuard::Turn turn = guard.turnFor("10.0.0.1", now, seconds(30));
        if (turn.answer == Answer::Never) {
            ++never;
            continue;
        }
        EXPECT_GT(turn.turn, lastTurn) << i;
        EXPECT_LE(turn.turn - now, seconds(30)) << i;
        lastTurn = turn.turn;
        ++served;
    }
    // At 10, 20 and 30 s.
    EXPECT_EQ(served, 3);
    EXPECT_EQ(never, 17);
}

// Answers a peer gets in `span` after its fifth wrong password, keeping
// `guessers` connections open: each asks for its turn as it comes and, when
// held, again at the time it was booked (as the waiting set does); one that
// is served gives a wrong password, one held past the idle time-out is
// closed unread, and either is replaced at once by a new connection.
int answersIn(int guessers, Clock::duration span) {
    CPasswordGuard guard;
    const std::string peer = "10.0.0.9";
    const Clock::time_point t0 = Clock::now();
    fail(guard, peer, t0, 5);
    struct Connection {
        Clock::time_point askAt;
        Clock::time_point deadline;
        bool held = false;
    };
    std::vector<Connection> connections(static_cast<size_t>(guessers), Connection{t0, t0, false});
    int answers = 0;
    for (Clock::time_point t = t0; t < t0 + span; t += milliseconds(10)) {
        for (Connection& c : connections) {
            if (c.askAt > t)
                continue;
            CPasswordGuard::Turn turn =
                c.held ? guard.turnForHeld(peer, t) : guard.turnFor(peer, t, seconds(30));
            if (!c.held)
                c.deadline = t + seconds(30);
            if (turn.answer == Answer::Now) {
                guard.recordFailure(peer, t);
                ++answers;
                c = Connection{t + milliseconds(10), t, false};
            } else if (turn.answer == Answer::Never || turn.turn > c.deadline) {
                if (c.held)
                    guard.countClosedUnread(peer, t);
                c = Connection{t + milliseconds(10), t, false};
            } else {
                c.held = true;
                c.askAt = turn.turn;
            }
        }
    }
    return answers;
}

// Turns are spaced when they are served: twenty connections at once get
// no more answers than one guesser waiting for each (1, 2, 4, 8 s apart,
// then 10: eight in the first minute), however the delay grows while they
// wait.
TEST(PasswordGuard, ParallelConnectionsGetNoMoreAnswersThanOneGuesser) {
    EXPECT_EQ(answersIn(1, seconds(60)), 8);
    EXPECT_EQ(answersIn(20, seconds(60)), 8);
    EXPECT_LE(answersIn(20, seconds(600)), answersIn(1, seconds(600)));
}

// The connections of a peer handed on and not yet answered count against its
// answers, from a cold start on: of 200 guesses whole at once, five (the
// free ones) are answered; after their wrong passwords one a turn; and the
// same again once ten quiet minutes have forgotten the peer. Right passwords
// free their place at once, so a front end's burst passes; other peers are
// untouched; a booking left on a reused descriptor is not counted twice.
TEST(PasswordGuard, GuessesInFlightCountAgainstTheFreeAnswersFromAColdStart) {
    CPasswordGuard guard;
    const std::string peer = "10.0.0.9";
    // Asks for each socket not answered yet; those given leave are taken
    // off the list and returned.
    auto ask = [&](std::vector<int>& waiting, Clock::time_point at) {
        std::vector<int> given;
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (guard.answerTurn(peer, *it, false, at).answer == Answer::Now) {
                given.push_back(*it);
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
        return given;
    };
    std::vector<int> waiting;
    for (int socket = 100; socket < 300; ++socket)
        waiting.push_back(socket);
    Clock::time_point now = Clock::now();
    for (int round = 0; round < 2; ++round) {
        std::vector<int> given = ask(waiting, now);
        ASSERT_EQ(given.size(), 5u) << round;
        EXPECT_EQ(guard.unansweredCount(), 5u) << round;
        EXPECT_EQ(guard.answerTurn("10.0.0.10", 1, false, now).answer, Answer::Now) << round;
        guard.answered(1);
        // The first wrong answer frees no place: one free answer is left and
        // four are in flight.
        guard.recordFailure(given[0], now);
        EXPECT_TRUE(ask(waiting, now).empty()) << round;
        for (size_t i = 1; i < given.size(); ++i)
            guard.recordFailure(given[i], now);
        EXPECT_EQ(guard.unansweredCount(), 0u) << round;
        // Five wrong: one a turn, the first a second after the last answer.
        CPasswordGuard::Turn turn = guard.answerTurn(peer, waiting.front(), false, now);
        EXPECT_EQ(turn.answer, Answer::At) << round;
        EXPECT_EQ(turn.turn, now + seconds(1)) << round;
        EXPECT_TRUE(ask(waiting, now + milliseconds(999)).empty()) << round;
        given = ask(waiting, now + seconds(1));
        ASSERT_EQ(given.size(), 1u) << round;
        EXPECT_TRUE(ask(waiting, now + seconds(5)).empty()) << round;  // still unanswered
        guard.recordFailure(given[0], now + seconds(5));
        now += seconds(5) + minutes(11);
        guard.takeDueLines(now);
    }

    // Right passwords from a cold peer: every one answered at once, none of
    // them waits for time to pass.
    const std::string frontEnd = "uid 33";
    int served = 0;
    for (int socket = 1000; socket < 1200; ++socket) {
        ASSERT_EQ(guard.answerTurn(frontEnd, socket, false, now).answer, Answer::Now) << socket;
        if (socket % 5 == 4) {
            for (int answered = socket - 4; answered <= socket; ++answered)
                guard.answered(answered);
        }
        ++served;
    }
    EXPECT_EQ(served, 200);
    // A descriptor closed unanswered and reused: one booking, not two.
    ASSERT_EQ(guard.answerTurn(frontEnd, 7, false, now).answer, Answer::Now);
    ASSERT_EQ(guard.answerTurn(frontEnd, 7, false, now).answer, Answer::Now);
    EXPECT_EQ(guard.unansweredCount(), 1u);
}

// Nothing but time clears the count (a front end's right passwords from the
// guesser's address are no reset): one wrong password is forgiven a
// minute, and ten quiet minutes forget the peer.
TEST(PasswordGuard, CountDecaysOneAMinuteAndQuietPeersAreForgotten) {
    CPasswordGuard guard;
    Clock::time_point now = Clock::now();
    fail(guard, "uid 33", now, 6);
    EXPECT_EQ(spacing(guard, "uid 33", now), seconds(2));
    // Two minutes later two are forgiven: four are free, the fifth spaces
    // the connections 1 s apart again.
    now += minutes(2);
    EXPECT_EQ(guard.turnFor("uid 33", now, kLongWait).answer, Answer::Now);
    fail(guard, "uid 33", now, 1);
    EXPECT_EQ(spacing(guard, "uid 33", now + seconds(30)), seconds(1));
    // The count goes no higher than the longest delay needs and a little:
    // a peer that guessed for hours is free again within ten minutes.
    fail(guard, "uid 33", now, 500);
    now += minutes(10);
    EXPECT_EQ(spacing(guard, "uid 33", now), Clock::duration::zero());

    guard.takeDueLines(now);
    EXPECT_EQ(guard.peerCount(), 1u);
    guard.takeDueLines(now + minutes(1));
    EXPECT_EQ(guard.peerCount(), 0u);
    EXPECT_FALSE(guard.throttling());
}

TEST(PasswordGuard, RememberedPeersStayBounded) {
    CPasswordGuard guard;
    Clock::time_point now = Clock::now();
    for (int i = 0; i < 5000; ++i) {
        std::string peer = "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1";
        guard.recordFailure(peer, now);
        now += milliseconds(1);
    }
    EXPECT_LE(guard.peerCount(), 4096u);
    // The dropped peers' counts still reach the log.
    bool firstPeerLogged = false;
    for (const std::string& line : guard.takeDueLines(now))
        firstPeerLogged = firstPeerLogged || line.find("from 10.0.0.1") != std::string::npos;
    EXPECT_TRUE(firstPeerLogged);
}

// The lines a guessing peer gets: at once when its guessing starts, when its
// connections start to wait and when they start to be closed unread; then
// one a minute with what came since, and the last counts after it stops,
// without a next wrong password to bring them out.
TEST(PasswordGuard, LogCountsWrongPasswordsAndUnreadClosesAMinuteAtMost) {
    CPasswordGuard guard;
    const Clock::time_point t0 = Clock::now();
    const std::string peer = "127.0.0.1";
    auto turns = [&](int count, Clock::time_point at) {
        for (int i = 0; i < count; ++i)
            guard.turnFor(peer, at, seconds(30));
    };
    fail(guard, peer, t0, 1);
    std::vector<std::string> lines = guard.takeDueLines(t0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Warning: 1 wrong front-end password(s) from 127.0.0.1");
    fail(guard, peer, t0, 3);
    EXPECT_TRUE(guard.takeDueLines(t0 + seconds(1)).empty());

    fail(guard, peer, t0 + seconds(2), 1);
    lines = guard.takeDueLines(t0 + seconds(2));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Warning: 4 wrong front-end password(s) from 127.0.0.1 in 2 s; its connections are "
              "now served one every 1 s");

    // Twenty connections a second apart all fit; five more wrong passwords
    // space them 10 s apart, and of twenty more only one finds a turn (at
    // 32 s, 10 s behind the last held).
    turns(20, t0 + seconds(3));
    fail(guard, peer, t0 + seconds(3), 5);
    EXPECT_TRUE(guard.takeDueLines(t0 + seconds(3)).empty());
    turns(20, t0 + seconds(4));
    lines = guard.takeDueLines(t0 + seconds(4));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Warning: 5 wrong front-end password(s) from 127.0.0.1 in 1 s, 19 connection(s) "
              "closed unread (their turn lay past the idle time-out); its connections are now "
              "served one every 10 s");

    // A flood for the next minute: one line at its end, not one per guess.
    int quiet = 0;
    for (int s = 5; s <= 64; ++s) {
        turns(100, t0 + seconds(s));
        fail(guard, peer, t0 + seconds(s), 1);
        quiet += guard.takeDueLines(t0 + seconds(s)).empty() ? 1 : 0;
    }
    EXPECT_EQ(quiet, 59);
    // Then the guessing stops; what came after the last line still comes out.
    turns(7, t0 + seconds(70));
    EXPECT_TRUE(guard.takeDueLines(t0 + seconds(100)).empty());
    lines = guard.takeDueLines(t0 + seconds(140));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Warning: 0 wrong front-end password(s) from 127.0.0.1 in 70 s, ", 0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find("connection(s) closed unread"), std::string::npos) << lines[0];
}

}  // namespace

}  // namespace password_guard_test

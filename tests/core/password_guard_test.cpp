// The spacing of a password-guessing peer's connections: free below five
// wrong passwords, then a turn each, a delay apart that doubles up to ten
// seconds; other peers untouched; a right password or ten quiet minutes
// forget the peer.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server/core/password_guard.h"

namespace password_guard_test {

namespace {

using Clock = CPasswordGuard::Clock;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(PasswordGuard, DelayStartsAtTheFifthFailureDoublesAndIsBounded) {
    CPasswordGuard guard;
    const Clock::time_point t0 = Clock::now();
    // {wrong passwords so far, the spacing of the peer's turns after them}
    const struct {
        int failures;
        Clock::duration spacing;
    } cases[] = {
        {1, Clock::duration::zero()},
        {4, Clock::duration::zero()},
        {5, seconds(1)},
        {6, seconds(2)},
        {7, seconds(4)},
        {8, seconds(8)},
        {9, seconds(10)},
        {20, seconds(10)},
    };
    int given = 0;
    Clock::time_point now = t0;
    for (const auto& c : cases) {
        while (given < c.failures) {
            guard.recordFailure("10.0.0.1", now);
            ++given;
        }
        Clock::time_point first = guard.turnFor("10.0.0.1", now);
        Clock::time_point second = guard.turnFor("10.0.0.1", now);
        EXPECT_EQ(second - first, c.spacing) << c.failures;
        if (c.spacing > Clock::duration::zero()) {
            EXPECT_GE(first - now, c.spacing) << c.failures;
        }
        EXPECT_EQ(guard.turnFor("10.0.0.2", now), now) << "another peer, " << c.failures;
        now = second + c.spacing + milliseconds(1);
    }
}

TEST(PasswordGuard, RightPasswordOrQuietMinutesForgetThePeer) {
    CPasswordGuard guard;
    Clock::time_point now = Clock::now();
    for (int i = 0; i < 6; ++i)
        guard.recordFailure("uid 33", now);
    EXPECT_TRUE(guard.throttling());
    EXPECT_GT(guard.turnFor("uid 33", now), now);
    guard.recordSuccess("uid 33");
    EXPECT_FALSE(guard.throttling());
    EXPECT_EQ(guard.turnFor("uid 33", now), now);

    for (int i = 0; i < 6; ++i)
        guard.recordFailure("uid 33", now);
    Clock::time_point later = now + minutes(11);
    EXPECT_EQ(guard.turnFor("uid 33", later), later);
    EXPECT_FALSE(guard.throttling());
}

}  // namespace

}  // namespace password_guard_test

#include <gtest/gtest.h>

#include <stdexcept>

#include "server/core/base/scoped_flag.h"

namespace scoped_flag_test {

namespace {

TEST(ScopedFlag, RestoresTheOldValueOnEveryWayOut) {
    int32_t flag = 7;
    {
        CScopedFlag guard(&flag, 0);
        EXPECT_EQ(flag, 0);
    }
    EXPECT_EQ(flag, 7);

    try {
        CScopedFlag guard(&flag, 1);
        throw std::runtime_error("leaves the scope");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(flag, 7);

    // Nested guards on one flag unwind in order, also when the inner one
    // finds the value it sets already there.
    {
        CScopedFlag outer(&flag, 0);
        { CScopedFlag inner(&flag, 0); }
        EXPECT_EQ(flag, 0);
    }
    EXPECT_EQ(flag, 7);
}

TEST(ScopedFlag, ReleasedGuardRestoresNothingUntilSetAgain) {
    int32_t first = 1;
    int32_t second = 2;
    {
        CScopedFlag guard(&first, 10);
        guard.release();
        guard.set(&second, 20);
        EXPECT_EQ(second, 20);
    }
    EXPECT_EQ(first, 10);
    EXPECT_EQ(second, 2);

    {
        CScopedFlag empty;  // holds no flag
        empty.release();
    }
}

}  // namespace

}  // namespace scoped_flag_test

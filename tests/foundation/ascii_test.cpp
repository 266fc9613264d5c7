/*
 * Checks isAsciiAlnum against a direct range test for every byte value, and checks that -1 gives
 * 0.
 */
#include <gtest/gtest.h>

#include "common/ascii.h"

namespace ascii_test {

TEST(IsAsciiAlnum, OnlyAsciiLettersAndDigits) {
    for (int c = 0; c < 256; ++c) {
        bool expected = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        EXPECT_EQ(isAsciiAlnum(c), expected ? 1 : 0) << c;
    }
    EXPECT_EQ(isAsciiAlnum(-1), 0);
}

}  // namespace ascii_test

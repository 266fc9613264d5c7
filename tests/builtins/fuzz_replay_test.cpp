// The fuzz corpus of the date text readers replayed as a plain test, and the
// hostile form values they must refuse or match without trouble.

#include <gtest/gtest.h>

#include <string>

#include "common/vxstring.h"
#include "server/runtime/date_masks.h"
#include "server/runtime/date_text.h"
#include "tests/builtins/date_test_helpers.h"
#include "tests/fuzz/date_text_target.h"
#include "tests/fuzz/replay.h"

namespace fuzz_replay_test {

namespace {

TEST(FuzzReplay, DateTextCorpus) {
    zarvfuzz::replayCorpus("date_text", zarvfuzz::date_text::testOneInput);
}

TEST(HostileInput, HundredThousandDigitsAndSeparatorsAreNoDate) {
    // Values no date or time can hold, 100,000 bytes of them.
    const char* separators[] = {"/", "-", ":", " ", ".", ",", "/ :"};
    for (const char* separator : separators) {
        SCOPED_TRACE(separator);
        std::string text;
        while (text.size() < 100000)
            text += std::string("1234567") + separator;
        CScriptContext context;
        vxstring normal;
        EXPECT_EQ(normalizeDateTime(&context, text.c_str(), normal), 0);
        CScriptContext quiet;
        EXPECT_EQ(isValidDateString(&quiet, vxstring(text.c_str())), 0);
        EXPECT_EQ(datetest::errorField(quiet, "ERRORCODE"), "<absent>");
        EXPECT_EQ(zarvfuzz::runInput(zarvfuzz::date_text::testOneInput, text), 0);
    }
    // Only digits.
    CScriptContext context;
    vxstring normal;
    EXPECT_EQ(normalizeDateTime(&context, std::string(100000, '7').c_str(), normal), 0);
}

TEST(HostileInput, HundredThousandSmallValuesGiveAShortNormalFormAtMost) {
    // Small values make a date of their first fields; what follows never
    // makes the normal form longer or the text a valid date for "/".
    const char* separators[] = {"/", "-", ":", " ", ".", ","};
    for (const char* separator : separators) {
        SCOPED_TRACE(separator);
        std::string text;
        while (text.size() < 100000)
            text += std::to_string(text.size() % 13) + separator;
        CScriptContext context;
        vxstring normal;
        normalizeDateTime(&context, text.c_str(), normal);
        EXPECT_LE(normal.length(), 22);
        EXPECT_EQ(zarvfuzz::runInput(zarvfuzz::date_text::testOneInput, text), 0);
    }
}

TEST(HostileInput, TenThousandDateMasksAreTriedInTurn) {
    std::string masks;
    for (int i = 0; i < 10000; ++i)
        masks += (i ? "|" : "") + std::string(i % 2 ? "yyyy-mm-dd" : "mm/dd/yyyy hh:nn");
    CScriptContext context;
    EXPECT_EQ(matchesAnyMask(&context, "2004-01-05", 10, masks.c_str()), 1);
    EXPECT_EQ(matchesAnyMask(&context, "not a date", 10, masks.c_str()), 0);
    std::string bad(10000 * 2, '|');
    EXPECT_EQ(matchesAnyMask(&context, "2004-01-05", 10, bad.c_str()), 0);
    EXPECT_EQ(zarvfuzz::runInput(zarvfuzz::date_text::testOneInput,
                                 std::string("2004-01-05") + '\0' + masks),
              0);
}

}  // namespace

}  // namespace fuzz_replay_test

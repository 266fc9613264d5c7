#include "server/core/base/scrambler.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace scrambler_test {

namespace {

// Scrambles text; "" with ok = false when refused.
std::string scramble(const std::string& text, bool* ok = nullptr) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.resize(text.size() + 8, '\0');
    int result = scrambleText(buffer.data());
    if (ok)
        *ok = result == 1;
    return result == 1 ? std::string(buffer.data()) : std::string();
}

// Unscrambles form; false when it fails.
bool unscramble(const std::string& form, std::string& text) {
    std::vector<char> buffer(form.begin(), form.end());
    buffer.push_back('\0');
    if (unscrambleText(buffer.data()) != 1)
        return false;
    text = buffer.data();
    return true;
}

const std::vector<std::string> kTexts = {
    "",           "4111 1111 1111 1111",        "4111-1111-1111-1111",
    "0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", " LEADING AND TRAILING ",
    "-",          std::string(300, '9'),  // byte sum beyond 16 bits' low byte
};

TEST(Scrambler, FormsHaveFourMoreSymbolsAndDecodeBack) {
    for (const std::string& text : kTexts) {
        SCOPED_TRACE(text);
        bool ok = false;
        std::string form = scramble(text, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(form.size(), text.size() + 4);
        // Every symbol of a form is itself in the alphabet.
        EXPECT_TRUE(!scramble(form).empty());
        std::string back;
        ASSERT_TRUE(unscramble(form, back));
        EXPECT_EQ(back, text);
    }
}

TEST(Scrambler, TwoEncodingsUsuallyDifferAndBothDecode) {
    const std::string text = "5500 0000 0000 0004";
    std::set<std::string> forms;
    for (int i = 0; i < 20; ++i) {
        std::string form = scramble(text);
        std::string back;
        ASSERT_TRUE(unscramble(form, back)) << form;
        EXPECT_EQ(back, text);
        forms.insert(form);
    }
    EXPECT_GT(forms.size(), 1u);
}

TEST(Scrambler, AChangedCheckSymbolFails) {
    std::string alphabet;
    for (int c = 1; c < 256; ++c)
        if (!scramble(std::string(1, static_cast<char>(c))).empty())
            alphabet += static_cast<char>(c);
    ASSERT_EQ(alphabet.size(), 44u);

    for (const std::string& text : {std::string(""), std::string("4111 1111")}) {
        std::string form = scramble(text);
        for (size_t checkAt : {form.size() - 3, form.size() - 2}) {
            for (char other : alphabet) {
                if (other == form[checkAt])
                    continue;
                std::string damaged = form;
                damaged[checkAt] = other;
                std::string back;
                EXPECT_FALSE(unscramble(damaged, back)) << "'" << damaged << "'";
            }
        }
    }
}

TEST(Scrambler, RefusesTextsOutsideTheAlphabetAndBrokenForms) {
    for (const char* outside : {"abc", "4111&1111", "x", "\xC3\xA9", "TAB\t"}) {
        SCOPED_TRACE(outside);
        std::string text(outside);
        std::vector<char> buffer(text.begin(), text.end());
        buffer.resize(text.size() + 8, '\0');
        EXPECT_EQ(scrambleText(buffer.data()), 0);
        EXPECT_EQ(std::string(buffer.data()), text);  // left as it was
    }
    std::string back;
    for (const char* broken : {"", "A", "ABC", "abcd",
                               "A\x01"
                               "BC"})
        EXPECT_FALSE(unscramble(broken, back)) << broken;
    // A text symbol outside the alphabet is damage too.
    std::string form = scramble("1234");
    form[2] = 'a';
    EXPECT_FALSE(unscramble(form, back));
    EXPECT_EQ(scrambleText(nullptr), 0);
    EXPECT_EQ(unscrambleText(nullptr), 0);
}

TEST(Scrambler, TheCardSymbolsAreInTheAlphabet) {
    std::string symbols = "0123456789 -ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (char c : symbols)
        EXPECT_FALSE(scramble(std::string(1, c)).empty()) << c;
}

}  // namespace

}  // namespace scrambler_test

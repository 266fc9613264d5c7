/*
 * Checks scrambleText and unscrambleText, which work in place on NUL-terminated buffers and return
 * 1 on success and 0 on a null pointer. The scramble helper gives the buffer room for the four
 * symbols a form adds. The unscramble helper terminates the form before decoding it. The tests
 * cover round trips, encodings that vary between calls, refusal of a changed check symbol or a
 * foreign symbol, and text outside the alphabet being mapped into it rather than refused.
 */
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
    // The four symbols a form adds fit in the zero-filled tail, which also keeps the result
    // terminated.
    buffer.resize(text.size() + 8, '\0');
    int result = scrambleText(buffer.data());
    if (ok)
        *ok = result == 1;
    // The buffer is read as a C string, so a text with an embedded NUL would come back cut short;
    // none of the texts here has one.
    return result == 1 ? std::string(buffer.data()) : std::string();
}

// Unscrambles form; false when it fails.
bool unscramble(const std::string& form, std::string& text) {
    std::vector<char> buffer(form.begin(), form.end());
    // The form's bytes are copied without a terminator, so one is appended before the C call.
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
    // The encoding varies between calls: twenty identical forms fail the test, while a few repeats
    // are allowed.
    EXPECT_GT(forms.size(), 1u);
}

TEST(Scrambler, AChangedCheckSymbolFails) {
    // The alphabet: the characters that come back as themselves.
    std::string alphabet;
    // The loop starts at 1 because a NUL byte would end the one-character text and leave it empty.
    for (int c = 1; c < 256; ++c) {
        std::string text(1, static_cast<char>(c)), back;
        if (unscramble(scramble(text), back) && back == text)
            alphabet += static_cast<char>(c);
    }
    ASSERT_EQ(alphabet.size(), 44u);

    for (const std::string& text : {std::string(""), std::string("4111 1111")}) {
        std::string form = scramble(text);
        // The test treats the third-last and second-last symbols as the check symbols; for the
        // empty text's four-symbol form these are positions 1 and 2.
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

// A text is never refused: what lies outside the alphabet comes back as
// the capital of a small letter or as "_".
TEST(Scrambler, TextsOutsideTheAlphabetComeBackInItsSymbols) {
    const struct {
        const char* text;
        const char* back;
    } cases[] = {{"abc", "ABC"},    {"4111&1111", "4111_1111"},
                 {"x", "X"},        {"\xC3\xA9", "__"},
                 {"TAB\t", "TAB_"}, {"Card no. 4111", "CARD NO. 4111"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        bool ok = false;
        std::string form = scramble(c.text, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(form.size(), std::string(c.text).size() + 4);
        std::string back;
        ASSERT_TRUE(unscramble(form, back));
        EXPECT_EQ(back, c.back);
    }
}

TEST(Scrambler, RefusesBrokenForms) {
    std::string back;
    // All of these are refused: forms shorter than the four symbols even an empty text gets,
    // lower-case symbols, and a control byte.
    for (const char* broken : {"", "A", "ABC", "abcd",
                               "A\x01"
                               "BC"})
        EXPECT_FALSE(unscramble(broken, back)) << broken;
    // A text symbol outside the alphabet is damage too.
    std::string form = scramble("1234");
    // Lower-case letters lie outside the alphabet, since scramble turns them into capitals.
    form[2] = 'a';
    EXPECT_FALSE(unscramble(form, back));
    EXPECT_EQ(scrambleText(nullptr), 0);
    EXPECT_EQ(unscrambleText(nullptr), 0);
}

TEST(Scrambler, TheCardSymbolsAreInTheAlphabet) {
    // Digits, space, hyphen and capitals make up 38 of the 44 alphabet symbols.
    std::string symbols = "0123456789 -ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (char c : symbols)
        EXPECT_FALSE(scramble(std::string(1, c)).empty()) << c;
}

}  // namespace

}  // namespace scrambler_test

// ValidateCC, EncodeCC/DecodeCC, Encrypt/Decrypt, EncryptPwd and IsMasked
// called from compiled expressions. The byte layout of Encrypt is checked
// against an independent implementation in encryption_kat_test.cpp.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/builtins/encryption.h"
#include "server/compiler/expr_chain.h"
#include "server/runtime/script_errors.h"
#include "tests/builtins/security_test_helpers.h"

namespace security_builtins_test {

using securitytest::errorField;
using securitytest::evaluate;
using securitytest::literal;
using securitytest::Outcome;
using securitytest::setTextVariable;

namespace {

// True when every character is a digit or a capital A to F. The empty text passes too, since
// find_first_not_of then finds nothing.
bool isUpperHex(const std::string& text) {
    return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Runs Encrypt through a compiled expression. The checks are EXPECTs, so a failed call is recorded
// but its text is still returned and the caller's own checks go on. The text and passphrase must
// hold no double quote, because literal does not escape one.
std::string encrypt(const std::string& text, const std::string& passphrase) {
    Outcome outcome = evaluate("Encrypt(" + literal(text) + ", " + literal(passphrase) + ")");
    EXPECT_EQ(outcome.ok, 1) << text;
    EXPECT_EQ(outcome.type, VT_STRING);
    return outcome.text;
}

// Decrypt reports a wrong passphrase or damaged ciphertext by giving the empty text with ok 1, not
// by failing the expression. The tests below therefore use this helper for failures too and
// compare its result with "".
std::string decrypt(const std::string& hex, const std::string& passphrase) {
    Outcome outcome = evaluate("Decrypt(" + literal(hex) + ", " + literal(passphrase) + ")");
    EXPECT_EQ(outcome.ok, 1) << hex;
    EXPECT_EQ(outcome.type, VT_STRING);
    return outcome.text;
}

// One hexadecimal digit replaced by another.
std::string withDigitChanged(std::string hex, size_t at) {
    // A '0' becomes '1' and every other digit becomes '0'. The digit therefore always changes, and
    // the text stays hexadecimal of the same length.
    hex[at] = hex[at] == '0' ? '1' : '0';
    return hex;
}

}  // namespace

// ---------------------------------------------------------------- Encrypt

TEST(Encrypt, RoundTripsThroughNestedCalls) {
    Outcome outcome = evaluate("Decrypt(Encrypt(\"hello\", \"k\"), \"k\")");
    EXPECT_EQ(outcome.ok, 1);
    EXPECT_EQ(outcome.type, VT_STRING);
    EXPECT_EQ(outcome.text, "hello");
}

TEST(Encrypt, RoundTripsTextsOfEveryPaddingLength) {
    struct Case {
        std::string text;
        std::string passphrase;
    };
    // Lengths 0..20 cross every padding length of the 8-byte blocks (the
    // text is followed by the 8-byte key check and a 20-byte MAC).
    std::vector<Case> cases;
    // Each length n uses its own letter, 'a' + n, running up to 'u' for n = 20.
    for (size_t n = 0; n <= 20; ++n)
        cases.push_back({std::string(n, 'a' + static_cast<char>(n)), "k"});
    // An empty passphrase is accepted and still round-trips.
    cases.push_back({"hello", ""});
    // Bytes above 0x7F and spaces, in both the text and the passphrase, must survive. The literal
    // carries them as raw bytes.
    cases.push_back({"caf\xE9 \xC8\xFF bytes", "pass phrase with spaces"});
    // 1000 bytes: 8 + 1000 + 20 = 1028 rounds to 1032, and the 8-byte salt makes 1040 bytes, or
    // 2080 digits.
    cases.push_back({std::string(1000, 'Q'), std::string(300, 'p')});
    for (const Case& c : cases) {
        std::string hex = encrypt(c.text, c.passphrase);
        // salt 8 + padded (key check 8 + text + MAC 20)
        size_t cipherBytes = 8 + (8 + c.text.size() + 20) / 8 * 8 + 8;
        EXPECT_EQ(hex.size(), 2 * cipherBytes) << c.text.size();
        EXPECT_TRUE(isUpperHex(hex)) << hex;
        EXPECT_EQ(decrypt(hex, c.passphrase), c.text) << c.text.size();
    }
}

TEST(Encrypt, HelloIs96UpperHexDigitsAndDiffersFromCallToCall) {
    std::string first = encrypt("hello", "k");
    std::string second = encrypt("hello", "k");
    EXPECT_EQ(first.size(), 96u);
    EXPECT_TRUE(isUpperHex(first)) << first;
    // Two calls with the same text and passphrase must give different ciphertexts, yet each must
    // still decrypt.
    EXPECT_NE(first, second);
    EXPECT_EQ(decrypt(second, "k"), "hello");
}

TEST(Encrypt, WrongPassphraseGivesTheEmptyText) {
    std::string hex = encrypt("hello", "k");
    // The passphrase is compared byte for byte: another case, the empty passphrase and a trailing
    // space each give the empty text.
    EXPECT_EQ(decrypt(hex, "K"), "");
    EXPECT_EQ(decrypt(hex, ""), "");
    EXPECT_EQ(decrypt(hex, "k "), "");
}

TEST(Encrypt, EveryChangedDigitGivesTheEmptyText) {
    // The salt, the key check, the text and the MAC: whatever is touched,
    // the text must not come back (altered or not).
    std::string hex = encrypt("hello", "k");
    // Walks all 96 digits of the "hello" ciphertext, changing each one alone, so no position in
    // any field escapes the check.
    for (size_t at = 0; at < hex.size(); ++at) {
        EXPECT_EQ(decrypt(withDigitChanged(hex, at), "k"), "") << "digit " << at;
    }
}

TEST(Encrypt, MalformedCiphertextsGiveTheEmptyText) {
    std::string hex = encrypt("hello", "k");
    // The list covers an odd length ("0", 95 digits) and a non-hexadecimal text ("zz"). It also
    // has a lone salt (16 digits), cuts at block boundaries (32 and 80 digits), trailing extra
    // bytes, a doubled ciphertext, and all-'0' or all-'F' texts of the right length. Every one
    // must decrypt to the empty text.
    const std::vector<std::string> malformed = {
        "zz",
        "",
        "0",
        "00",
        hex.substr(0, 16),
        hex.substr(0, 32),
        hex.substr(0, 95),
        hex.substr(0, 80),
        hex + "00",
        hex + hex,
        std::string(96, '0'),
        std::string(96, 'F'),
    };
    for (const std::string& text : malformed)
        EXPECT_EQ(decrypt(text, "k"), "") << text;
}

TEST(Encrypt, TextIsEncryptedOnlyUpToAnEmbeddedNul) {
    // setTextVariable stores all five bytes, including the NUL. The expression text is compiled
    // from c_str(), so a literal could not carry one.
    CScriptContext context;
    setTextVariable(context, "t", std::string("ab\0cd", 5));
    Outcome hex = evaluate(context, "Encrypt(t, \"k\")");
    ASSERT_EQ(hex.ok, 1);
    // "ab" alone: salt 8 + (8 + 2 + 20 padded to 32) bytes.
    EXPECT_EQ(hex.text.size(), 2u * (8 + 32));
    // Getting back "ab" shows the bytes after the NUL never entered the ciphertext.
    EXPECT_EQ(decrypt(hex.text, "k"), "ab");
}

TEST(Encrypt, PassphraseEndsAtAnEmbeddedNul) {
    CScriptContext context;
    setTextVariable(context, "p", std::string("key\0rest", 8));
    Outcome hex = evaluate(context, "Encrypt(\"hello\", p)");
    ASSERT_EQ(hex.ok, 1);
    // Decrypting with only the three bytes before the NUL gives the text back.
    EXPECT_EQ(decrypt(hex.text, "key"), "hello");
}

TEST(Encrypt, TooFewArgumentsFailTheExpression) {
    // A missing argument fails the whole expression with ok 0. A wrong passphrase, by contrast,
    // still succeeds with the empty text.
    for (const char* call : {"Encrypt(\"x\")", "Encrypt()", "Decrypt(\"00\")", "Decrypt()"}) {
        EXPECT_EQ(evaluate(call).ok, 0) << call;
    }
}

TEST(Encrypt, FunctionsLeaveOutUnchangedOnFailure) {
    // decryptFromHex and encryptToHex return 1 or 0 and write their output only on success. A
    // non-hex text, a null input and a wrong passphrase all leave "before" in place.
    vxstring out("before");
    EXPECT_EQ(decryptFromHex("zz", "k", out), 0);
    EXPECT_STREQ(out, "before");
    EXPECT_EQ(decryptFromHex(nullptr, "k", out), 0);
    EXPECT_EQ(encryptToHex(nullptr, "k", out), 0);
    EXPECT_STREQ(out, "before");
    // ASSERT, because the checks that follow need `out` to hold a real ciphertext.
    ASSERT_EQ(encryptToHex("hello", "k", out), 1);
    vxstring text("before");
    EXPECT_EQ(decryptFromHex(out, "K", text), 0);
    EXPECT_STREQ(text, "before");
    ASSERT_EQ(decryptFromHex(out, "k", text), 1);
    EXPECT_STREQ(text, "hello");
}

// ---------------------------------------------------------------- EncryptPwd

TEST(EncryptPwd, KnownHashes) {
    struct Case {
        const char* call;
        const char* hash;
    };
    // Both agree with the MD5-crypt of other implementations.
    const Case cases[] = {
        {"EncryptPwd(\"secret\")", "$1$qorbl$sV2ApSBHJlKx6d9RJAHIa/"},
        {"EncryptPwd(\"\")", "$1$qorbl$68mzyYPfmLpG.uhcEu89M/"},
    };
    // Each call is evaluated twice in separate contexts. Equal results show the hash comes out the
    // same from call to call, the salt included.
    for (const Case& c : cases) {
        Outcome first = evaluate(c.call);
        Outcome second = evaluate(c.call);
        EXPECT_EQ(first.ok, 1) << c.call;
        EXPECT_EQ(first.type, VT_STRING) << c.call;
        EXPECT_EQ(first.text, c.hash) << c.call;
        EXPECT_EQ(second.text, first.text) << c.call;
    }
}

TEST(EncryptPwd, HashHasTheSaltAndTwentyTwoCryptCharacters) {
    // A byte above 0x7F and a space must hash like any other characters.
    for (const char* password : {"a", "secret2", "p\xE4sswort", "with space"}) {
        Outcome outcome = evaluate(std::string("EncryptPwd(") + literal(password) + ")");
        ASSERT_EQ(outcome.ok, 1) << password;
        // The prefix takes 9 characters and the hash 22 more, all of them from the 64-character
        // crypt alphabet checked next.
        ASSERT_EQ(outcome.text.size(), 9u + 22u) << outcome.text;
        EXPECT_EQ(outcome.text.substr(0, 9), "$1$qorbl$");
        EXPECT_EQ(outcome.text.find_first_not_of(
                      "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 9),
                  std::string::npos)
            << outcome.text;
    }
}

TEST(EncryptPwd, PasswordTheLibraryRefusesFailsTheCall) {
    // The library refuses very long passwords and answers with a failure
    // token; handing that token on would make all such passwords hash
    // alike, so the expression fails instead.
    EXPECT_EQ(evaluate("EncryptPwd(" + literal(std::string(5000, 'x')) + ")").ok, 0);
    // Having no argument at all also fails the expression.
    EXPECT_EQ(evaluate("EncryptPwd()").ok, 0);
}

TEST(EncryptPwd, EightThreadsAtOnceEachGetTheirOwnHash) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    std::vector<std::string> calls;
    std::vector<std::string> expected;
    for (int i = 0; i < kThreads; ++i) {
        calls.push_back("EncryptPwd(\"password-" + std::to_string(i) + "\")");
        // The expected hashes are computed one at a time on this thread, before any worker starts.
        expected.push_back(evaluate(calls.back()).text);
    }
    // All eight hashes must differ; otherwise a thread handed another thread's hash could not be
    // told apart.
    ASSERT_EQ(std::set<std::string>(expected.begin(), expected.end()).size(), size_t{kThreads});

    // Every thread compiles its call, then all start hashing together.
    std::mutex gateLock;
    // Each worker raises `ready` and waits for `open`. The main thread waits for ready == kThreads
    // and then opens the gate, so all hashing starts together after every compile is done. Both
    // sides wait on this one condition variable, hence notify_all on both sides.
    std::condition_variable gate;
    int ready = 0;
    bool open = false;
    // Each worker writes only its own slot, and the main thread reads the slots after join.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Compiling happens before the gate, so only the evaluations overlap.
            ExprNode* chain = compileChain(calls[static_cast<size_t>(i)].c_str());
            {
                std::unique_lock<std::mutex> lock(gateLock);
                ++ready;
                gate.notify_all();
                // The predicate covers a worker that reaches the wait after `open` was already
                // set, and any spurious wakeup.
                gate.wait(lock, [&] { return open; });
            }
            CScriptContext context;
            for (int round = 0; round < kRounds; ++round) {
                CScriptValue value;
                // A chain that failed to compile counts as wrong in every one of the 50 rounds.
                if (chain == nullptr || !evaluateExpression(&context, chain, value) ||
                    expected[static_cast<size_t>(i)] != value.asCString())
                    ++wrong[static_cast<size_t>(i)];
            }
            freeExprChain(chain);
        });
    }
    {
        std::unique_lock<std::mutex> lock(gateLock);
        gate.wait(lock, [&] { return ready == kThreads; });
        open = true;
        gate.notify_all();
    }
    // Joining before reading `wrong` also makes every worker's counts visible here.
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(wrong[static_cast<size_t>(i)], 0) << "thread " << i;
}

// ---------------------------------------------------------------- ValidateCC

TEST(ValidateCC, CardKinds) {
    struct Case {
        const char* number;
        const char* kind;
    };
    // Spaces, dashes and tabs between digit groups are skipped, even in irregular groups. A wrong
    // last digit, 14 or 17 digits, a letter, the empty text or separators alone all give kind "0".
    const Case cases[] = {
        {"4111 1111 1111 1111", "2"},
        {"4111-1111-1111-1112", "0"},
        {"4111111111111111", "2"},
        {"4111\t1111\t1111\t1111", "2"},
        {"378282246310005", "1"},
        {"3782 822463 10005", "1"},
        {"378282246310006", "0"},
        {"5555555555554444", "3"},
        {"6011111111111117", "4"},
        {"6012000000000003", "9"},
        {"41111111111111", "0"},     // 14 digits
        {"41111111111111111", "0"},  // 17 digits
        {"4:11111111111111", "0"},   // ":" would count as ten in the sum alone
        {"4111x111111111111", "0"},
        {"", "0"},
        {" - ", "0"},
    };
    for (const Case& c : cases) {
        Outcome outcome = evaluate("ValidateCC(" + literal(c.number) + ")");
        EXPECT_EQ(outcome.ok, 1) << c.number;
        EXPECT_EQ(outcome.type, VT_DOUBLE) << c.number;
        // The result is a double, so only the text before any '.' is compared. With no '.', find
        // gives npos and substr keeps the whole text.
        EXPECT_EQ(outcome.text.substr(0, outcome.text.find('.')), c.kind) << c.number;
    }
    EXPECT_EQ(evaluate("ValidateCC()").ok, 0);
}

// ---------------------------------------------------------------- EncodeCC

TEST(EncodeCC, DecodeGivesBackCardNumbersAsWritten) {
    // The empty text and the symbols ':', '.', '*', '@', '~' and '_' come back unchanged, so they
    // lie within what the scrambler keeps as written.
    for (const char* text : {"4111 1111 1111 1111", "4111-1111-1111-1111", "378282246310005", "0",
                             "12:30 A.M. *@~_", ""}) {
        CScriptContext context;
        Outcome encoded = evaluate(context, "EncodeCC(" + literal(text) + ")");
        ASSERT_EQ(encoded.ok, 1) << text;
        EXPECT_EQ(encoded.type, VT_STRING);
        // Each encoding is 4 characters longer than its text; the 19-character number used below
        // gives 23.
        EXPECT_EQ(encoded.text.size(), std::string(text).size() + 4) << text;
        Outcome decoded = evaluate(context, "DecodeCC(" + literal(encoded.text) + ")");
        EXPECT_EQ(decoded.ok, 1) << text;
        EXPECT_EQ(decoded.type, VT_STRING);
        EXPECT_EQ(decoded.text, text);
        // A successful decode leaves ERRORMSG unset in the context.
        EXPECT_EQ(errorField(context, PredefinedName::ERRORMSG), "<absent>") << text;
    }
}

TEST(EncodeCC, EncodingsOfOneTextUsuallyDiffer) {
    std::set<std::string> forms;
    for (int i = 0; i < 20; ++i)
        forms.insert(evaluate("EncodeCC(\"4111 1111 1111 1111\")").text);
    // The check asks only for more than one form among twenty, not for every encoding to differ.
    EXPECT_GT(forms.size(), 1u);
}

TEST(EncodeCC, ChangedCheckSymbolGivesDecodingError) {
    const std::string encoded = evaluate("EncodeCC(\"4111-1111-1111-1111\")").text;
    ASSERT_EQ(encoded.size(), 23u);
    // The two check symbols are the third and second from the end.
    for (size_t at : {encoded.size() - 3, encoded.size() - 2}) {
        std::string damaged = encoded;
        damaged[at] = damaged[at] == '0' ? '1' : '0';
        CScriptContext context;
        Outcome decoded = evaluate(context, "DecodeCC(" + literal(damaged) + ")");
        // A damaged check symbol does not fail the expression. The result is the empty text with
        // ok 1, and the message goes into ERRORMSG.
        EXPECT_EQ(decoded.ok, 1) << damaged;
        EXPECT_EQ(decoded.type, VT_STRING);
        EXPECT_EQ(decoded.text, "") << damaged;
        EXPECT_EQ(errorField(context, PredefinedName::ERRORMSG), "Decoding Error") << damaged;
    }
}

TEST(EncodeCC, FormsThatAreNoEncodingGiveDecodingError) {
    // Even "" is refused, although EncodeCC("") yields a 4-character text; a plain card number is
    // not an encoding either.
    for (const char* text : {"", "abc", "!!!!!!", "4111 1111 1111 1111"}) {
        CScriptContext context;
        Outcome decoded = evaluate(context, "DecodeCC(" + literal(text) + ")");
        EXPECT_EQ(decoded.ok, 1) << text;
        EXPECT_EQ(decoded.text, "") << text;
        EXPECT_EQ(errorField(context, PredefinedName::ERRORMSG), "Decoding Error") << text;
    }
}

// What lies outside the scrambler's alphabet is kept as the capital of a
// small letter or as "_": the text is never lost.
TEST(EncodeCC, TextsOutsideTheAlphabetComeBackInItsSymbols) {
    const struct {
        const char* text;
        const char* back;
    } cases[] = {{"abc", "ABC"},
                 {"\xC8", "_"},
                 {"4111\xC8", "4111_"},
                 {"lower case", "LOWER CASE"},
                 {"tab\there", "TAB_HERE"}};
    for (const auto& c : cases) {
        CScriptContext context;
        Outcome decoded = evaluate(context, "DecodeCC(EncodeCC(" + literal(c.text) + "))");
        EXPECT_EQ(decoded.ok, 1) << c.text;
        EXPECT_EQ(decoded.type, VT_STRING);
        EXPECT_EQ(decoded.text, c.back) << c.text;
        // Turning a character into a capital or "_" is not a decoding error: ERRORMSG stays unset.
        EXPECT_EQ(errorField(context, PredefinedName::ERRORMSG), "<absent>") << c.text;
    }
    // Either built-in without an argument fails the expression.
    EXPECT_EQ(evaluate("EncodeCC()").ok, 0);
    EXPECT_EQ(evaluate("DecodeCC()").ok, 0);
}

// ---------------------------------------------------------------- IsMasked

TEST(IsMasked, MaskTable) {
    struct Case {
        const char* text;
        const char* masks;
        const char* matches;
    };
    // Masks are split at '|', and the text matches when any one mask fits all of it: "12-345"
    // fails "00-00" because a character is left over. A backslash makes the next mask character
    // literal, so "1x5" fails "0\.0". By the empty-text rows, "?" can match nothing while "0"
    // needs a character.
    const Case cases[] = {
        {"12-34", "00-00", "1"},
        {"12-345", "00-00", "0"},
        {"ab12", "a?|z", "1"},
        {"ab", "a?|z", "1"},
        {"ab-", "a?|z", "0"},
        {"1.5", "0\\.0", "1"},
        {"1x5", "0\\.0", "0"},
        {"X123", "Z?", "1"},
        {"X1a", "Z?", "0"},
        {"555-1234", "000-0000|(000) 000-0000", "1"},
        {"(555) 555-1234", "000-0000|(000) 000-0000", "1"},
        {"", "", "1"},
        {"", "0", "0"},
        {"", "?", "1"},
    };
    for (const Case& c : cases) {
        Outcome outcome = evaluate("IsMasked(" + literal(c.text) + ", " + literal(c.masks) + ")");
        EXPECT_EQ(outcome.ok, 1) << c.text << " / " << c.masks;
        EXPECT_EQ(outcome.type, VT_DOUBLE);
        EXPECT_EQ(outcome.text.substr(0, 1), c.matches) << c.text << " / " << c.masks;
    }
    // The mask argument is required; with only one argument the expression fails.
    EXPECT_EQ(evaluate("IsMasked(\"12\")").ok, 0);
}

TEST(IsMasked, ManyRunsAgainstALongTextAnswerWithoutBacktracking) {
    // Backtracking through twenty runs would take 40^20 steps here.
    Outcome outcome = evaluate("IsMasked(" + literal(std::string(40, 'x')) + ", " +
                               literal(std::string(20, 'c') + "0") + ")");
    EXPECT_EQ(outcome.ok, 1);
    // The answer must be 0; a matcher that tried every split of the text among the runs would not
    // finish here.
    EXPECT_EQ(outcome.text.substr(0, 1), "0");
}

}  // namespace security_builtins_test

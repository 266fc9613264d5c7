// Known answers for Encrypt/Decrypt, computed with OpenSSL's libcrypto from
// the byte layout alone, so that the scheme stored values depend on is
// proven by a second implementation and not only by a round trip through
// the same library:
//
//   hex( salt[8] ‖ E( SHA1(passphrase ‖ salt)[0..7] ‖ text ‖ HMAC-SHA1_Km(text) ) )
//
// E is DES-EDE2 in CBC mode with PKCS#7 padding (as DES-EDE3 with the key
// K1 ‖ K2 ‖ K1); key and IV are the first 16 and next 8 bytes of
// Mash(passphrase ‖ salt, 24, 200 rounds); Km is Mash(passphrase, 16, 1).
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/builtins/security_test_helpers.h"

using securitytest::evaluate;
using securitytest::literal;
using securitytest::Outcome;
using securitytest::setTextVariable;

namespace {

using Bytes = std::string;

const unsigned char* bytesOf(const Bytes& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

Bytes sha1(const Bytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr), 1);
    return Bytes(reinterpret_cast<const char*>(digest), length);
}

Bytes hmacSha1(const Bytes& key, const Bytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_NE(HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), bytesOf(data), data.size(),
                   digest, &length),
              nullptr);
    return Bytes(reinterpret_cast<const char*>(digest), length);
}

// The offset of a 20-byte block as two bytes, high byte first.
Bytes blockPrefix(size_t offset) {
    return Bytes{static_cast<char>((offset >> 8) & 0xFF), static_cast<char>(offset & 0xFF)};
}

// The SHA-1 based derivation: a first round over `input`, then rounds - 1
// more, each over the whole buffer of the round before.
Bytes mash(const Bytes& input, size_t length, int rounds) {
    const size_t kDigest = 20;
    const size_t bufferSize = (length + kDigest - 1) / kDigest * kDigest;
    Bytes buffer(bufferSize, '\0');
    for (size_t at = 0; at < bufferSize; at += kDigest)
        buffer.replace(at, kDigest, sha1(blockPrefix(at) + input));
    for (int round = 1; round < rounds; ++round) {
        const Bytes previous = buffer;
        for (size_t at = 0; at < bufferSize; at += kDigest)
            buffer.replace(at, kDigest, sha1(blockPrefix(at) + previous));
    }
    return buffer.substr(0, length);
}

// DES-EDE2-CBC with PKCS#7 padding; false when decryption finds bad padding.
bool desEde2Cbc(const Bytes& key16, const Bytes& iv, const Bytes& in, bool encrypt, Bytes& out) {
    const Bytes key24 = key16 + key16.substr(0, 8);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, bytesOf(key24),
                                  bytesOf(iv), encrypt ? 1 : 0) != 1)
        return false;
    std::vector<unsigned char> buffer(in.size() + 16);
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(ctx.get(), buffer.data(), &written, bytesOf(in),
                         static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), buffer.data() + written, &last) != 1)
        return false;
    out.assign(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(written + last));
    return true;
}

Bytes toUpperHex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    Bytes hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

bool fromHex(const Bytes& hex, Bytes& bytes) {
    if (hex.size() % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned int value = 0;
        if (std::sscanf(hex.substr(i, 2).c_str(), "%2X", &value) != 1)
            return false;
        bytes += static_cast<char>(value);
    }
    return true;
}

Bytes keyCheckOf(const Bytes& passphrase, const Bytes& salt) {
    return sha1(passphrase + salt).substr(0, 8);
}

Bytes macOf(const Bytes& passphrase, const Bytes& text) {
    return hmacSha1(mash(passphrase, 16, 1), text);
}

// A ciphertext in the layout above; `keyCheck` and `mac` may be given to
// build a forged one.
Bytes buildCiphertext(const Bytes& passphrase, const Bytes& salt, const Bytes& text,
                      const Bytes* keyCheck = nullptr, const Bytes* mac = nullptr) {
    const Bytes keyAndIv = mash(passphrase + salt, 24, 200);
    const Bytes plain = (keyCheck ? *keyCheck : keyCheckOf(passphrase, salt)) + text +
                        (mac ? *mac : macOf(passphrase, text));
    Bytes encrypted;
    EXPECT_TRUE(desEde2Cbc(keyAndIv.substr(0, 16), keyAndIv.substr(16, 8), plain, true, encrypted));
    return toUpperHex(salt + encrypted);
}

// What opening a ciphertext here found.
struct Opened {
    bool parsed = false;  // hexadecimal, salt present, padding sound
    bool keyCheckOk = false;
    bool macOk = false;
    Bytes text;
};

Opened openCiphertext(const Bytes& passphrase, const Bytes& hex) {
    Opened opened;
    Bytes bytes;
    if (!fromHex(hex, bytes) || bytes.size() < 8)
        return opened;
    const Bytes salt = bytes.substr(0, 8);
    const Bytes keyAndIv = mash(passphrase + salt, 24, 200);
    Bytes plain;
    if (!desEde2Cbc(keyAndIv.substr(0, 16), keyAndIv.substr(16, 8), bytes.substr(8), false,
                    plain) ||
        plain.size() < 8 + 20)
        return opened;
    opened.parsed = true;
    opened.keyCheckOk = plain.substr(0, 8) == keyCheckOf(passphrase, salt);
    opened.text = plain.substr(8, plain.size() - 28);
    opened.macOk = plain.substr(plain.size() - 20) == macOf(passphrase, opened.text);
    return opened;
}

struct KnownCase {
    Bytes salt;
    Bytes passphrase;
    Bytes text;
};

// Texts of several padding lengths, bytes above 127, an empty passphrase.
const std::vector<KnownCase>& knownCases() {
    static const std::vector<KnownCase> cases = {
        {Bytes("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8), "k", "hello"},
        {Bytes("\x00\x00\x00\x00\x00\x00\x00\x00", 8), "k", ""},
        {Bytes("\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8", 8), "pass phrase with spaces", "twelve bytes"},
        {Bytes("saltsalt", 8), "", "no passphrase at all"},
        {Bytes("\x10\x20\x30\x40\x50\x60\x70\x80", 8), "caf\xE9",
         "Account 4711; balance 12.50; caf\xE9 \xC8\xFF and a somewhat longer text to cross many "
         "blocks"},
    };
    return cases;
}

std::string decryptCall(const Bytes& hex, const Bytes& passphrase) {
    return "Decrypt(" + literal(hex) + ", " + literal(passphrase) + ")";
}

}  // namespace

TEST(EncryptionKnownAnswer, DecryptReadsCiphertextsBuiltFromTheLayout) {
    for (const KnownCase& c : knownCases()) {
        const Bytes hex = buildCiphertext(c.passphrase, c.salt, c.text);
        Outcome outcome = evaluate(decryptCall(hex, c.passphrase));
        EXPECT_EQ(outcome.ok, 1) << hex;
        EXPECT_EQ(outcome.type, VT_STRING);
        EXPECT_EQ(outcome.text, c.text) << hex;
        EXPECT_EQ(evaluate(decryptCall(hex, c.passphrase + "x")).text, "") << hex;
    }
}

TEST(EncryptionKnownAnswer, DecryptRefusesAForgedKeyCheckOrMac) {
    const Bytes salt("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8);
    const Bytes badKeyCheck(8, 'K');
    const Bytes badMac = macOf("other", "hello");
    // Well-formed and well-padded: only the check itself can refuse them.
    const Bytes forgedKeyCheck = buildCiphertext("k", salt, "hello", &badKeyCheck, nullptr);
    const Bytes forgedMac = buildCiphertext("k", salt, "hello", nullptr, &badMac);
    EXPECT_EQ(evaluate(decryptCall(forgedKeyCheck, "k")).text, "");
    EXPECT_EQ(evaluate(decryptCall(forgedMac, "k")).text, "");
    EXPECT_EQ(evaluate(decryptCall(buildCiphertext("k", salt, "hello"), "k")).text, "hello");
}

TEST(EncryptionKnownAnswer, DecryptShowsTheTextUpToItsFirstNul) {
    const Bytes hex = buildCiphertext("k", "12345678", Bytes("ab\0cd", 5));
    EXPECT_EQ(evaluate(decryptCall(hex, "k")).text, "ab");
}

TEST(EncryptionKnownAnswer, EncryptOutputOpensWithTheLayout) {
    for (const KnownCase& c : knownCases()) {
        Outcome outcome =
            evaluate("Encrypt(" + literal(c.text) + ", " + literal(c.passphrase) + ")");
        ASSERT_EQ(outcome.ok, 1) << c.text;
        Opened opened = openCiphertext(c.passphrase, outcome.text);
        EXPECT_TRUE(opened.parsed) << outcome.text;
        EXPECT_TRUE(opened.keyCheckOk) << outcome.text;
        EXPECT_TRUE(opened.macOk) << outcome.text;
        EXPECT_EQ(opened.text, c.text) << outcome.text;
        EXPECT_FALSE(openCiphertext(c.passphrase + "x", outcome.text).keyCheckOk);
    }
}

TEST(EncryptionKnownAnswer, EncryptStopsAtAnEmbeddedNul) {
    CScriptContext context;
    setTextVariable(context, "t", Bytes("ab\0cd", 5));
    Outcome outcome = evaluate(context, "Encrypt(t, \"k\")");
    ASSERT_EQ(outcome.ok, 1);
    Opened opened = openCiphertext("k", outcome.text);
    EXPECT_TRUE(opened.keyCheckOk && opened.macOk);
    EXPECT_EQ(opened.text, "ab");
}

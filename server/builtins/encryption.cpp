#include "server/builtins/encryption.h"

#include <cstring>
#include <string>

#include <cryptopp/default.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

namespace {

const CryptoPP::byte* bytesOf(const char* text) {
    return reinterpret_cast<const CryptoPP::byte*>(text);
}

// out becomes `bytes`; 0 (out unchanged) when memory runs out.
int storeText(const std::string& bytes, vxstring& out) {
    vxstring text;
    if (!bytes.empty() && !text.copy(bytes.data(), static_cast<int>(bytes.size())))
        return 0;
    out = text;
    return 1;
}

}  // namespace

// One chain per call: the filters keep per-message state, so nothing here
// may be shared between requests.
int encryptToHex(const char* text, const char* passphrase, vxstring& out) {
    if (text == nullptr || passphrase == nullptr)
        return 0;
    try {
        std::string hex;
        const bool upperCase = true;
        const int noGrouping = 0;
        CryptoPP::LegacyEncryptorWithMAC encryptor(
            passphrase,
            new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), upperCase, noGrouping));
        encryptor.Put(bytesOf(text), std::strlen(text));
        encryptor.MessageEnd();
        return storeText(hex, out);
    } catch (...) {
        // A library error of any kind is a failed encryption, never a
        // failed request.
        return 0;
    }
}

int decryptFromHex(const char* hexText, const char* passphrase, vxstring& out) {
    if (hexText == nullptr || passphrase == nullptr)
        return 0;
    try {
        std::string plain;
        const bool throwOnBadKeyOrMac = true;
        CryptoPP::HexDecoder decoder(new CryptoPP::LegacyDecryptorWithMAC(
            passphrase, new CryptoPP::StringSink(plain), throwOnBadKeyOrMac));
        decoder.Put(bytesOf(hexText), std::strlen(hexText));
        decoder.MessageEnd();
        // Script texts end at a NUL byte; what follows one is not shown.
        plain.resize(std::strlen(plain.c_str()));
        return storeText(plain, out);
    } catch (...) {
        // Wrong passphrase (key check), altered data (MAC check), bad
        // padding or length: all the same failure to the caller.
        return 0;
    }
}

// The encoded form of script files: what the reader (script_source.cpp) and
// the encoder used by the tests must agree on, in one place.
//
// An encoded file is a sequence of blocks, each a 4-byte length followed by
// that many bytes of block text. The length's bytes b0 b1 b2 b3 stand for
// b0 + 256*b2 + 65536*b1 + 16777216*b3 (the middle bytes swapped). A block
// text is:
//
//     selector | enciphered payload | check low | check high | key
//
// so the payload is the length less 4. The selector picks one of four
// substitution tables; the key shifts the substitution, and the shift moves
// on with every payload position. The check is the 16-bit sum of the
// selector and the deciphered payload bytes; its two bytes are stored keyed
// as well, and each is compared on its own.
//
// The first block's payload is the marker text with its terminating zero
// byte; every further block's payload is base64 of a piece of the script.
//
// Only files written by an encoder using these tables are read: the form is
// this program's own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace script_codec {

// Block lengths from this value on make the file unreadable.
constexpr uint32_t kBlockLengthLimit = 1400;
// Selector, two check bytes and the key around the payload.
constexpr uint32_t kBlockOverhead = 4;

// The first block's payload, followed by its zero byte.
constexpr char kMarker[] = "ZarvelEncryptedScript";
constexpr size_t kMarkerPayloadSize = sizeof(kMarker);  // with the zero byte

// The characters a payload is made of: the base64 alphabet with both
// padding signs. Bytes outside it (the marker's zero byte) are stored as
// they are.
constexpr int kAlphabetSize = 66;
constexpr char kPlainAlphabet[kAlphabetSize + 1] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=-";

// Four substitution tables: plain alphabet character k pairs with entry k.
constexpr int kTableCount = 4;
constexpr char kCipherTables[kTableCount][kAlphabetSize + 1] = {
    "1V/4RW3tuNBIXjarkdfvUHQ0SbpOY8wP=qDEhAKxZmC9siFJTcG6ynoe+zLMl2g-75",
    "EHp0Z3zq+1sm4w2Q9yUtPjr=VJe6x7SikLX/ND58ogvafFGBdnOAcRMuIWhYbT-CKl",
    "BRx71sVTIMtOwPno0fZK3H6We-QU5AjugN9C4qklzpX2i=aFDJ+b/YS8mdrGyhcvEL",
    "n/TiZh0pgG2MO4zxoItFaWmyV1fveLXEN3bCHDlQ+UrJcB=PA8-u7RjSs9kY65Kdqw",
};
// The selector byte of each table.
constexpr char kSelectors[kTableCount] = {'Q', 'k', '7', 'x'};

// Step of the shift per payload position.
constexpr int kPositionStep = 5;
// Masks of the two stored check bytes.
constexpr uint8_t kCheckLowMask = 0x5A;
constexpr uint8_t kCheckHighMask = 0xA5;

// Reverse lookups, built at compile time: -1 for bytes outside the alphabet.
struct CodecIndexes {
    int8_t plain[256];
    int8_t cipher[kTableCount][256];

    constexpr CodecIndexes() : plain(), cipher() {
        for (int b = 0; b < 256; ++b) {
            plain[b] = -1;
            for (int t = 0; t < kTableCount; ++t) {
                cipher[t][b] = -1;
            }
        }
        for (int k = 0; k < kAlphabetSize; ++k) {
            plain[static_cast<unsigned char>(kPlainAlphabet[k])] = static_cast<int8_t>(k);
            for (int t = 0; t < kTableCount; ++t) {
                cipher[t][static_cast<unsigned char>(kCipherTables[t][k])] = static_cast<int8_t>(k);
            }
        }
    }
};
inline constexpr CodecIndexes kIndexes{};

// The table of a selector byte, -1 for a byte that selects none.
inline int tableOfSelector(unsigned char selector) {
    for (int t = 0; t < kTableCount; ++t) {
        if (static_cast<unsigned char>(kSelectors[t]) == selector) {
            return t;
        }
    }
    return -1;
}

inline int shiftAt(unsigned char key, size_t position) {
    return static_cast<int>((key + kPositionStep * (position % kAlphabetSize)) % kAlphabetSize);
}

inline unsigned char encipherByte(int table, unsigned char key, size_t position,
                                  unsigned char plain) {
    int k = kIndexes.plain[plain];
    if (k < 0) {
        return plain;
    }
    return static_cast<unsigned char>(
        kCipherTables[table][(k + shiftAt(key, position)) % kAlphabetSize]);
}

inline unsigned char decipherByte(int table, unsigned char key, size_t position,
                                  unsigned char cipher) {
    int k = kIndexes.cipher[table][cipher];
    if (k < 0) {
        return cipher;
    }
    return static_cast<unsigned char>(
        kPlainAlphabet[(k - shiftAt(key, position) + kAlphabetSize) % kAlphabetSize]);
}

// The 16-bit sum over the selector and the deciphered payload.
inline uint16_t blockSum(unsigned char selector, const unsigned char* payload, size_t length) {
    uint32_t sum = selector;
    for (size_t i = 0; i < length; ++i) {
        sum += payload[i];
    }
    return static_cast<uint16_t>(sum & 0xFFFF);
}

inline unsigned char storeCheckLow(uint16_t sum, unsigned char key) {
    return static_cast<unsigned char>(((sum & 0xFF) + key) & 0xFF) ^ kCheckLowMask;
}
inline unsigned char storeCheckHigh(uint16_t sum, unsigned char key) {
    return static_cast<unsigned char>(((sum >> 8) + 3 * key) & 0xFF) ^ kCheckHighMask;
}
inline uint8_t readCheckLow(unsigned char stored, unsigned char key) {
    return static_cast<uint8_t>(((stored ^ kCheckLowMask) - key) & 0xFF);
}
inline uint8_t readCheckHigh(unsigned char stored, unsigned char key) {
    return static_cast<uint8_t>(((stored ^ kCheckHighMask) - 3 * key) & 0xFF);
}

// The length prefix in its stored byte order.
inline uint32_t readBlockLength(const unsigned char bytes[4]) {
    return static_cast<uint32_t>(bytes[0]) + 256u * bytes[2] + 65536u * bytes[1] +
           16777216u * bytes[3];
}
inline void writeBlockLength(uint32_t length, unsigned char bytes[4]) {
    bytes[0] = static_cast<unsigned char>(length & 0xFF);
    bytes[2] = static_cast<unsigned char>((length >> 8) & 0xFF);
    bytes[1] = static_cast<unsigned char>((length >> 16) & 0xFF);
    bytes[3] = static_cast<unsigned char>((length >> 24) & 0xFF);
}

}  // namespace script_codec

#include "tests/support/script_encoder.h"

#include <algorithm>
#include <cstdio>

#include "server/compiler/script_codec.h"

namespace script_encoder {

namespace {
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64Encode(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) {
            v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += rest == 2 ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string encodeBlock(const std::string& payload, int table, unsigned char key) {
    using namespace script_codec;
    unsigned char selector = static_cast<unsigned char>(kSelectors[table]);
    uint16_t sum = blockSum(selector, reinterpret_cast<const unsigned char*>(payload.data()),
                            payload.size());
    std::string text;
    text += static_cast<char>(selector);
    for (size_t i = 0; i < payload.size(); ++i) {
        text += static_cast<char>(
            encipherByte(table, key, i, static_cast<unsigned char>(payload[i])));
    }
    text += static_cast<char>(storeCheckLow(sum, key));
    text += static_cast<char>(storeCheckHigh(sum, key));
    text += static_cast<char>(key);

    unsigned char length[4];
    writeBlockLength(static_cast<uint32_t>(text.size()), length);
    return std::string(reinterpret_cast<const char*>(length), 4) + text;
}

std::string encodeScript(const std::string& text, size_t pieceSize) {
    pieceSize = std::clamp<size_t>(pieceSize, 1, kMaxPieceSize);
    std::string out = encodeBlock(
        std::string(script_codec::kMarker, script_codec::kMarkerPayloadSize), 0, 0x3C);
    int block = 1;
    for (size_t at = 0; at < text.size(); at += pieceSize, ++block) {
        std::string piece = text.substr(at, pieceSize);
        out += encodeBlock(base64Encode(piece), block % script_codec::kTableCount,
                           static_cast<unsigned char>(block * 37 + 11));
    }
    return out;
}

bool writeFileBytes(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool whole = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && whole;
}

}  // namespace script_encoder

// Writes scripts in the encoded form the server reads (script_codec.h), for
// tests and benches. The server itself never encodes.
#pragma once

#include <cstdint>
#include <string>

namespace script_encoder {

// Script bytes per base64 piece: base64 of 1044 bytes (1392 characters)
// plus the block overhead stays under the block length limit.
constexpr size_t kMaxPieceSize = 1044;

// One framed block: the 4-byte length in its stored order, then selector,
// enciphered payload, the two check bytes and the key. `table` 0-3 and any
// key byte. The length is whatever the payload makes it, also when it is
// too long for a reader to accept (tests of the limit use that).
std::string encodeBlock(const std::string& payload, int table, unsigned char key);

// The marker block followed by one block per piece of `text` (at most
// `pieceSize` bytes each, clamped to 1..kMaxPieceSize). Tables and keys vary
// from block to block.
std::string encodeScript(const std::string& text, size_t pieceSize = 700);

// Standard base64 with "=" padding.
std::string base64Encode(const std::string& bytes);

// Writes `bytes` to the file; false when it cannot be written whole.
bool writeFileBytes(const std::string& path, const std::string& bytes);

}  // namespace script_encoder

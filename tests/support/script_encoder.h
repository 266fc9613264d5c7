// Script files for tests and benches: an encoder for the encoded form the
// server reads (script_codec.h; the server itself never encodes), and a
// scratch folder that can serve as the "/temp" folder of error listings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// A fresh folder under the system's temporary folder, removed with
// everything in it when the object goes. Making one also makes the process
// locks, which the file helpers take.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return m_path; }
    // Writes the file `name` in the folder; its full path.
    std::string write(const std::string& name, const std::string& bytes) const;
    // Names of the files in the folder, sorted.
    std::vector<std::string> list() const;

private:
    std::string m_path;
};

// While it lives, serverConfig's [File IO] "/temp" entry is the given folder
// (or there is none, for an empty folder); the old entries come back after.
class TempFolderSetting {
public:
    explicit TempFolderSetting(const std::string& folder);
    ~TempFolderSetting();
    TempFolderSetting(const TempFolderSetting&) = delete;
    TempFolderSetting& operator=(const TempFolderSetting&) = delete;

private:
    struct Saved;
    Saved* m_saved;
};

}  // namespace script_encoder

/*
 * Builds encoded script files for tests. base64Encode turns each piece of script text into base64.
 * encodeBlock frames a payload with a selector, enciphered bytes, two check bytes, the key and a
 * 4-byte length, using the script_codec helpers. encodeScript chains a marker block and then one
 * block per piece. ScratchDir provides a throwaway folder, and TempFolderSetting points the [File
 * IO] "/temp" entry at a folder under the config mutex.
 */
#include "tests/support/script_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "server/compiler/script_codec.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/path_settings.h"

namespace script_encoder {

namespace {
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// Reserves 4 characters per started group of 3 bytes, e.g. 5 bytes need 8 characters.
std::string base64Encode(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Each full group packs 3 bytes into 24 bits and emits four 6-bit indices into kBase64.
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    // A leftover of 1 byte gives two characters plus "=="; a leftover of 2 gives three plus "=".
    // For example, 4 input bytes give 4 + 4 = 8 characters ending in "==".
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

// The check sum is taken over the plain payload before enciphering, and each byte is enciphered
// with its position i. The framed text is the selector, the payload bytes, two check bytes and the
// key, so the length prefix is payload size + 4 and does not count itself. `table` indexes
// kSelectors directly.
std::string encodeBlock(const std::string& payload, int table, unsigned char key) {
    using namespace script_codec;
    unsigned char selector = static_cast<unsigned char>(kSelectors[table]);
    uint16_t sum =
        blockSum(selector, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    std::string text;
    text += static_cast<char>(selector);
    for (size_t i = 0; i < payload.size(); ++i) {
        text +=
            static_cast<char>(encipherByte(table, key, i, static_cast<unsigned char>(payload[i])));
    }
    text += static_cast<char>(storeCheckLow(sum, key));
    text += static_cast<char>(storeCheckHigh(sum, key));
    text += static_cast<char>(key);

    unsigned char length[4];
    writeBlockLength(static_cast<uint32_t>(text.size()), length);
    return std::string(reinterpret_cast<const char*>(length), 4) + text;
}

std::string encodeScript(const std::string& text, size_t pieceSize) {
    // Clamps the piece size: 0 becomes 1 and 5000 becomes 1044.
    pieceSize = std::clamp<size_t>(pieceSize, 1, kMaxPieceSize);
    // The marker block always uses table 0 and key 0x3C.
    std::string out =
        encodeBlock(std::string(script_codec::kMarker, script_codec::kMarkerPayloadSize), 0, 0x3C);
    int block = 1;
    // Blocks after the marker are numbered from 1. The table is block % kTableCount and the key is
    // (block * 37 + 11) mod 256, so block 1 gets key 48 and block 7 gets 270 mod 256 = 14. Empty
    // text yields only the marker block.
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
    // fclose runs even after a short write; the result is true only if the whole write and the
    // close both succeed.
    bool whole = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && whole;
}

ScratchDir::ScratchDir() {
    // Everything that reads or writes the scripts goes through the file
    // helpers, which take the process locks.
    createProcessLocks();
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable NUL-terminated buffer, hence
    // the vector copy. If it fails, m_path stays empty and the destructor removes nothing.
    std::string pattern = (std::filesystem::temp_directory_path() / "zarvscripts-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) {
        m_path = name.data();
    }
}

ScratchDir::~ScratchDir() {
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

std::string ScratchDir::write(const std::string& name, const std::string& bytes) const {
    std::string path = m_path + "/" + name;
    writeFileBytes(path, bytes);
    return path;
}

std::vector<std::string> ScratchDir::list() const {
    std::vector<std::string> names;
    std::error_code ignored;
    // The error_code overload turns an unreadable folder into an empty list instead of an
    // exception; sorting makes the order stable for comparisons.
    for (const auto& item : std::filesystem::directory_iterator(m_path, ignored)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct TempFolderSetting::Saved {
    std::vector<FileIOPathEntry> entries;
};

// configMutex needs the process locks, so they are created first. All existing [File IO] entries
// are removed while the object lives; an empty folder leaves none at all.
TempFolderSetting::TempFolderSetting(const std::string& folder) : m_saved(new Saved) {
    createProcessLocks();
    std::lock_guard<ProcessMutex> hold(configMutex);
    m_saved->entries = pathSettings.FileIOPath;
    pathSettings.FileIOPath.clear();
    if (!folder.empty()) {
        FileIOPathEntry entry;
        entry.logicalPath = "/temp";
        entry.physicalPath = folder;
        entry.writeAllowed = 1;
        pathSettings.FileIOPath.push_back(entry);
    }
}

TempFolderSetting::~TempFolderSetting() {
    {
        std::lock_guard<ProcessMutex> hold(configMutex);
        // Restores under the same lock that guarded the replacement; the saved copy is freed only
        // after the restore.
        pathSettings.FileIOPath = m_saved->entries;
    }
    delete m_saved;
}

}  // namespace script_encoder

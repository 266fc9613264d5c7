/*
 * Reads and writes the store's files as two-line entries. Every open goes through openStoreFile,
 * which refuses a symbolic link as the last path part and gives a new file mode 0600. Records
 * reach disk three ways: a header written when a record is created, small entries appended on each
 * change, and a whole rewrite that clears the record's dirty flag. Lookup files map names to
 * folders, and a forgotten name is appended as a removal entry. The readers pass decoded pairs to
 * the store's load hooks and can report a file that was cut short.
 */
#include "server/data/client_state_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "server/core/base/log.h"
#include "server/data/dir_tree.h"

const char* const kClientFileName = "Client.dat";
const char* const kSessionFileName = "Session.dat";
const char* const kLookupFileName = "Lookup.dat";
const char* const kSessionsDirName = "Sessions";

namespace {

std::string stateFileInFolder(const std::string& folder, const char* name) {
    std::string path = folder;
    appendPathPart(path, name);
    return path;
}

// Either letter case counts; -1 marks a non-digit, so the decoder leaves such a "%" sequence as it
// stands.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void writeTimes(FILE* file, int timeout, int hitCount, const std::string& lastAccess) {
    std::fprintf(file, "__TIMEOUT\n%d\n", timeout);
    std::fprintf(file, "HITCOUNT\n%d\n", hitCount);
    std::fprintf(file, "__ACCESSTIME\n%s\n", lastAccess.c_str());
}

// lastAccess is set to the current time before the file opens, so the record holds that time even
// when the open fails and 0 is returned. The file is opened for appending, so a header written
// over an existing file is added after its entries and wins on the next read.
int writeHeader(const std::string& path, int timeout, int hitCount, std::string& lastAccess) {
    lastAccess = formatNowAccessTime();
    FILE* file = openStoreFile(path, "a");
    if (file == nullptr) {
        std::string text = "Failed to create file " + path +
                           ". Please make sure that Zarvel has the permission to create file there";
        add_module_log(3, "ClientVar", text.c_str());
        return 0;
    }
    writeTimes(file, timeout, hitCount, lastAccess);
    std::fclose(file);
    return 1;
}

// With timeout -1 and no change nothing is opened and 1 is returned. With timeoutChanged true and
// timeout -1, only the __TIMEOUT entry is written. HITCOUNT is never appended here; it reaches the
// file only through a header or a rewrite.
int appendTimes(const std::string& path, int timeout, const std::string& lastAccess,
                bool timeoutChanged) {
    if (!timeoutChanged && timeout == -1)
        return 1;
    FILE* file = openStoreFile(path, "a");
    if (file == nullptr)
        return 0;
    if (timeoutChanged)
        std::fprintf(file, "__TIMEOUT\n%d\n", timeout);
    if (timeout != -1)
        std::fprintf(file, "__ACCESSTIME\n%s\n", lastAccess.c_str());
    std::fclose(file);
    return 1;
}

// Mode "w" truncates the file, so earlier appended and removal entries disappear and only the
// table's current variables remain.
int rewriteDataFile(const std::string& path, int timeout, int hitCount,
                    const std::string& lastAccess, const ClientVarTable& vars) {
    FILE* file = openStoreFile(path, "w");
    if (file == nullptr)
        return 0;
    writeTimes(file, timeout, hitCount, lastAccess);
    for (const auto& entry : vars)
        std::fprintf(file, "%s\n%s\n", entry.first.c_str(), urlEncodeValue(entry.second).c_str());
    std::fclose(file);
    return 1;
}

// Whether the file's last byte is a line feed; an empty file ends well.
bool endsWithLineFeed(FILE* file) {
    // ftell at the end gives the size; a size of 0, or a failed seek, is taken as ending well.
    if (std::fseek(file, 0, SEEK_END) != 0 || std::ftell(file) <= 0)
        return true;
    return std::fseek(file, -1, SEEK_END) == 0 && std::fgetc(file) == '\n';
}

// A file is cut short when the read loop stopped between the two lines of an entry, or when the
// file's last byte is not a line feed.
void tellCutShort(FILE* file, bool whole, bool* cutShort) {
    if (cutShort != nullptr)
        *cutShort = !whole || !endsWithLineFeed(file);
}

// Entries of a data file: a removal for an empty name, else the decoded pair
// through the load hook.
template <typename Record, typename Load>
int readDataFile(FILE* file, virtualClassStateClass& store, Record& record, Load load,
                 bool* cutShort) {
    std::string name;
    std::string value;
    bool whole = true;
    while (readStoreLine(file, name)) {
        if (!readStoreLine(file, value)) {
            whole = false;
            break;
        }
        // A removal entry's second line is the raw variable name, passed to eraseEntry without URL
        // decoding.
        if (name.empty()) {
            store.eraseEntry(record.vars, value.c_str());
        } else {
            // Only values are decoded; the hook is called through a member pointer, so the store's
            // own override handles each pair.
            urlDecodeInPlace(value);
            (store.*load)(record, name.c_str(), value.c_str());
        }
    }
    tellCutShort(file, whole, cutShort);
    // The caller keeps ownership of file and must close it; the result is 1 in every case.
    return 1;
}

}  // namespace

FILE* openStoreFile(const std::string& path, const char* mode) {
    // Any mode other than "r" or "a" is opened truncating, like "w". O_NOFOLLOW makes the open
    // fail when the last path part is a symbolic link.
    int flags = O_CLOEXEC | O_NOFOLLOW;
    if (std::strcmp(mode, "r") == 0)
        flags |= O_RDONLY;
    else if (std::strcmp(mode, "a") == 0)
        flags |= O_WRONLY | O_CREAT | O_APPEND;
    else
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
    // 0600 applies only when the file is created; an existing file keeps its mode.
    const int fd = open(path.c_str(), flags, 0600);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, mode);
    // fdopen failing leaves the descriptor open, so it is closed here to avoid leaking it.
    if (file == nullptr)
        close(fd);
    return file;
}

bool readStoreLine(FILE* file, std::string& out) {
    out.clear();
    char chunk[1025];
    for (;;) {
        if (std::fgets(chunk, sizeof chunk, file) == nullptr) {
            out.clear();
            return false;
        }
        const size_t length = std::strlen(chunk);
        out.append(chunk, length);
        // fgets fills at most 1024 bytes. A full chunk whose last byte is not a line end means the
        // line goes on. Example: a 2000-byte line plus LF is read as 1024 bytes, then 977 bytes,
        // after which the loop stops.
        if (length < 1024 || chunk[1023] == '\n' || chunk[1023] == '\r')
            break;
    }
    // Every CR and LF byte is removed, including a CR in the middle of the line.
    std::string kept;
    kept.reserve(out.size());
    for (char c : out) {
        if (c != '\r' && c != '\n')
            kept += c;
    }
    out.swap(kept);
    return true;
}

void urlDecodeInPlace(std::string& text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            const char byte = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            if (byte != '\0')
                decoded += byte;
            i += 2;
        } else {
            decoded += c;
        }
    }
    text.swap(decoded);
}

std::string urlEncodeValue(const std::string& value) {
    vxstring coded(value.c_str());
    vxstring::doURLencode(coded);
    return std::string(static_cast<const char*>(coded), static_cast<size_t>(coded.length()));
}

int writeClientHeader(ClientRecord& client) {
    return writeHeader(stateFileInFolder(client.directory, kClientFileName), client.timeout,
                       client.hitCount, client.lastAccess);
}

int writeSessionHeader(SessionRecord& session) {
    return writeHeader(stateFileInFolder(session.directory, kSessionFileName), session.timeout,
                       session.hitCount, session.lastAccess);
}

int appendClientTimes(const ClientRecord& client, bool timeoutChanged) {
    return appendTimes(stateFileInFolder(client.directory, kClientFileName), client.timeout,
                       client.lastAccess, timeoutChanged);
}

int appendSessionTimes(const SessionRecord& session, bool timeoutChanged) {
    return appendTimes(stateFileInFolder(session.directory, kSessionFileName), session.timeout,
                       session.lastAccess, timeoutChanged);
}

int appendVarEntry(const std::string& file, const std::string& name, const std::string& value) {
    FILE* out = openStoreFile(file, "a");
    if (out == nullptr)
        return 0;
    std::fprintf(out, "%s\n%s\n", name.c_str(), urlEncodeValue(value).c_str());
    std::fclose(out);
    return 1;
}

int appendRemovalEntry(const std::string& file, const std::string& name) {
    FILE* out = openStoreFile(file, "a");
    if (out == nullptr)
        return 0;
    std::fprintf(out, "\n%s\n", name.c_str());
    std::fclose(out);
    return 1;
}

int rewriteClientFile(ClientRecord& client, int mapNameToDir) {
    if (!rewriteDataFile(stateFileInFolder(client.directory, kClientFileName), client.timeout,
                         client.hitCount, client.lastAccess, client.vars))
        return 0;
    // The flag is cleared once Client.dat is written, even when the lookup rewrite then fails; the
    // result is the lookup rewrite's result.
    client.dirty = false;
    return rewriteLookupFile(stateFileInFolder(client.directory, kSessionsDirName),
                             client.sessionDirs, mapNameToDir);
}

int rewriteSessionFile(SessionRecord& session) {
    if (!rewriteDataFile(stateFileInFolder(session.directory, kSessionFileName), session.timeout,
                         session.hitCount, session.lastAccess, session.vars))
        return 0;
    session.dirty = false;
    return 1;
}

int appendNameMapEntry(const std::string& parentDir, const std::string& name,
                       const std::string& dirName) {
    // The parent folder (for sessions, the client's Sessions folder) is made with mode 0700 first;
    // if that fails, nothing is written.
    if (!makeDirPath(parentDir.c_str(), 0700))
        return 0;
    FILE* file = openStoreFile(stateFileInFolder(parentDir, kLookupFileName), "a");
    if (file == nullptr)
        return 0;
    std::fprintf(file, "%s\n%s\n", name.c_str(), dirName.c_str());
    std::fclose(file);
    return 1;
}

int forgetMappedName(NameMap& map, const std::string& parentDir, const std::string& name,
                     int mapNameToDir) {
    if (mapNameToDir != 0)
        return 1;
    auto found = map.find(name);
    if (found == map.end())
        return 1;
    // The name leaves the map before the file is opened, so a failed open returns 0 with the map
    // and Lookup.dat no longer matching until a rewrite.
    map.erase(found);
    FILE* file = openStoreFile(stateFileInFolder(parentDir, kLookupFileName), "a");
    if (file == nullptr)
        return 0;
    std::fprintf(file, "%s\n\n", name.c_str());
    std::fclose(file);
    return 1;
}

int rewriteLookupFile(const std::string& parentDir, const NameMap& map, int mapNameToDir) {
    if (mapNameToDir != 0)
        return 1;
    FILE* file = openStoreFile(stateFileInFolder(parentDir, kLookupFileName), "w");
    if (file == nullptr)
        return 0;
    for (const auto& entry : map)
        std::fprintf(file, "%s\n%s\n", entry.first.c_str(), entry.second.c_str());
    std::fclose(file);
    return 1;
}

bool loadNameMapFile(const std::string& path, NameMap& map, bool* cutShort) {
    FILE* file = openStoreFile(path, "r");
    if (file == nullptr)
        return false;
    std::string name;
    std::string dirName;
    bool whole = true;
    // A later entry for the same name replaces an earlier one. A line holding an empty folder only
    // skips that entry and leaves any earlier mapping in place.
    while (readStoreLine(file, name)) {
        if (!readStoreLine(file, dirName)) {
            whole = false;
            break;
        }
        // A folder name that would leave the parent is never taken.
        if (!dirName.empty() && isValidStateName(dirName.c_str()))
            map[name] = dirName;
    }
    tellCutShort(file, whole, cutShort);
    // Unlike the data-file readers, this opens its own file, so it closes it after noting whether
    // the file was cut short.
    std::fclose(file);
    return true;
}

int readClientFile(FILE* file, virtualClassStateClass& store, ClientRecord& client,
                   bool* cutShort) {
    return readDataFile(file, store, client, &virtualClassStateClass::loadClientItem, cutShort);
}

int readSessionFile(FILE* file, virtualClassStateClass& store, SessionRecord& session,
                    bool* cutShort) {
    return readDataFile(file, store, session, &virtualClassStateClass::loadSessionItem, cutShort);
}

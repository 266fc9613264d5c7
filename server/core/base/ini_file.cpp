#include "server/core/base/ini_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

#include "server/core/base/file_utils.h"
#include "server/core/base/line_tokenizer.h"
#include "server/core/base/process_locks.h"

namespace {

// Tests only: bytes of new content after which a rewrite fails; -1 for none.
std::atomic<long> iniWriteFailureAfter{-1};

// Symbolic links followed before a path counts as a loop.
constexpr int kMaxLinkHops = 40;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string trimmed(const std::string& text, const char* leading, const char* trailing) {
    std::size_t first = text.find_first_not_of(leading);
    if (first == std::string::npos)
        return std::string();
    std::size_t last = text.find_last_not_of(trailing);
    if (last == std::string::npos || last < first)
        return std::string();
    return text.substr(first, last - first + 1);
}

std::string trimmedBlanks(const std::string& text) {
    return trimmed(text, " \t", " \t");
}

// Section and key names: any case, and a run of blanks or tabs inside a name
// counts as one blank, so "[File  IO]" is the section "File IO" for the
// reader and the writer alike.
std::string normalName(const std::string& name) {
    std::string result;
    bool pendingBlank = false;
    for (char c : trimmedBlanks(name)) {
        if (isBlank(c)) {
            pendingBlank = true;
            continue;
        }
        if (pendingBlank)
            result += ' ';
        pendingBlank = false;
        result += c;
    }
    return result;
}

bool namesEqual(const std::string& a, const char* b) {
    return strcasecmp(normalName(a).c_str(), normalName(b).c_str()) == 0;
}

// Copies the text into the buffer, cut to bufferSize - 1 characters; returns
// the characters copied.
int copyCut(const std::string& text, char* buffer, int bufferSize) {
    if (buffer == nullptr || bufferSize <= 0)
        return 0;
    std::size_t length = text.size();
    if (length > static_cast<std::size_t>(bufferSize - 1))
        length = bufferSize - 1;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return static_cast<int>(std::strlen(buffer));
}

bool isToken(const LineToken& token, const char* text) {
    return token.code == LT_CHAR && token.text == text;
}

// What a lookup needs of one line, worked out once for the line.
struct IniLineFacts {
    enum class Kind {
        skipped,      // no token, or a ";" comment
        section,      // "[name]"
        openSection,  // "[" without "]": a lookup that meets it goes no further
        entry,        // "key=value"
        other,        // anything else: it ends the keys of a section
    };
    Kind kind = Kind::skipped;
    std::string name;   // the section's or the key's name, as normalName gives it
    std::string value;  // an entry's value, trimmed
};

IniLineFacts factsOf(const std::string& line) {
    IniLineFacts facts;
    std::vector<LineToken> tokens = tokenizeLine(line.c_str());
    if (tokens.empty() || isToken(tokens[0], ";"))
        return facts;
    if (isToken(tokens[0], "[")) {
        facts.kind = IniLineFacts::Kind::openSection;
        for (const LineToken& token : tokens) {
            if (isToken(token, "]")) {
                facts.kind = IniLineFacts::Kind::section;
                facts.name = normalName(line.substr(tokens[0].end, token.start - tokens[0].end));
                break;
            }
        }
        return facts;
    }
    for (const LineToken& token : tokens) {
        // "=$" is "=" followed by "$": the "$" starts the value.
        if (token.code == LT_OPERATOR && token.text[0] == '=') {
            facts.kind = IniLineFacts::Kind::entry;
            facts.name = normalName(line.substr(0, token.start));
            facts.value = trimmed(line.substr(token.start + 1), " \t", " \t\r\n");
            return facts;
        }
    }
    facts.kind = IniLineFacts::Kind::other;
    return facts;
}

// The lookup of one key, fed the file's lines in order: the first section of
// the name, then its keys up to the next section or a line that is not a key.
class IniSearch {
public:
    enum class Outcome { sectionMissing, keyAbsent, found };

    IniSearch(const char* section, const char* key)
        : section_(normalName(section)),
          key_(key != nullptr ? normalName(key) : std::string()),
          hasKey_(key != nullptr) {}

    // False once the answer is known.
    bool take(const IniLineFacts& line) {
        using Kind = IniLineFacts::Kind;
        if (!inSection_) {
            if (line.kind == Kind::openSection)
                return false;
            if (line.kind == Kind::section && sameName(line.name, section_)) {
                inSection_ = true;
                outcome_ = Outcome::keyAbsent;
                return hasKey_;
            }
            return true;
        }
        if (line.kind == Kind::skipped)
            return true;
        if (line.kind != Kind::entry)
            return false;
        if (!sameName(line.name, key_))
            return true;
        outcome_ = Outcome::found;
        value_ = line.value;
        return false;
    }

    Outcome outcome() const { return outcome_; }
    const std::string& value() const { return value_; }

private:
    static bool sameName(const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) == 0;
    }

    std::string section_;
    std::string key_;
    bool hasKey_;
    bool inSection_ = false;
    Outcome outcome_ = Outcome::sectionMissing;
    std::string value_;
};

// Files read again and again (the configuration at each load, the message
// file at each error page) are tokenized once per content: a kept file is
// used only when the bytes just read are the same, so a file rewritten in
// place, even within one clock tick and at the same size, is read anew.
struct KeptIniFile {
    std::string content;
    std::vector<IniLineFacts> lines;
};

constexpr std::size_t kKeptIniFiles = 4;
// Larger files are read line by line, as they are not kept.
constexpr off_t kKeptIniFileLimit = 256 * 1024;

std::list<KeptIniFile> keptIniFiles;  // guarded by iniMutex; the last used first
std::string iniFileBytes;             // guarded by iniMutex; the file being looked up

const std::vector<IniLineFacts>& linesOf(const std::string& content) {
    for (auto kept = keptIniFiles.begin(); kept != keptIniFiles.end(); ++kept) {
        if (kept->content == content) {
            keptIniFiles.splice(keptIniFiles.begin(), keptIniFiles, kept);
            return keptIniFiles.front().lines;
        }
    }
    KeptIniFile made;
    made.content = content;
    // Lines as readIniLine cuts them: each with its "\n", the last one
    // possibly without.
    made.lines.reserve(static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) +
                       1);
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find('\n', start);
        end = end == std::string::npos ? content.size() : end + 1;
        made.lines.push_back(factsOf(content.substr(start, end - start)));
        start = end;
    }
    keptIniFiles.push_front(std::move(made));
    if (keptIniFiles.size() > kKeptIniFiles)
        keptIniFiles.pop_back();
    return keptIniFiles.front().lines;
}

// The whole of a small regular file, read with plain reads into a buffer
// that stays (a stream would allocate and free its own at each lookup); false
// for a larger or special file, of which nothing is read. A read error ends
// the content, as the end of the file would.
bool readSmallFile(int fd, std::string& content) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kKeptIniFileLimit)
        return false;
    std::size_t used = 0;
    content.resize(static_cast<std::size_t>(info.st_size) + 1);
    for (;;) {
        if (used == content.size())
            content.resize(2 * content.size());
        ssize_t length = read(fd, &content[used], content.size() - used);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        used += static_cast<std::size_t>(length);
    }
    content.resize(used);
    return true;
}

void runSearch(int fd, IniSearch& search) {
    if (readSmallFile(fd, iniFileBytes)) {
        for (const IniLineFacts& line : linesOf(iniFileBytes)) {
            if (!search.take(line))
                return;
        }
        return;
    }
    // The stream reads a copy of the descriptor, so that the caller's stays
    // open for the unlock.
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    FILE* file = copy >= 0 ? fdopen(copy, "r") : nullptr;
    if (file == nullptr) {
        if (copy >= 0)
            close(copy);
        return;
    }
    std::string line;
    for (int more = 1; more > 0;) {
        more = readIniLine(file, line);
        if (!search.take(factsOf(line)))
            break;
    }
    std::fclose(file);
}

// ---- the writer ----

// The file a path names, symbolic links followed, so that a rewrite replaces
// the link's target and leaves the link. A path that does not exist (or a
// link whose target does not) is the file to create.
bool resolveLinks(const char* path, std::string& target) {
    target = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat info;
        if (lstat(target.c_str(), &info) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(info.st_mode))
            return true;
        std::vector<char> link(info.st_size > 0 ? info.st_size + 1 : 4096);
        ssize_t length = readlink(target.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<std::size_t>(length) >= link.size())
            return false;
        std::string next(link.data(), length);
        if (next[0] != '/') {
            std::size_t slash = target.rfind('/');
            if (slash != std::string::npos)
                next = target.substr(0, slash + 1) + next;
        }
        target = next;
    }
    return false;
}

std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return path.substr(0, slash);  // "" for a file in "/": the name becomes "/zarv..."
}

// The process's file-creation mask, read without changing it (umask() would
// change it for every thread for a moment).
mode_t currentUmask() {
    mode_t mask = 022;
    FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr)
        return mask;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "Umask:", 6) == 0) {
            mask = static_cast<mode_t>(std::strtol(line + 6, nullptr, 8));
            break;
        }
    }
    std::fclose(status);
    return mask;
}

void syncFolder(const std::string& folder) {
    int fd = open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// Writes the new content, counting bytes for the test fault.
class IniOutput {
public:
    explicit IniOutput(FILE* file) : m_file(file) {}

    bool write(const std::string& text) {
        if (m_failed)
            return false;
        long limit = iniWriteFailureAfter.load();
        std::size_t length = text.size();
        if (limit >= 0 && m_written + static_cast<long>(length) > limit) {
            length = static_cast<std::size_t>(limit - m_written);
            m_failed = true;
        }
        if (std::fwrite(text.data(), 1, length, m_file) != length)
            m_failed = true;
        m_written += static_cast<long>(length);
        m_endsWithLineFeed = length > 0 ? text[length - 1] == '\n' : m_endsWithLineFeed;
        return !m_failed;
    }

    // Before something is appended after a last line without "\n".
    bool endLine() { return m_written == 0 || m_endsWithLineFeed || write("\n"); }

    bool failed() const { return m_failed; }

private:
    FILE* m_file;
    long m_written = 0;
    bool m_endsWithLineFeed = true;
    bool m_failed = false;
};

enum class WriteState { beforeSection, inside, done };

// Copies `in` (null: an empty file) to `out` with the key set or deleted.
bool writeNewContent(FILE* in, IniOutput& out, const char* section, const char* key,
                     const char* value) {
    WriteState state = WriteState::beforeSection;
    std::string keyLine = value != nullptr ? std::string(key) + "=" + value + "\n" : std::string();
    std::string line;
    int more = in != nullptr ? 1 : -1;
    while (more > 0) {
        more = readIniLine(in, line);
        if (line.empty())
            break;
        std::string name;
        bool isSection = parseIniSection(line.c_str(), name);
        if (isSection && state == WriteState::beforeSection && namesEqual(name, section)) {
            state = WriteState::inside;
        } else if (isSection && state == WriteState::inside) {
            state = WriteState::done;
            if (!out.write(keyLine))
                return false;
        } else if (state == WriteState::inside) {
            std::size_t equals = line.find('=');
            if (equals != std::string::npos && namesEqual(line.substr(0, equals), key)) {
                state = WriteState::done;
                if (value == nullptr)
                    continue;  // deleted: the line is dropped
                // The key keeps its spelling and indentation.
                std::size_t keyEnd = line.find_last_not_of(" \t", equals == 0 ? 0 : equals - 1);
                std::string kept =
                    equals == 0 || keyEnd == std::string::npos ? "" : line.substr(0, keyEnd + 1);
                if (!out.write(kept + "=" + value + "\n"))
                    return false;
                continue;
            }
        }
        if (!out.write(line))
            return false;
    }
    if (state == WriteState::beforeSection) {
        return out.endLine() && out.write("[" + std::string(section) + "]\n") && out.write(keyLine);
    }
    if (state == WriteState::inside)
        return out.endLine() && out.write(keyLine);
    return !out.failed();
}

// Texts that would change the file's line structure, or read back as
// another key or section, are refused.
bool acceptableArguments(const char* section, const char* key, const char* value) {
    if (section == nullptr || key == nullptr)
        return false;
    if (std::strpbrk(section, "]\r\n") != nullptr)
        return false;
    if (*key == '\0' || std::strpbrk(key, "=\r\n") != nullptr)
        return false;
    return value == nullptr || std::strpbrk(value, "\r\n") == nullptr;
}

}  // namespace

int readIniLine(FILE* file, std::string& out) {
    out.clear();
    char* piece = nullptr;
    std::size_t capacity = 0;
    ssize_t length = getline(&piece, &capacity, file);
    if (length > 0)
        out.assign(piece, static_cast<std::size_t>(length));
    std::free(piece);
    if (length <= 0 || out.back() != '\n')
        return -1;
    return 1;
}

bool parseIniSection(const char* line, std::string& out) {
    if (line == nullptr)
        return false;
    const char* p = line;
    while (isBlank(*p))
        ++p;
    if (*p != '[')
        return false;
    const char* close = std::strchr(p + 1, ']');
    if (close == nullptr)
        return false;
    out = trimmedBlanks(std::string(p + 1, close));
    return true;
}

int readIniValueUnlocked(const char* section, const char* key, const char* defaultValue,
                         char* buffer, int bufferSize, const char* path) {
    std::string fallback = defaultValue != nullptr ? defaultValue : "";
    int fd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        copyCut(fallback, buffer, bufferSize);
        return 0;
    }
    if (!readLockWait(fd)) {
        close(fd);
        return -1;
    }
    IniSearch search(section != nullptr ? section : "", key);
    if (section != nullptr)
        runSearch(fd, search);
    unlockRegion(fd);
    close(fd);
    if (section == nullptr || search.outcome() == IniSearch::Outcome::sectionMissing)
        return -1;
    bool found = search.outcome() == IniSearch::Outcome::found;
    return copyCut(found ? search.value() : fallback, buffer, bufferSize);
}

int getIniValueFromText(const std::string& content, const char* section, const char* key,
                        const char* defaultValue, char* buffer, int bufferSize) {
    std::string fallback = defaultValue != nullptr ? defaultValue : "";
    if (section == nullptr)
        return copyCut(fallback, buffer, bufferSize);
    IniSearch search(section, key);
    {
        std::lock_guard<ProcessMutex> hold(iniMutex);
        if (content.size() <= static_cast<std::size_t>(kKeptIniFileLimit)) {
            for (const IniLineFacts& line : linesOf(content)) {
                if (!search.take(line))
                    break;
            }
        } else {
            // Cut as readIniLine cuts a file: each line with its "\n".
            for (std::size_t start = 0; start < content.size();) {
                std::size_t end = content.find('\n', start);
                end = end == std::string::npos ? content.size() : end + 1;
                if (!search.take(factsOf(content.substr(start, end - start))))
                    break;
                start = end;
            }
        }
    }
    int found = search.outcome() == IniSearch::Outcome::found
                    ? copyCut(search.value(), buffer, bufferSize)
                    : 0;
    return found > 0 ? found : copyCut(fallback, buffer, bufferSize);
}

int getIniValue(const char* section, const char* key, const char* defaultValue, char* buffer,
                int bufferSize, const char* path) {
    std::lock_guard<ProcessMutex> hold(iniMutex);
    int result = readIniValueUnlocked(section, key, defaultValue, buffer, bufferSize, path);
    if (result > 0)
        return result;
    return copyCut(defaultValue != nullptr ? defaultValue : "", buffer, bufferSize);
}

bool putIniValueUnlocked(const char* section, const char* key, const char* value,
                         const char* path) {
    if (path == nullptr || !acceptableArguments(section, key, value))
        return false;
    std::string target;
    if (!resolveLinks(path, target))
        return false;
    struct stat original;
    bool exists = stat(target.c_str(), &original) == 0;
    if (exists && !S_ISREG(original.st_mode))
        return false;
    FILE* in = nullptr;
    if (exists && (in = std::fopen(target.c_str(), "re")) == nullptr)
        return false;

    std::string folder = folderOf(target);
    std::string tempPath;
    int fd = -1;
    if (!makeTempName(tempPath, folder.c_str(), &fd)) {
        if (in != nullptr)
            std::fclose(in);
        return false;
    }
    FILE* out = fdopen(fd, "w");
    bool ok = out != nullptr;
    if (ok) {
        IniOutput output(out);
        ok = writeNewContent(in, output, section, key, value);
    }
    if (in != nullptr)
        std::fclose(in);
    if (ok)
        ok = std::fflush(out) == 0 && fsync(fd) == 0;
    if (ok) {
        mode_t mode = exists ? (original.st_mode & 07777) : (0666 & ~currentUmask());
        ok = fchmod(fd, mode) == 0;
        // Only root can give the file back to its owner; for anyone else the
        // owner is already the writer.
        if (ok && exists && (original.st_uid != geteuid() || original.st_gid != getegid())) {
            if (fchown(fd, original.st_uid, original.st_gid) != 0) { /* kept as the writer's */
            }
        }
    }
    if (out != nullptr) {
        if (std::fclose(out) != 0)
            ok = false;
    } else {
        close(fd);
    }
    if (ok)
        ok = std::rename(tempPath.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(tempPath.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
}

bool putIniValue(const char* section, const char* key, const char* value, const char* path) {
    std::lock_guard<ProcessMutex> hold(iniMutex);
    return putIniValueUnlocked(section, key, value, path);
}

void setIniWriteFailureAfterForTest(long bytes) {
    iniWriteFailureAfter.store(bytes);
}

bool fileLockRegion(int fd, int command, short type, off_t start, short whence, off_t length) {
    struct flock region {};
    region.l_type = type;
    region.l_whence = whence;
    region.l_start = start;
    region.l_len = length;
    int result;
    do {
        result = fcntl(fd, command, &region);
    } while (result == -1 && errno == EINTR && command == F_SETLKW);
    return result != -1;
}

bool readLockWait(int fd) {
    return fileLockRegion(fd, F_SETLKW, F_RDLCK, 0, SEEK_SET, 0);
}

bool writeLockWait(int fd) {
    return fileLockRegion(fd, F_SETLKW, F_WRLCK, 0, SEEK_SET, 0);
}

bool unlockRegion(int fd) {
    return fileLockRegion(fd, F_SETLK, F_UNLCK, 0, SEEK_SET, 0);
}

bool lockStream(FILE* stream, int mode) {
    if (stream == nullptr)
        return false;
    int fd = fileno(stream);
    switch (mode) {
        case 0:
            return readLockWait(fd);
        case 1:
            return writeLockWait(fd);
        case 2:
            return unlockRegion(fd);
        default:
            return false;
    }
}

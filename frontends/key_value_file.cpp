/*
 * Loads a configuration file whole into a string and answers key lookups from that copy, so one
 * load serves any number of finds. find walks the text in line pieces, passes over comment pieces
 * when asked, and returns the value of the first piece that holds both the key and an '='.
 * readKeyValue loads and finds in one call.
 */
#include "frontends/key_value_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The longest piece of a line searched at once (what a 1024-byte line
// buffer holds).
const size_t kPieceMax = 1023;

bool isCommentLine(const char* line) {
    while (*line == ' ' || *line == '\t')
        ++line;
    return *line == ';';
}

// The value when `line` (one piece, NUL-ended) holds the key and a '='.
bool valueOf(const char* line, const char* key, size_t keyLength, std::string* value) {
    // The key may sit anywhere in the piece, even after the '=', and the value always starts after
    // the first '=': for "Port = 8080\r\n" and the key "port" the value is "8080".
    bool hasKey = false;
    for (const char* s = line; *s && !hasKey; ++s)
        hasKey = strncasecmp(s, key, keyLength) == 0;
    const char* eq = std::strchr(line, '=');
    if (!hasKey || eq == nullptr)
        return false;
    const char* start = eq + 1;
    while (*start == ' ' || *start == '\t')
        ++start;
    value->assign(start);
    // Trailing tabs are kept; only newlines, carriage returns and spaces are stripped from the
    // end.
    while (!value->empty() &&
           (value->back() == '\n' || value->back() == '\r' || value->back() == ' '))
        value->pop_back();
    return true;
}

}  // namespace

bool KeyValueText::load(const char* file) {
    text_.clear();
    int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // A regular file of known size is read straight into text_, sized to fit; a file of unknown
    // size takes the chunked path.
    size_t want = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
                      ? static_cast<size_t>(st.st_size)
                      : 0;
    bool ok = true;
    char chunk[4096];
    if (want > 0) {
        text_.resize(want);
        size_t have = 0;
        while (have < want) {
            ssize_t n = ::read(fd, &text_[have], want - have);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            have += static_cast<size_t>(n);
        }
        // If the file was shorter than fstat said, only the bytes that came are kept. A read error
        // keeps them too but makes load return false.
        text_.resize(have);
    } else {
        // No size known (a pipe, a file of /proc): read to the end.
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            text_.append(chunk, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return ok;
}

int KeyValueText::find(const char* key, char* out, size_t max, bool skipComments) const {
    size_t keyLength = std::strlen(key);
    char line[kPieceMax + 1];
    size_t at = 0;
    std::string value;
    while (at < text_.size()) {
        // A piece ends after its newline or at 1023 bytes, so a 1500-character line is searched as
        // a piece of 1023 and one of 477. The comment test also sees each piece on its own.
        size_t length = std::min(kPieceMax, text_.size() - at);
        const char* newline =
            static_cast<const char*>(std::memchr(text_.data() + at, '\n', length));
        if (newline != nullptr)
            length = static_cast<size_t>(newline - (text_.data() + at)) + 1;
        std::memcpy(line, text_.data() + at, length);
        line[length] = '\0';
        at += length;
        if (skipComments && isCommentLine(line))
            continue;
        if (!valueOf(line, key, keyLength, &value))
            continue;
        // out receives at most max characters plus the NUL.
        if (value.size() > max)
            value.resize(max);
        std::memcpy(out, value.c_str(), value.size() + 1);
        return 1;
    }
    return 0;
}

int readKeyValue(const char* file, const char* key, char* out, size_t max, bool skipComments) {
    KeyValueText text;
    if (!text.load(file))
        return 0;
    return text.find(key, out, max, skipComments);
}

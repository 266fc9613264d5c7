#include "server/compiler/script_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "server/compiler/compile_context.h"
#include "server/compiler/script_codec.h"
#include "server/core/base/file_utils.h"
#include "server/core/net_routines.h"

namespace {

// Closes a file of openRegularFile when the reading function returns.
struct OpenedFile {
    FILE* file;
    struct stat info;
    explicit OpenedFile(const char* path) : file(openRegularFile(path, info)) {}
    ~OpenedFile() { closeFile(file); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
};

// The bytes of a file already read whole, taken from the front as a file's
// would be.
struct ByteCursor {
    const unsigned char* at;
    size_t left;
};

size_t takeBytes(FILE* file, void* out, size_t count) {
    return fileRead(out, 1, count, file);
}

size_t takeBytes(ByteCursor& cursor, void* out, size_t count) {
    count = std::min(count, cursor.left);
    std::memcpy(out, cursor.at, count);
    cursor.at += count;
    cursor.left -= count;
    return count;
}

enum class BlockResult { Ok, End, Unreadable, BadCheck };

// Reads one block and deciphers its payload into `payload`. End at the end
// of the source on a block boundary.
template <class Source>
BlockResult readBlock(Source& source, std::string& payload) {
    using namespace script_codec;
    unsigned char lengthBytes[4];
    size_t got = takeBytes(source, lengthBytes, 4);
    if (got == 0) {
        return BlockResult::End;
    }
    if (got < 4) {
        return BlockResult::Unreadable;
    }
    uint32_t length = readBlockLength(lengthBytes);
    if (length >= kBlockLengthLimit || length < kBlockOverhead) {
        return BlockResult::Unreadable;
    }
    unsigned char text[kBlockLengthLimit];
    if (takeBytes(source, text, length) != length) {
        return BlockResult::Unreadable;
    }
    int table = tableOfSelector(text[0]);
    if (table < 0) {
        return BlockResult::BadCheck;
    }
    unsigned char key = text[length - 1];
    size_t payloadLength = length - kBlockOverhead;
    payload.resize(payloadLength);
    for (size_t i = 0; i < payloadLength; ++i) {
        payload[i] = static_cast<char>(decipherByte(table, key, i, text[1 + i]));
    }
    uint16_t sum =
        blockSum(text[0], reinterpret_cast<const unsigned char*>(payload.data()), payloadLength);
    if (readCheckLow(text[1 + payloadLength], key) != (sum & 0xFF) ||
        readCheckHigh(text[2 + payloadLength], key) != (sum >> 8)) {
        return BlockResult::BadCheck;
    }
    return BlockResult::Ok;
}

template <class Source>
int startsEncoded(Source& source) {
    std::string payload;
    if (readBlock(source, payload) != BlockResult::Ok) {
        return 0;
    }
    return payload.size() == script_codec::kMarkerPayloadSize &&
           std::memcmp(payload.data(), script_codec::kMarker, script_codec::kMarkerPayloadSize) ==
               0;
}

template <class Source>
int decodeBlocks(Source& source, std::string& out) {
    std::string payload;
    for (;;) {
        switch (readBlock(source, payload)) {
            case BlockResult::End:
                return 1;
            case BlockResult::Unreadable:
                return -1;
            case BlockResult::BadCheck:
                std::printf("Check sum error in code\n");
                std::fflush(stdout);
                return -1;
            case BlockResult::Ok:
                break;
        }
        if (!appendBase64(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                          out)) {
            return -1;
        }
    }
}

// Reads the file whole (decoded when encoded) into a NUL-terminated buffer.
// 1, 0 (cannot be decoded or too large), -1 (cannot be opened or no regular
// file). The open file's status gives the size: no status call by path, and
// the stream is unbuffered, so the text goes straight into the buffer in one
// read and the stream never asks the status for a buffer size.
int readWholeFile(const char* path, std::unique_ptr<char[]>& out, size_t& length, bool& encoded) {
    OpenedFile opened(path);
    if (opened.file == nullptr) {
        return -1;
    }
    // Offsets in the compiler are 32-bit; an encoded text is shorter than
    // its file.
    if (opened.info.st_size < 0 || opened.info.st_size >= INT_MAX) {
        return 0;
    }
    size_t size = static_cast<size_t>(opened.info.st_size);
    std::setvbuf(opened.file, nullptr, _IONBF, 0);
    std::unique_ptr<char[]> raw(new char[size + 1]);
    size_t got = fileRead(raw.get(), 1, size, opened.file);
    raw[got] = '\0';
    ByteCursor cursor{reinterpret_cast<const unsigned char*>(raw.get()), got};
    encoded = startsEncoded(cursor) != 0;
    if (!encoded) {
        out = std::move(raw);
        length = got;
        return 1;
    }
    std::string text;
    if (decodeBlocks(cursor, text) < 1 || text.size() >= INT_MAX) {
        return 0;
    }
    out.reset(new char[text.size() + 1]);
    std::memcpy(out.get(), text.data(), text.size());
    out[text.size()] = '\0';
    length = text.size();
    return 1;
}

bool isBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

// The range [from, to) holds only spaces and tabs, back from `to` to a line
// start or the start of the buffer.
bool isBlankFromLineStart(const char* buffer, int at, int& lineStart) {
    int i = at;
    while (i > 0 && isBlankOrTab(buffer[i - 1])) {
        --i;
    }
    if (i > 0 && buffer[i - 1] != '\n') {
        return false;
    }
    lineStart = i;
    return true;
}

// Only spaces, tabs and CR from `at` to a line end; `afterLineEnd` is just
// past that line end.
bool isBlankToLineEnd(const char* buffer, int length, int at, int& afterLineEnd) {
    int i = at;
    while (i < length && (isBlankOrTab(buffer[i]) || buffer[i] == '\r')) {
        ++i;
    }
    if (i >= length || buffer[i] != '\n') {
        return false;
    }
    afterLineEnd = i + 1;
    return true;
}

int countLineEnds(const char* text, int length) {
    int count = 0;
    for (int i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            ++count;
        }
    }
    return count;
}

}  // namespace

bool isRegularFile(const char* path) {
    struct stat info;
    return path != nullptr && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

long getStreamFileSize(FILE* file) {
    struct stat info;
    if (file == nullptr || fstat(fileno(file), &info) != 0) {
        return 0;
    }
    return static_cast<long>(info.st_size);
}

long getFileSizeByPath(const char* path) {
    struct stat info;
    if (path == nullptr || stat(path, &info) != 0) {
        return 0;
    }
    return static_cast<long>(info.st_size);
}

int isEncodedScriptFile(FILE* file) {
    return startsEncoded(file);
}

int decodeScriptFile(FILE* file, std::string& out) {
    return decodeBlocks(file, out);
}

int isWholeLineComment(const char* buffer, int length, int& start, int& end) {
    int lineStart = 0;
    int afterLineEnd = 0;
    if (!isBlankFromLineStart(buffer, start, lineStart) ||
        !isBlankToLineEnd(buffer, length, end, afterLineEnd)) {
        return 0;
    }
    start = lineStart;
    end = afterLineEnd;
    return 1;
}

// One pass: text before each comment is moved down to the write position,
// so each byte moves at most once however many comments the file has. The
// result is that of cutting the comments one after the other: a search goes
// on where the cut began, and text left of a cut is never read again.
int stripComments(CompileContext& context, int& length, const char* startMarker,
                  const char* endMarker, char* buffer) {
    const int startSize = static_cast<int>(std::strlen(startMarker));
    const int endSize = static_cast<int>(std::strlen(endMarker));
    int read = 0;   // next byte of the original text not yet looked at
    int write = 0;  // end of the stripped text so far
    for (;;) {
        const char* found = static_cast<const char*>(
            memmem(buffer + read, static_cast<size_t>(length - read), startMarker, startSize));
        if (found == nullptr) {
            break;
        }
        int commentStart = static_cast<int>(found - buffer);
        int bodyStart = commentStart + startSize;
        const char* closing = static_cast<const char*>(memmem(
            buffer + bodyStart, static_cast<size_t>(length - bodyStart), endMarker, endSize));
        if (closing == nullptr) {
            break;  // unterminated: it and the rest stay
        }
        int commentEnd = static_cast<int>(closing - buffer) + endSize;

        // Bring the text before the comment down, so the blanks before it
        // stand where the whole-line test looks for them.
        std::memmove(buffer + write, buffer + read, static_cast<size_t>(commentStart - read));
        write += commentStart - read;

        // Test on a view whose prefix is the stripped text: the bytes after
        // the comment are still in place in the original.
        int rangeStart = write;
        int rangeEnd = commentEnd;
        int lineStart = 0;
        int afterLineEnd = 0;
        bool wholeLine = isBlankFromLineStart(buffer, write, lineStart) &&
                         isBlankToLineEnd(buffer, length, commentEnd, afterLineEnd);
        RemovedComment removed;
        if (wholeLine) {
            rangeStart = lineStart;
            rangeEnd = afterLineEnd;
            removed.text.append(buffer + lineStart, write - lineStart);
        }
        removed.text.append(buffer + commentStart, rangeEnd - commentStart);
        int removedLength = (write - rangeStart) + (rangeEnd - commentStart);
        if (removed.text.length() != removedLength) {
            // The string could not grow. Going on would shift every line
            // number after this comment.
            throw std::bad_alloc();
        }
        removed.offset = rangeStart;
        removed.newlineCount = countLineEnds(removed.text, removed.text.length());
        context.removedComments.push_back(removed);

        write = rangeStart;
        read = rangeEnd;
    }
    std::memmove(buffer + write, buffer + read, static_cast<size_t>(length - read));
    write += length - read;
    buffer[write] = '\0';
    length = write;
    return 1;
}

int loadScriptSource(CompileContext& context, int twoDashes, const char* path,
                     std::unique_ptr<char[]>& out) {
    context.commentsUseTwoDashes = twoDashes;
    context.scriptPath = path;
    size_t length = 0;
    bool encoded = false;
    int result = readWholeFile(path, out, length, encoded);
    if (result != 1) {
        out.reset();
        return result;
    }
    int textLength = static_cast<int>(length);
    stripComments(context, textLength, twoDashes ? kCommentStart2 : kCommentStart3,
                  twoDashes ? kCommentEnd2 : kCommentEnd3, out.get());
    if (encoded) {
        // Whoever ships an encoded script does not want its source shown:
        // the listing starts as if it had already shown the whole text, so
        // it holds the messages (with their line numbers) and no lines.
        context.listingOffset = textLength;
    }
    return 1;
}

int readScriptFile(const char* path, std::unique_ptr<char[]>& out, size_t* length) {
    size_t size = 0;
    bool encoded = false;
    if (readWholeFile(path, out, size, encoded) != 1) {
        out.reset();
        return 0;
    }
    if (length != nullptr) {
        *length = size;
    }
    return 1;
}

/*
 * Sends a background run's page into a file, cutting off the header block the page writes first,
 * and provides capture sinks that copy output into a file or a text. writeToClient gathers bytes
 * in pendingHeader until the blank line that ends the headers appears, writes what follows it, and
 * from then on writes straight through. The destructor flushes a gathering that never found the
 * blank line.
 */
#include "server/core/cgi_class_bk.h"

#include <cstdlib>
#include <cstring>

#include "server/core/base/file_utils.h"

namespace {

const char kHeaderEnd[] = "\r\n\r\n";

}  // namespace

cgiClassBk::cgiClassBk() {}

cgiClassBk::~cgiClassBk() {
    // A page whose header block never ended is written as it was gathered.
    if (pendingHeader != nullptr) {
        if (outputFile != nullptr)
            std::fwrite(pendingHeader, 1, pendingLength_, outputFile);
        std::free(pendingHeader);
        pendingHeader = nullptr;
    }
}

int cgiClassBk::writeToClient(const char* data, int length) {
    if (outputClosed || length <= 0)
        return 1;
    if (headerPassed) {
        if (outputFile != nullptr)
            std::fwrite(data, 1, length, outputFile);
        return 1;
    }
    // One byte more than the gathered text is taken for the NUL that keeps pendingHeader a
    // terminated string.
    char* grown = static_cast<char*>(std::realloc(pendingHeader, pendingLength_ + length + 1));
    if (grown == nullptr)
        return 1;
    pendingHeader = grown;
    std::memcpy(pendingHeader + pendingLength_, data, length);
    pendingLength_ += length;
    pendingHeader[pendingLength_] = '\0';

    // The whole gathered text is searched, so a separator split over two
    // writes is still found.
    const char* end = static_cast<const char*>(
        memmem(pendingHeader, pendingLength_, kHeaderEnd, sizeof kHeaderEnd - 1));
    if (end == nullptr)
        return 1;
    // The file begins with the second "\r\n" of the separator, then the body.
    const char* from = end + 2;
    // For 18 gathered bytes, "Status: 200" then CR LF CR LF then "<p>", the separator starts at
    // offset 11, from is 13 and rest is 5: CR LF and "<p>".
    size_t rest = pendingLength_ - static_cast<size_t>(from - pendingHeader);
    if (outputFile != nullptr)
        std::fwrite(from, 1, rest, outputFile);
    std::free(pendingHeader);
    pendingHeader = nullptr;
    pendingLength_ = 0;
    // Once set, later writes skip the search and go to the file as they come.
    headerPassed = 1;
    return 1;
}

CSavedZarvOutputToFile::CSavedZarvOutputToFile(FILE* f) : file(f) {}

CSavedZarvOutputToFile::~CSavedZarvOutputToFile() {
    if (file != nullptr)
        closeFile(file);
}

int CSavedZarvOutputToFile::writeBytes(const char* data, int length) {
    if (file == nullptr || data == nullptr || length <= 0)
        return 0;
    // The result is the count fwrite managed, which can be short of length; 0 for no file, null
    // data or nothing to write.
    return static_cast<int>(std::fwrite(data, 1, length, file));
}

int CSavedZarvOutputToFile::writeText(const char* text) {
    if (text == nullptr)
        return 0;
    return writeBytes(text, static_cast<int>(std::strlen(text)));
}

int CSavedZarvOutputToString::writeBytes(const char* data, int length) {
    if (data != nullptr && length > 0)
        text.append(data, length);
    return 1;
}

int CSavedZarvOutputToString::writeText(const char* t) {
    text += t;
    return 1;
}

void CSavedZarvOutputToString::getText(vxstring& out) {
    out = text;
}

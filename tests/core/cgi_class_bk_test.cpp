// The background request object writes the page without its header block
// into a file; the capture sinks copy output into a file or a text.

#include "server/core/cgi_class_bk.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/core/base/file_utils.h"
#include "server/core/base/process_locks.h"

namespace cgi_class_bk_test {

namespace {

// Flushes pending writes and rewinds, so the whole file is read from its start, whatever was done
// to the file before.
std::string fileText(FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    return text;
}

// The file gets everything from the last "\r\n" of the first "\r\n\r\n" onward. This holds even
// when that separator is cut across writes, as in the third case. The fourth case shows that a
// later "\r\n\r\n" in the body is kept unchanged.
TEST(CgiClassBk, FileHoldsThePageFromTheHeaderSeparatorOn) {
    // Each case: the writes of the page; the header block may be split
    // anywhere, also inside its "\r\n\r\n".
    struct Case {
        std::vector<std::string> writes;
        const char* file;
    } cases[] = {
        {{"0", "Content-Type: text/html\r\n", "\r\n", "Hello"}, "\r\nHello"},
        {{"0Content-Type: text/html\r\n\r\nHello"}, "\r\nHello"},
        {{"0Content-Type: text/html\r\n\r", "\nHel", "lo"}, "\r\nHello"},
        {{"0X: 1\r\n", "\r", "\n", "A\r\n\r\nB"}, "\r\nA\r\n\r\nB"},
    };
    for (const Case& c : cases) {
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        {
            cgiClassBk request;
            request.outputFile = file;
            for (const std::string& piece : c.writes)
                request.writeBytes(piece.data(), static_cast<int>(piece.size()));
            // Checked while the object is still alive, so the text must already be in the file,
            // not only after destruction.
            EXPECT_EQ(fileText(file), c.file) << c.writes[0];
        }
        std::fclose(file);
    }
}

// A header block with no separator is held back: nothing reaches the file while the object lives.
// The destructor then writes the held text whole, mode "0" included.
TEST(CgiClassBk, HeaderThatNeverEndsIsWrittenWhenTheObjectGoes) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        cgiClassBk request;
        request.outputFile = file;
        request.writeToClient("0Content-Type: x\r\n", 18);
        EXPECT_EQ(fileText(file), "");
    }
    EXPECT_EQ(fileText(file), "0Content-Type: x\r\n");
    std::fclose(file);
}

TEST(CgiClassBk, ClosedOutputAndMissingFileWriteNothing) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        cgiClassBk request;
        request.outputFile = file;
        // With output closed, the write still returns 1, but nothing is held back for the
        // destructor either.
        request.outputClosed = 1;
        EXPECT_EQ(request.writeToClient("\r\n\r\nbody", 8), 1);
        EXPECT_EQ(request.pendingHeader, nullptr);
    }
    EXPECT_EQ(fileText(file), "");
    std::fclose(file);

    // Without an outputFile, the separator still marks the header as passed, and connected stays
    // 0.
    cgiClassBk discarded;
    EXPECT_EQ(discarded.writeToClient("\r\n\r\nbody", 8), 1);
    EXPECT_EQ(discarded.headerPassed, 1);
    EXPECT_EQ(discarded.connected, 0);
}

TEST(CaptureSinks, FileSinkReturnsByteCountsAndClosesItsFile) {
    ASSERT_TRUE(createProcessLocks());
    char path[] = "/tmp/zarv-sink-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // openFileCount counts files opened through openFile. The equal counts after the block show
    // that the sink closes the file it was given when it goes.
    int before = openFileCount();
    FILE* file = openFile(path, "wb");
    ASSERT_NE(file, nullptr);
    {
        CSavedZarvOutputToFile sink(file);
        EXPECT_EQ(sink.writeText("ab"), 2);
        // Returns the byte count, NUL included. getText leaves its argument as it was.
        EXPECT_EQ(sink.writeBytes("c\0d", 3), 3);
        vxstring text("unchanged");
        sink.getText(text);
        EXPECT_STREQ(text, "unchanged");
    }
    EXPECT_EQ(openFileCount(), before);
    FILE* check = std::fopen(path, "rb");
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(fileText(check), std::string("abc\0d", 5));
    std::fclose(check);
    std::remove(path);
}

TEST(CaptureSinks, TextSinkCollectsTextAndBytes) {
    CSavedZarvOutputToString sink;
    // This sink returns 1 for each write rather than the byte count, and joins the pieces in
    // order.
    EXPECT_EQ(sink.writeText("ab"), 1);
    EXPECT_EQ(sink.writeBytes("cde", 3), 1);
    vxstring text;
    sink.getText(text);
    EXPECT_STREQ(text, "abcde");
}

}  // namespace

}  // namespace cgi_class_bk_test

// Encoded script files: the reader takes what the test encoder writes, block
// by block, and refuses a damaged file without compiling any of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "server/compiler/compile_context.h"
#include "server/compiler/compile_driver.h"
#include "server/compiler/compile_dump.h"
#include "server/compiler/script_cache.h"
#include "server/compiler/script_codec.h"
#include "server/compiler/script_source.h"
#include "server/core/base/file_utils.h"
#include "tests/support/script_encoder.h"

namespace encoded_test {

namespace {

using script_encoder::encodeBlock;
using script_encoder::encodeScript;
using script_encoder::ScratchDir;
using script_encoder::TempFolderSetting;

const char kPage[] =
    "<!--- heading --->\n"
    "<html>\n"
    "  <kelset x=1>\n"
    "  <p>#x# and ## once</p>\n"
    "<kelif #x EQ 1#>yes<kelelse>no</kelif>\n"
    "</html>\n";

std::string readAll(const char* path) {
    std::unique_ptr<char[]> text;
    size_t length = 0;
    if (readScriptFile(path, text, &length) != 1) {
        return "<unreadable>";
    }
    return std::string(text.get(), length);
}

// Every byte value and piece sizes from one byte to the largest piece.
TEST(EncodedScript, ReadsBackWhatWasEncoded) {
    ScratchDir dir;
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += static_cast<char>(1 + (i * 7) % 255);
    }
    for (size_t pieceSize : {size_t{1}, size_t{2}, size_t{3}, size_t{700}, size_t{1044}}) {
        std::string path = dir.write("e.kls", encodeScript(text, pieceSize));
        EXPECT_EQ(readAll(path.c_str()), text) << "piece size " << pieceSize;
    }
    std::string empty = dir.write("empty.kls", encodeScript(""));
    EXPECT_EQ(readAll(empty.c_str()), "");
}

// The encoded copy compiles to exactly the tree of the plain file.
TEST(EncodedScript, DumpsLikeThePlainFile) {
    ScratchDir dir;
    TempFolderSetting temp(dir.path());
    std::string plain = dir.write("plain.kls", kPage);
    std::string encoded = dir.write("encoded.kls", encodeScript(kPage, 40));
    for (int hashMode : {0, 1}) {
        DumpOptions options;
        options.hashMode = hashMode;
        std::string fromPlain;
        std::string fromEncoded;
        EXPECT_EQ(dumpCompiledFile(plain.c_str(), options, fromPlain), 1);
        EXPECT_EQ(dumpCompiledFile(encoded.c_str(), options, fromEncoded), 1);
        EXPECT_EQ(fromEncoded, fromPlain) << "hash mode " << hashMode;
    }
}

// One altered byte in any block after the marker fails that block's check:
// the message goes to standard output, nothing compiles, and there is
// neither a listing nor a not-found flag.
TEST(EncodedScript, AlteredByteFailsTheCheck) {
    ScratchDir dir;
    ScratchDir listings;
    TempFolderSetting temp(listings.path());
    const std::string good = encodeScript(kPage, 30);
    const size_t markerBlock = 4 + script_codec::kMarkerPayloadSize + script_codec::kBlockOverhead;
    // Selector, payload bytes at both ends, both check bytes, and the key of
    // the second block; a payload byte of the last block.
    const size_t secondBlockLength = 4 + 40 + script_codec::kBlockOverhead;  // base64 of 30 bytes
    const size_t offsets[] = {markerBlock + 4,      markerBlock + 5,
                              markerBlock + 4 + 40, markerBlock + 4 + 41,
                              markerBlock + 4 + 42, markerBlock + secondBlockLength - 1,
                              good.size() - 6};
    for (size_t offset : offsets) {
        std::string bad = good;
        bad[offset] = static_cast<char>(bad[offset] ^ 0x01);
        std::string path = dir.write("bad.kls", bad);

        testing::internal::CaptureStdout();
        CompileStatus status;
        CachedScript entry;
        int result = compileScriptFile(status, path.c_str(), entry, 0);
        std::string printed = testing::internal::GetCapturedStdout();

        EXPECT_EQ(result, 0) << "offset " << offset;
        EXPECT_EQ(printed, "Check sum error in code\n") << "offset " << offset;
        EXPECT_EQ(status.notFound, 0);
        EXPECT_TRUE(status.errorFile.empty());
        EXPECT_EQ(entry.code, nullptr);
        EXPECT_EQ(readAll(path.c_str()), "<unreadable>");
    }
    EXPECT_TRUE(listings.list().empty()) << "no listing file was made";
}

// A block of 1400 bytes or more makes the file unreadable; 1399 is read.
TEST(EncodedScript, BlockLengthLimit) {
    ScratchDir dir;
    const std::string marker =
        encodeBlock(std::string(script_codec::kMarker, script_codec::kMarkerPayloadSize), 0, 9);
    const std::string bytes(1046, 'k');
    std::string payload = script_encoder::base64Encode(bytes);  // 1396 characters, one "="
    ASSERT_EQ(payload.size(), 1396u);

    std::string limit = marker + encodeBlock(payload, 1, 77);  // block length 1400
    std::string path = dir.write("limit.kls", limit);
    EXPECT_EQ(readAll(path.c_str()), "<unreadable>");

    payload.pop_back();  // 1395 characters: block length 1399
    std::string under = marker + encodeBlock(payload, 1, 77);
    path = dir.write("under.kls", under);
    EXPECT_EQ(readAll(path.c_str()), bytes);
}

TEST(EncodedScript, TruncatedOrShortBlocksAreRefused) {
    ScratchDir dir;
    const std::string good = encodeScript("some text of a script", 8);
    std::string cut = good.substr(0, good.size() - 2);  // last block not whole
    EXPECT_EQ(readAll(dir.write("cut.kls", cut).c_str()), "<unreadable>");
    std::string halfLength = good + std::string("\x02\x00", 2);  // length not whole
    EXPECT_EQ(readAll(dir.write("half.kls", halfLength).c_str()), "<unreadable>");
    std::string shortBlock = good + std::string("\x02\x00\x00\x00xy", 6);  // under 4 bytes of text
    EXPECT_EQ(readAll(dir.write("short.kls", shortBlock).c_str()), "<unreadable>");
}

// A file whose first block is not the marker is a plain file, read from its
// first byte, also when its first bytes happen to look like a block.
TEST(EncodedScript, FilesWithoutTheMarkerArePlain) {
    ScratchDir dir;
    const std::string blockLike = std::string("\x05\x00\x00\x00", 4) + "hello rest";
    const std::string otherMarker =
        encodeBlock("SomethingElse", 2, 1) + encodeBlock(script_encoder::base64Encode("x"), 0, 1);
    std::string damagedMarker = encodeScript("text");
    damagedMarker[6] = static_cast<char>(damagedMarker[6] ^ 0x01);
    for (const std::string& content :
         {blockLike, otherMarker, damagedMarker, std::string("<html>plain</html>")}) {
        std::string path = dir.write("p.kls", content);
        testing::internal::CaptureStdout();
        EXPECT_EQ(readAll(path.c_str()), content);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "probing prints nothing";
    }
}

// The listing of an encoded script carries the messages with their line
// numbers, and none of its source.
TEST(EncodedScript, ListingHoldsMessagesWithoutSource) {
    ScratchDir dir;
    ScratchDir listings;
    TempFolderSetting temp(listings.path());
    const char text[] = "<!--- c --->\nsecret line\n#(#\nmore\n#(# text\n";
    std::string path = dir.write("e.kls", encodeScript(text, 10));
    CompileStatus status;
    CachedScript entry;
    ASSERT_EQ(compileScriptFile(status, path.c_str(), entry, 1), 0);
    ASSERT_FALSE(status.errorFile.empty());
    std::string listing = readAll(status.errorFile.c_str());
    removeFile(status.errorFile.c_str());
    EXPECT_EQ(listing,
              "3: <blink><FONT COLOR=RED>Syntax error with expression #(#</FONT></blink><BR>\n"
              "5: <blink><FONT COLOR=RED>Syntax error with expression #(#</FONT></blink><BR>\n");
}

}  // namespace

}  // namespace encoded_test

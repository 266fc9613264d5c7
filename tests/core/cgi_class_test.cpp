// The request object's output path: reply buffer and body packets, header
// block, captured blocks and bookmarks, capture sinks; its variables and
// debug listings.

#include "server/core/cgi_class.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/packet.h"
#include "server/core/cgi_class_bk.h"
#include "server/core/base/script_value.h"

namespace cgi_class_test {

namespace {

// A request object connected to one end of a socket pair; the test reads
// what it sends from the other end.
class ConnectedRequest : public ::testing::Test {
protected:
    // The request writes on fds_[0] and the test reads fds_[1]. With connected set, flushes go to
    // the socket instead of being thrown away.
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
        request_.socket = fds_[0];
        request_.connected = 1;
    }
    void TearDown() override {
        close(fds_[0]);
        close(fds_[1]);
    }

    // Every packet sent so far (the server side is shut for writing first).
    std::vector<std::string> sentPackets() {
        // Shutting the write side lets packetRead see the end after the last packet instead of
        // blocking, and any result other than PACKET_OK ends the loop. After this the request can
        // no longer send, so each test reads its packets once, at its end.
        shutdown(fds_[0], SHUT_WR);
        std::vector<std::string> packets;
        for (;;) {
            char* data = nullptr;
            uint32_t length = 0;
            if (packetRead(fds_[1], kDefaultLargePacketCap, &data, &length) != PACKET_OK)
                break;
            packets.emplace_back(data, length);
            std::free(data);
        }
        return packets;
    }

    // The data of each "__Body" packet, in order.
    std::vector<std::string> sentBodies() {
        std::vector<std::string> packets = sentPackets();
        std::vector<std::string> bodies;
        // i + 1 < size skips a "__Body" that has no packet after it. ++i steps over the data, so a
        // body whose text is "__Body" is not taken as a marker.
        for (size_t i = 0; i + 1 < packets.size(); ++i) {
            if (packets[i] == "__Body")
                bodies.push_back(packets[++i]);
        }
        return bodies;
    }

    int fds_[2] = {-1, -1};
    cgiClass request_;
};

// The reply buffer holds at most 1023 bytes. The 1023rd byte stays buffered, and one more byte
// sends those 1023 as one body and leaves "b" alone in the buffer.
TEST_F(ConnectedRequest, BufferKeeps1023BytesAndSendsThemWhenOneMoreComes) {
    std::string full(1023, 'a');
    request_.writeText(full.c_str());
    EXPECT_EQ(request_.replyFill, 1023);
    request_.writeText("b");
    EXPECT_EQ(request_.replyFill, 1);
    std::vector<std::string> bodies = sentBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], full);
}

// A write of 1024 bytes flushes the buffer first. The buffer is empty here, so an empty body goes
// out, and then the bytes are sent as their own body without being buffered.
TEST_F(ConnectedRequest, Write1024BytesIntoEmptyBufferSendsEmptyBodyThenTheBytes) {
    std::string big(1024, 'x');
    request_.writeBytes(big.data(), 1024);
    EXPECT_EQ(request_.replyFill, 0);
    std::vector<std::string> bodies = sentBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], "");
    EXPECT_EQ(bodies[1], big);
}

// "head" goes out before the 3000 bytes, so order holds. "tail" stays buffered because nothing
// flushes it, which leaves just two bodies.
TEST_F(ConnectedRequest, LargeWriteAfterBufferedBytesKeepsTheirOrder) {
    request_.writeText("head");
    std::string big(3000, 'y');
    request_.writeBytes(big.data(), 3000);
    request_.writeText("tail");
    std::vector<std::string> bodies = sentBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], "head");
    EXPECT_EQ(bodies[1], big);
    EXPECT_EQ(std::string(request_.replyBuffer, request_.replyFill), "tail");
}

TEST_F(ConnectedRequest, BytesWithNulTravelWhole) {
    const char data[] = {'a', '\0', 'b'};
    // writeBytes takes a length, so the NUL does not end the text. The 1100-byte write then forces
    // those 3 bytes out as the first body.
    request_.writeBytes(data, 3);
    std::string big(1100, 'z');
    request_.writeBytes(big.data(), big.size());
    std::vector<std::string> bodies = sentBodies();
    ASSERT_FALSE(bodies.empty());
    EXPECT_EQ(bodies[0], std::string(data, 3));
}

// With output closed, captured writes still land in capture blocks; only text bound for the reply
// buffer is dropped.
TEST_F(ConnectedRequest, ClosedOutputReachesNeitherBufferNorFrontEnd) {
    request_.outputClosed = 1;
    request_.captureDepth = 1;
    request_.writeText("kept in the capture");
    request_.captureDepth = 0;
    request_.writeText("dropped");
    EXPECT_EQ(request_.replyFill, 0);
    vxstring captured;
    // A null bookmark with fill 0 means from the first block, so everything captured is taken.
    request_.takeOutputSince(nullptr, 0, captured);
    EXPECT_STREQ(captured, "kept in the capture");
    EXPECT_TRUE(sentPackets().empty());
}

TEST_F(ConnectedRequest, DisabledOutputIsDropped) {
    request_.outputEnabled = 0;
    request_.writeText("nothing");
    EXPECT_EQ(request_.replyFill, 0);
}

// Without a connection, each flush throws its bytes away: "abc" and the 1500 bytes are lost. "def"
// has not reached a flush, so it stays buffered.
TEST(CgiClassOutput, UnconnectedObjectDropsItsOutputAtEachFlush) {
    cgiClass request;
    std::string big(1500, 'q');
    request.writeText("abc");
    request.writeBytes(big.data(), big.size());
    EXPECT_EQ(request.replyFill, 0);
    request.writeText("def");
    EXPECT_EQ(std::string(request.replyBuffer, request.replyFill), "def");
}

// ---------------------------------------------------------------- headers

std::string bufferedText(const cgiClass& request) {
    return std::string(request.replyBuffer, request.replyFill);
}

TEST(CgiClassHeaders, HeaderBlockOnNewObject) {
    cgiClass request;
    // The header mode text "0" comes first, then the default content type. An argument of 1 adds
    // the blank line that ends the block.
    request.writeHeaders(1);
    EXPECT_EQ(bufferedText(request), "0Content-Type: text/html\r\n\r\n");
}

TEST(CgiClassHeaders, NonParsedHeaderModeAddsStatusOnce) {
    cgiClass request;
    request.statusText = "200 OK\n";
    request.writeHeaders(1);
    // The mode text and the status line are written on the first call only. The second call, with
    // 0, adds a content type line with no closing blank line. statusText is written as given, its
    // "\n" included.
    request.writeHeaders(0);
    EXPECT_EQ(bufferedText(request),
              "0Status: 200 OK\nContent-Type: text/html\r\n\r\nContent-Type: text/html\r\n");
}

TEST(CgiClassHeaders, HeaderWritersForceOutputOn) {
    cgiClass request;
    request.outputEnabled = 0;
    // Headers are written even with output turned off, and outputEnabled is put back to 0
    // afterwards.
    request.writeHeaders(1);
    EXPECT_EQ(bufferedText(request), "0Content-Type: text/html\r\n\r\n");
    EXPECT_EQ(request.outputEnabled, 0);
}

TEST(CgiClassHeaders, ExtraHeaderLinesGetLineEndOnlyWhenMissing) {
    struct Case {
        const char* headers;
        const char* written;
    } cases[] = {
        {"X-A: 1", "X-A: 1\r\n"},
        {"X-A: 1\n", "X-A: 1\n"},
        {"X-A: 1\r\nX-B: 2", "X-A: 1\r\nX-B: 2\r\n"},
    };
    for (const Case& c : cases) {
        cgiClass request;
        // Clearing the mode text leaves only the extra lines in the buffer. Two calls write them
        // once. "\r\n" is added only when the text does not already end in a line end, and inner
        // "\r\n" are left as they are.
        request.headerModeText.clear();
        request.headerText = c.headers;
        request.writeExtraHeaders();
        request.writeExtraHeaders();
        EXPECT_EQ(bufferedText(request), c.written) << c.headers;
    }
}

TEST(CgiClassHeaders, OwnHeadersLeaveOutContentType) {
    cgiClass request;
    request.ownHeaders = 1;
    request.headerModeText = "1";
    // With ownHeaders, the mode text is followed only by "\r\n", with no Content-Type line.
    request.writeHeaders(1);
    EXPECT_EQ(bufferedText(request), "1\r\n");
}

// ---------------------------------------------------------------- captured output

TEST(CgiClassCapture, OutputOf2500BytesFillsThreeBlocksAndIsTakenWhole) {
    cgiClass request;
    OutputChunk* mark = nullptr;
    int fill = 0;
    // Before any capture there is no block, so the bookmark is null with fill 0.
    request.markOutput(&mark, &fill);
    EXPECT_EQ(mark, nullptr);
    request.captureDepth = 1;
    std::string text;
    for (int i = 0; i < 2500; ++i)
        text += static_cast<char>('a' + i % 26);
    request.writeText(text.c_str());

    std::vector<int> fills;
    for (OutputChunk* block = request.firstBlock; block != nullptr; block = block->next)
        fills.push_back(block->fill);
    // Each block holds 1023 bytes, so 2500 = 1023 + 1023 + 454.
    EXPECT_EQ(fills, (std::vector<int>{1023, 1023, 454}));

    vxstring taken;
    request.takeOutputSince(mark, fill, taken);
    EXPECT_EQ(std::string(taken, taken.length()), text);
    // Taking from the start frees every block, and none of the captured text reached the reply
    // buffer.
    EXPECT_EQ(request.firstBlock, nullptr);
    EXPECT_EQ(request.replyFill, 0);
}

TEST(CgiClassCapture, OuterBookmarkNeverReturnsInnerTextThatWasTaken) {
    cgiClass request;
    request.captureDepth = 1;
    request.writeText("outer-1 ");
    OutputChunk* outer = nullptr;
    int outerFill = 0;
    request.markOutput(&outer, &outerFill);
    request.writeText("middle ");
    OutputChunk* inner = nullptr;
    int innerFill = 0;
    request.markOutput(&inner, &innerFill);
    std::string innerText(1500, 'i');
    request.writeText(innerText.c_str());
    vxstring innerTaken;
    // Taking by the inner bookmark removes the 1500 bytes. The outer take then returns only
    // "middle after", and a final take from the start gets what came before the outer mark. The
    // inner take runs before the outer one here.
    request.takeOutputSince(inner, innerFill, innerTaken);
    EXPECT_EQ(innerTaken.length(), 1500);
    request.writeText("after");

    vxstring outerTaken;
    request.takeOutputSince(outer, outerFill, outerTaken);
    EXPECT_STREQ(outerTaken, "middle after");
    vxstring all;
    request.takeOutputSince(nullptr, 0, all);
    EXPECT_STREQ(all, "outer-1 ");
}

TEST(CgiClassCapture, FlushSendsEveryBlockInOrderAndKeepsThem) {
    cgiClass request;
    request.captureDepth = 1;
    request.writeText("one ");
    request.writeText("two");
    request.captureDepth = 0;
    // Once capture has ended, flushOutputChunks copies every block into the reply buffer in order
    // and leaves the blocks in place.
    request.flushOutputChunks();
    EXPECT_EQ(bufferedText(request), "one two");
    EXPECT_NE(request.firstBlock, nullptr);
}

TEST(CgiClassCapture, SinkWithoutEchoTakesEverythingAndPageGetsNothing) {
    cgiClass request;
    CSavedZarvOutputToString sink;
    request.captureSink = &sink;
    // With echo off, the sink gets both the text write and the byte write, and the reply buffer
    // gets none.
    request.captureEcho = 0;
    request.writeText("ab");
    request.writeBytes("cde", 3);
    // Reset before the function ends, because the sink, declared after request, is destroyed
    // before it.
    request.captureSink = nullptr;
    vxstring text;
    sink.getText(text);
    EXPECT_STREQ(text, "abcde");
    EXPECT_EQ(request.replyFill, 0);
}

TEST(CgiClassCapture, SinkWithEchoGetsTheSameTextAsThePage) {
    cgiClass request;
    CSavedZarvOutputToString sink;
    request.captureSink = &sink;
    // captureEcho keeps its initial value here, and with it the same text goes to both the sink
    // and the reply buffer.
    request.writeText("page text");
    request.captureSink = nullptr;
    vxstring text;
    sink.getText(text);
    EXPECT_STREQ(text, "page text");
    EXPECT_EQ(bufferedText(request), "page text");
}

TEST(CgiClassCapture, BaseSinkWritesNothing) {
    CSavedZarvOutput base;
    // The base sink takes nothing: it returns 0 for each write and leaves getText's argument
    // unchanged.
    EXPECT_EQ(base.writeText("x"), 0);
    EXPECT_EQ(base.writeBytes("x", 1), 0);
    vxstring text("kept");
    base.getText(text);
    EXPECT_STREQ(text, "kept");
}

// ---------------------------------------------------------------- variables

TEST(CgiClassVariables, QueryStringDecoding) {
    // A repeated name joins its values with a comma, "+" becomes a space, and "%XX" is decoded.
    // "%4G" keeps the value of its one hex digit followed by "G". A trailing "%" is dropped, and
    // so is a decoded NUL. Leading spaces of name and value are cut. A name runs up to the "=", so
    // "x&y=1" names "x&y". An empty name is skipped, and a piece with no "=" becomes a name with
    // an empty value.
    struct Case {
        const char* query;
        const char* name;
        const char* value;  // null: absent
    } cases[] = {
        {"a=1&a=2&b=x+y", "a", "1,2"}, {"a=1&a=2&b=x+y", "b", "x y"}, {"c=%41", "c", "A"},
        {"c=%4G", "c", "\x04G"},       {"c=100%", "c", "100"},        {"c=%00z", "c", "z"},
        {"  d=  7", "d", "7"},         {"x&y=1", "x&y", "1"},         {"=v&e=1", "e", "1"},
        {"last", "last", ""},
    };
    for (const Case& c : cases) {
        cgiClass request;
        request.parseQueryString(c.query);
        CScriptValue value;
        bool found = request.getUrlVar(c.name, value);
        if (c.value == nullptr) {
            EXPECT_FALSE(found) << c.query;
            continue;
        }
        ASSERT_TRUE(found) << c.query << " / " << c.name;
        EXPECT_STREQ(value.asCString(), c.value) << c.query;
    }
}

TEST(CgiClassVariables, EmptyNameIsSkipped) {
    cgiClass request;
    request.parseQueryString("=v");
    EXPECT_TRUE(request.urlVars.empty());
}

// Names match regardless of case. An unknown name gives nullptr, and cacheRemoteAddr copies
// REMOTE_ADDR into clientAddress.
TEST(CgiClassVariables, NamesAreFoundWithoutRegardToCase) {
    cgiClass request;
    request.cgiVars[vxstring("REMOTE_ADDR")] = "10.0.0.1";
    EXPECT_STREQ(request.getCgiVar("remote_addr"), "10.0.0.1");
    EXPECT_EQ(request.getCgiVar("NOPE"), nullptr);
    request.cacheRemoteAddr();
    EXPECT_STREQ(request.clientAddress, "10.0.0.1");
}

TEST(CgiClassVariables, IndexedAccessFollowsNameOrderAndFormOrder) {
    cgiClass request;
    request.parseQueryString("b=2&A=1&c=3");
    CScriptValue value;
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        // A second argument of 1 gives the name and 0 gives the value. URL variables come in
        // sorted name order, not query order, so index 1 is b, with value 2.
        ASSERT_TRUE(request.getUrlVarAt(i, 1, value));
        names.push_back(value.asCString());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c"}));
    ASSERT_TRUE(request.getUrlVarAt(1, 0, value));
    EXPECT_STREQ(value.asCString(), "2");

    request.formVars[vxstring("zeta")] = "z";
    request.formVars[vxstring("alpha")] = "a";
    // Form variables follow formOrder instead, so zeta is index 0 even though alpha sorts first.
    request.formOrder = {vxstring("zeta"), vxstring("alpha")};
    ASSERT_TRUE(request.getFormVarAt(0, 1, value));
    EXPECT_STREQ(value.asCString(), "zeta");
    ASSERT_TRUE(request.getFormVarAt(1, 0, value));
    EXPECT_STREQ(value.asCString(), "a");
}

TEST(CgiClassVariables, FormLookupFallsBackToUploadNamesAndCounts) {
    cgiClass request;
    request.parseQueryString("q=1");
    request.formVars[vxstring("f")] = "v";
    UploadEntry entry;
    entry.clientName = "photo.png";
    entry.serverPath = "/Temp/zarv1";
    request.uploads[vxstring("pic")] = entry;
    request.uploadOrder.push_back(vxstring("pic"));

    CScriptValue value;
    // A name not found among form variables is looked up among uploads, with case ignored, and
    // gives the client file name.
    ASSERT_TRUE(request.getFormVar("PIC", value));
    EXPECT_STREQ(value.asCString(), "photo.png");
    ASSERT_TRUE(request.getUploadAt(0, 0, value));
    EXPECT_STREQ(value.asCString(), "photo.png");
    request.countSubmittedVars(value);
    // The count takes in URL, form and upload variables: q, f and pic make 3.
    EXPECT_EQ(value.asInt(), 3);
    request.countUrlVars(value);
    EXPECT_EQ(value.asInt(), 1);

    EXPECT_TRUE(request.deleteFormVar("pic"));
    EXPECT_FALSE(request.getFormVar("pic", value));
    EXPECT_EQ(request.uploadOrder.size(), 1u);
    // URL variables are deleted regardless of case, so the second delete finds nothing and returns
    // false.
    EXPECT_TRUE(request.deleteUrlVar("Q"));
    EXPECT_FALSE(request.deleteUrlVar("q"));
}

TEST(CgiClassVariables, LogoRequest) {
    // A logo request is a query of exactly the lowercase template=/.kls and logo, with any value,
    // in either order. An uppercase LOGO, a third variable, another template or logo alone all
    // fail.
    struct Case {
        const char* query;
        bool logo;
    } cases[] = {
        {"template=/.kls&logo=anything", true}, {"logo=1&template=/.kls", true},
        {"template=/.kls&LOGO=1", false},       {"template=/.kls&logo=1&x=2", false},
        {"template=/x.kls&logo=1", false},      {"logo=1", false},
    };
    for (const Case& c : cases) {
        cgiClass request;
        request.parseQueryString(c.query);
        EXPECT_EQ(request.isLogoRequest(), c.logo) << c.query;
    }
}

// ---------------------------------------------------------------- listings

TEST(CgiClassListings, HtmlListingsEscapeAndHideThePassword) {
    cgiClass request;
    request.cgiVars[vxstring("AUTH_PASS")] = "secret";
    request.cgiVars[vxstring("REMOTE_ADDR")] = "1.2.3.4";
    // The AUTH_PASS value is shown only as asterisks, and lines come in name order.
    request.printCgiVarsHtml();
    std::string page = bufferedText(request);
    EXPECT_EQ(page,
              "<BR><B>The CGI Variables:</B><BR>AUTH_PASS=********<BR>REMOTE_ADDR=1.2.3.4<BR>");
    EXPECT_EQ(page.find("secret"), std::string::npos);

    cgiClass form;
    form.parseQueryString("u=%3Cb%3E");
    form.formVars[vxstring("<i>")] = "\"q\"&";
    // The URL variable is decoded and listed before the form variable. Both are HTML-escaped,
    // quotes included.
    form.printFormVarsHtml();
    EXPECT_EQ(bufferedText(form),
              "<BR><B>The URL and Form "
              "Variables:</B><BR>u=&lt;b&gt;<BR>&lt;i&gt;=&quot;q&quot;&amp;<BR>");
}

TEST(CgiClassListings, CookieListingsLeaveOutTheClientIdCookieOnly) {
    // Names differing only in case are one variable, so each case gets its
    // own request.
    cgiClass lower;
    lower.cookies[vxstring("clientucid")] = "id2";
    // Only the name CLIENTUCID in capitals is left out of the listing; the lowercase name is
    // shown.
    lower.printCookiesHtml();
    EXPECT_EQ(bufferedText(lower), "<BR><B>The Cookie Variables:</B><BR>clientucid=id2<BR>");
    cgiClass upper;
    upper.cookies[vxstring("CLIENTUCID")] = "id1";
    upper.printCookiesHtml();
    EXPECT_EQ(bufferedText(upper), "<BR><B>The Cookie Variables:</B><BR>");

    cgiClass other;
    other.cookies[vxstring("CLIENTUCID")] = "id1";
    other.cookies[vxstring("b")] = "<2>";
    other.cookies[vxstring("A")] = "1";
    vxstring text;
    // The text listing follows name order and leaves values unescaped, so "<2>" stays as it is.
    other.printCookiesText(text);
    EXPECT_STREQ(text, "The Cookie Variables:\nA=1\nb=<2>\n");
}

TEST(CgiClassListings, TextListingHidesThePassword) {
    cgiClass request;
    request.parseQueryString("a=1");
    request.formVars[vxstring("auth_pass")] = "secret";
    vxstring text;
    // The text listing also hides the password under the lowercase name.
    request.printFormVarsText(text);
    EXPECT_STREQ(text, "The URL and Form Variables:\na=1\nauth_pass=********\n");
}

}  // namespace

}  // namespace cgi_class_test

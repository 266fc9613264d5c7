// The runtime services the core relies on: the end of a reply and of a
// server-push part, the request without a script and the error page, the counted handle
// on cached scripts.

#include "server/runtime/runtime_services.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/packet.h"
#include "server/core/cgi_class.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/config_file.h"
#include "server/runtime/cached_script_ref.h"
#include "server/runtime/script_context.h"

namespace runtime_services_test {

namespace {

using Packets = std::vector<std::string>;

// A root context holding a request object connected to a socket pair.
class ContextWithRequest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
        context_ = new CScriptContext;
        request_ = new cgiClass;
        request_->socket = fds_[0];
        request_->connected = 1;
        context_->output = request_;
    }
    void TearDown() override {
        delete context_;  // deletes the request object
        close(fds_[0]);
        close(fds_[1]);
    }

    Packets sent() {
        shutdown(fds_[0], SHUT_WR);
        Packets packets;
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

    int fds_[2] = {-1, -1};
    CScriptContext* context_ = nullptr;
    cgiClass* request_ = nullptr;
};

TEST_F(ContextWithRequest, EndOfReplySendsWhatIsBufferedThenEndReply) {
    request_->writeText("page");
    sendEndOfReply(context_);
    EXPECT_EQ(sent(), (Packets{"__Body", "page", "__EndReply"}));
}

TEST_F(ContextWithRequest, EndOfReplyWithEmptyBufferSendsOnlyEndReply) {
    sendEndOfReply(context_);
    EXPECT_EQ(sent(), Packets{"__EndReply"});
}

TEST_F(ContextWithRequest, PushPartEndsWithDumpAndEmptiesTheBuffer) {
    request_->writeText("part one");
    flushPushPart(context_);
    EXPECT_EQ(request_->replyFill, 0);
    request_->writeText("part two");
    sendEndOfReply(context_);
    EXPECT_EQ(sent(),
              (Packets{"__Body", "part one", "__DUMP", "__Body", "part two", "__EndReply"}));
}

TEST_F(ContextWithRequest, UnconnectedRequestSendsNothingButPushPartStillEmptiesTheBuffer) {
    request_->connected = 0;
    request_->writeText("x");
    flushPushPart(context_);
    EXPECT_EQ(request_->replyFill, 0);
    request_->writeText("y");
    sendEndOfReply(context_);
    EXPECT_TRUE(sent().empty());
}

// The request listing moved to a fixture script of the runtime's end-to-end
// tests; without a script name the request gets the no-script error.
TEST_F(ContextWithRequest, RequestWithoutScriptGetsTheNoScriptErrorAndEndReply) {
    ASSERT_TRUE(createProcessLocks());
    request_->cgiVars[vxstring("REMOTE_ADDR")] = "10.1.2.3";
    runScriptRequest(context_);
    Packets packets = sent();
    ASSERT_GE(packets.size(), 3u);
    EXPECT_EQ(packets.back(), "__EndReply");
    std::string page;
    for (size_t i = 0; i + 1 < packets.size(); ++i) {
        if (packets[i] == "__Body")
            page += packets[++i];
    }
    EXPECT_EQ(page.rfind("0Content-Type: text/html\r\n\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("</HTML>"), std::string::npos) << page;
    EXPECT_STREQ(request_->clientAddress, "10.1.2.3");
}

TEST_F(ContextWithRequest, ErrorPageNamesTheCode) {
    // The page is built from the message file in the server's folder.
    char folder[] = "/tmp/zarv-msg-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string savedDir = serverDir;
    serverDir = folder;
    std::string file = std::string(folder) + "/zarvmsg.conf";
    std::ofstream(file) << "[ErrorMsg]\n12030c=Front end too old\n";
    EXPECT_EQ(raiseScriptError(context_, "12030", request_, nullptr, 1), 1);
    serverDir = savedDir;
    std::remove(file.c_str());
    rmdir(folder);
    std::string page(request_->replyBuffer, request_->replyFill);
    EXPECT_NE(page.find("Error Code = 12030: Front end too old"), std::string::npos) << page;
}

TEST(CachedScriptRef, CountsEveryHolder) {
    ASSERT_TRUE(createProcessLocks());
    char path[] = "/tmp/zarv-ref-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << "plain text page\n";

    CompileStatus status;
    CachedScript* entry = nullptr;
    ASSERT_EQ(acquireCompiledScript(status, 0, path, entry, 0), 1);
    {
        // The first handle takes over the use the cache counted for us.
        CachedScriptRef first;
        first.adopt(entry);
        EXPECT_EQ(entry->useCount, 1);
        {
            CachedScriptRef further(entry);
            EXPECT_EQ(entry->useCount, 2);
        }
        EXPECT_EQ(entry->useCount, 1);
        {
            CachedScriptRef copy(first);
            CachedScriptRef assigned;
            assigned = copy;
            EXPECT_EQ(entry->useCount, 3);
            CachedScriptRef moved(std::move(assigned));
            EXPECT_FALSE(assigned);
            EXPECT_EQ(entry->useCount, 3);
        }
        EXPECT_EQ(entry->useCount, 1);
        EXPECT_EQ(first.get(), entry);
    }
    // The cache keeps the entry; it is unused now.
    EXPECT_EQ(entry->useCount, 0);
    clearScriptCache();
    std::remove(path);
}

}  // namespace

}  // namespace runtime_services_test

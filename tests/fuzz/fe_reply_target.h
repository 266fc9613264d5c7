// Fuzz target: the front ends' reader of the page zarvsvr sends back (the
// "__Body", "__DUMP" and "__EndReply" packets), which reads whatever the
// server at the configured address sends. The input is that byte stream on
// a socket pair, read packet by packet into a writer that keeps the page;
// the page can never be longer than what was sent.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "frontends/comm_cache.h"
#include "frontends/request_sender.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::fe_reply {

class PageWriter : public zfe::ReplyWriter {
public:
    std::string page;
    int parts = 0;
    bool first = false;
    bool writeFirst(const char* bytes, int n, bool) override {
        if (first || n < 0)
            std::abort();  // the first data comes once
        first = true;
        page.append(bytes, static_cast<size_t>(n));
        return true;
    }
    bool writeMore(const char* bytes, int n) override {
        if (!first || n < 0)
            std::abort();
        page.append(bytes, static_cast<size_t>(n));
        return true;
    }
    void endPart() override { ++parts; }
};

inline int testOneInput(const uint8_t* data, size_t size) {
    SocketFeed feed(data, size);
    int fd = dup(feed.readEnd());
    if (fd < 0)
        std::abort();
    zfe::CSocketCommCache channel(fd);
    PageWriter writer;
    int result = zfe::get_allreply(&channel, &writer);
    if (result != 0 && result != -1)
        std::abort();
    if (writer.page.size() > size)
        std::abort();
    channel.Abort();
    return 0;
}

}  // namespace zarvfuzz::fe_reply

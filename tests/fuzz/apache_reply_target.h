// Fuzz target: the Apache module's response writer, which turns the header
// block of a reply from the server into the web server's status and header
// tables, the raw head of a non-parsed-header page, or a redirection page.
// The first byte's low bit picks raw mode; the rest is the first data packet
// of the reply, and what follows its first 0xFF byte a later packet. The
// writer runs in our own host layer, inside a handler of a module record of
// this program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frontends/apache/ap_host.h"
#include "frontends/apache/zarvapache.h"

namespace zarvfuzz::apache_reply {

struct ReplyInput {
    bool raw = false;
    std::string first;
    bool hasLater = false;
    std::string later;
};

inline ReplyInput& currentInput() {
    static ReplyInput input;
    return input;
}

inline int writeReply(request_rec* r) {
    const ReplyInput& input = currentInput();
    // The host sets the web server's variables the writer reads.
    ap_add_common_vars(r);
    zapache::ApacheReplyWriter writer(r);
    if (writer.writeFirst(input.first.data(), static_cast<int>(input.first.size()), input.raw) &&
        input.hasLater)
        writer.writeMore(input.later.data(), static_cast<int>(input.later.size()));
    return OK;
}

// Runs the writer on one input and returns what the host kept.
inline aphost::Response runWriter(const ReplyInput& input) {
    static const handler_rec handlers[] = {{"fuzz-reply", writeReply}, {nullptr, nullptr}};
    static module record = [] {
        module m{};
        m.handlers = handlers;
        return m;
    }();
    static aphost::LoadedModule host;
    static const bool attached = (host.attach(&record), true);
    (void)attached;
    currentInput() = input;
    aphost::Request request;
    request.uri = "/p.kls";
    return host.run(request, true);
}

inline int testOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    ReplyInput input;
    input.raw = (data[0] & 1) != 0;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t split = rest.find('\xff');
    input.first = rest.substr(0, split);
    if (split != std::string::npos) {
        input.hasLater = true;
        input.later = rest.substr(split + 1);
    }
    runWriter(input);
    return 0;
}

}  // namespace zarvfuzz::apache_reply

// Fuzz target: the HTTP client's reply reader. The input is what a web
// server sends back, served on a socket pair: the head read byte by byte
// and parsed, then the body read up to the announced length or the close.
// The same bytes also go through the CONNECT reply's status reader.
#pragma once

#include <cstdlib>
#include <string>

#include "server/core/base/log.h"
#include "server/net/http_client.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::http_reply {

// A plain client reading from the feed's socket, which it does not own.
class FeedClient : public httpClient {
public:
    explicit FeedClient(int socket) { socket_ = socket; }
    ~FeedClient() override { socket_ = -1; }
};

inline int testOneInput(const uint8_t* data, size_t size) {
    setLogFilePath("/dev/null");
    {
        SocketFeed feed(data, size);
        FeedClient client(feed.readEnd());
        client.timeout = 2;
        client.readResponse();
    }
    parseTunnelStatus(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

}  // namespace zarvfuzz::http_reply

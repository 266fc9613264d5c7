#pragma once
// The client side of the front-end protocol, for tests: speaks packets to
// zarvsvr over the unix socket or TCP, sends whole requests or raw packet
// sequences, and collects the reply ("__Body" data, "__DUMP" parts and
// "__EndReply").

#include <string>
#include <utility>
#include <vector>

namespace zarvtest {

extern const char* const kFrontEndSocket;  // "/tmp/zarvclient.sock"
constexpr int kFrontEndPort = 6018;

// One uploaded file of a request: the chunks are sent each with the flag
// byte 0x01, then the end packet holding the single byte 0x00.
struct UploadSpec {
    std::string field;
    std::string clientName;
    std::vector<std::string> chunks;
};

struct FeRequest {
    std::string greeting = "__PWD";
    std::string password;
    bool sendVersion = true;
    std::string version = "__VERSION:30,2";
    std::vector<std::pair<int, std::string>> cgi;  // id, value
    std::vector<std::pair<std::string, std::string>> url;
    std::vector<std::pair<std::string, std::string>> form;
    std::vector<std::pair<std::string, std::string>> cookies;
    std::vector<UploadSpec> uploads;
    bool rawBody = false;
    std::vector<std::string> bodyChunks;
};

struct FeReply {
    std::string passwordAnswer;           // "1", "0", or empty when none came
    std::vector<std::string> bodies;      // the data packet of each "__Body"
    int dumps = 0;                        // "__DUMP" packets seen
    bool ended = false;                   // "__EndReply" seen
    bool closed = false;                  // the server closed the connection
    std::vector<std::string> unexpected;  // packets that fit no reply shape

    // Every body joined.
    std::string page() const;
};

class FeClient {
public:
    FeClient() = default;
    ~FeClient();
    FeClient(const FeClient&) = delete;
    FeClient& operator=(const FeClient&) = delete;

    bool connectUnix(const char* path = kFrontEndSocket);
    bool connectTcp(int port = kFrontEndPort, const char* host = "127.0.0.1");
    // The same from the local address `source`, or any when it is null (a
    // connection to a loopback address otherwise comes from 127.0.0.1,
    // whatever address it goes to).
    bool connectTcpFrom(const char* source, int port = kFrontEndPort,
                        const char* host = "127.0.0.1");
    void close();
    int fd() const { return fd_; }
    // Takes over an already connected descriptor (a socket pair's end).
    void adopt(int fd);

    // Packets wait in a buffer until the client reads or a request has been
    // sent, as the front ends' channel keeps them: each phase of a request
    // then leaves in one write. Off by default (a packet per write).
    void sendInBatches(bool on) { batching_ = on; }

    // One packet holding the bytes.
    bool send(const std::string& payload);
    // Bytes as they are, without a header.
    bool sendRaw(const std::string& bytes);
    // The next packet; false when the server closed the connection or the
    // read failed (a read waits at most 60 seconds, so a silent server fails
    // the test instead of hanging it).
    bool read(std::string* payload);
    // True when the server has closed the connection (the next read sees the
    // end of the stream and no packet).
    bool serverClosed();

    // Sends the greeting and password, reads the answer, and when accepted
    // sends the rest of the request. False when a send failed.
    bool sendRequest(const FeRequest& request, FeReply* reply);
    // Sends everything after the password answer.
    bool sendRequestBody(const FeRequest& request);
    // Reads reply packets until "__EndReply" or the end of the connection.
    void readReply(FeReply* reply);

    // sendRequest and readReply.
    FeReply exchange(const FeRequest& request);

private:
    bool setTimeouts();
    // Writes out the batched packets; false when the write failed.
    bool flush();
    int fd_ = -1;
    bool batching_ = false;
    std::string outgoing_;  // batched packets, framed
    std::string pending_;   // a packet read ahead by sendRequest
    bool hasPending_ = false;
};

// A request with only REMOTE_ADDR set, and empty lists.
FeRequest simpleRequest(const std::string& remoteAddr = "10.1.2.3");

}  // namespace zarvtest

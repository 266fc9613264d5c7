#pragma once
// The client side of the front-end protocol: the packet sequence that hands
// one parsed request to zarvsvr, and the loop that reads the page back.

#include <string>
#include <vector>

#include "frontends/cgi_request.h"
#include "frontends/comm_cache.h"

namespace zfe {

// One CGI variable as the sender passes it on: its id and its value; a
// variable without value goes out as the formatted id alone.
struct CgiVarPacket {
    long id;
    bool hasValue;
    std::string value;
};

// What a deliverable adds to the parsed request: the greeting ("__PWD", or
// "__pWD" in non-parsed-header mode), its version packet and its CGI
// variables in id order.
struct RequestHeader {
    const char* greeting = "__PWD";
    std::string versionPacket;
    std::vector<CgiVarPacket> variables;
};

// One packet "<id>;" + value. 1 or -1.
int sendCGIdata(CCommCache* channel, long id, const char* value, int valueLength = -1);
// One packet holding the text (empty for null). 1 or -1.
int sendKVdata(CCommCache* channel, const char* text, int length = -1);
// The file as flagged chunks of at most 1024 bytes, then the 1-byte closing
// packet; a file that cannot be opened sends only the closing packet.
int sendUploadFile(CCommCache* channel, const char* path);
constexpr int kUploadChunkBytes = 1024;

// Sends one request. 1: everything sent, or the password was refused (the
// server's error page follows as the reply); 0: a send failed after the
// password exchange; -1: the connection died during the password exchange.
// The temporary files of uploads and raw body are removed once sent.
int startRun(CCommCache* channel, const char* password, cgiClass* cgi, const RequestHeader& header);

// Where the page goes.
class ReplyWriter {
public:
    virtual ~ReplyWriter();
    // The first data of the reply, mode byte removed.
    virtual bool writeFirst(const char* bytes, int n, bool nonParsedHeaders) = 0;
    virtual bool writeMore(const char* bytes, int n) = 0;
    // End of one part of a server-push page.
    virtual void endPart() = 0;
};

// One reply packet: 1 go on, 0 end of reply, -1 failure.
int rcv_reply(CCommCache* channel, int* state, ReplyWriter* writer);
// rcv_reply until the end or a failure; the last result.
int get_allreply(CCommCache* channel, ReplyWriter* writer);

}  // namespace zfe

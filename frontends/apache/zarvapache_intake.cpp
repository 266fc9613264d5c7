// The module's request intake: the header fields from the web server's CGI
// variables, and the body read through the client block into the shared
// parsers.

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "frontends/apache/zarvapache.h"

namespace zapache {

namespace {

// The first block of a multipart or other body is read at once; the rest
// one byte at a time, so the parsers never hold more than a line.
constexpr long kFirstBlockBytes = 10240;

// The body through the web server's client block: a first block read at
// once, then single bytes, never more than the content length.
class ClientBlockBodySource : public zfe::BodySource {
public:
    ClientBlockBodySource(request_rec* r, long length)
        : r_(r), remaining_(length > 0 ? length : 0) {}

    // Reads the first block; false when the read failed.
    bool readFirstBlock() {
        block_.resize(static_cast<size_t>(std::min(remaining_, kFirstBlockBytes)));
        long n = ap_get_client_block(r_, &block_[0], static_cast<int>(block_.size()));
        if (n <= 0)
            return false;
        block_.resize(static_cast<size_t>(n));
        remaining_ -= n;
        return true;
    }

    int nextByte() override {
        if (pos_ < block_.size())
            return static_cast<unsigned char>(block_[pos_++]);
        if (remaining_ <= 0)
            return -1;
        char c;
        if (ap_get_client_block(r_, &c, 1) != 1) {
            remaining_ = 0;
            return -1;
        }
        --remaining_;
        return static_cast<unsigned char>(c);
    }

private:
    request_rec* r_;
    long remaining_;
    std::string block_;
    size_t pos_ = 0;
};

const char* envText(request_rec* r, const char* name) {
    const char* value = ap_table_get(r->subprocess_env, name);
    return value && *value ? value : nullptr;
}

long envNumber(request_rec* r, const char* name, long absent) {
    const char* value = envText(r, name);
    return value ? std::strtol(value, nullptr, 10) : absent;
}

// A url-encoded body: exactly the content length, held whole.
void readWholeBody(request_rec* r, long length, std::string* body) {
    body->clear();
    body->reserve(static_cast<size_t>(length));
    char block[4096];
    while (static_cast<long>(body->size()) < length) {
        long want = std::min<long>(sizeof block, length - static_cast<long>(body->size()));
        long n = ap_get_client_block(r, block, static_cast<int>(want));
        if (n <= 0)
            break;  // the client sent less than it announced
        body->append(block, static_cast<size_t>(n));
    }
}

}  // namespace

int initialize_CGI(request_rec* r, zfe::cgiClass* cgi, bool isExe) {
    cgi->contentLength = std::max(0L, envNumber(r, "CONTENT_LENGTH", 0));
    const char* query = envText(r, "QUERY_STRING");
    if (isExe || r->uri == nullptr) {
        cgi->queryString = query ? query : "";
    } else {
        // The server finds the script by the query variable "Script".
        cgi->queryString = std::string("Script=") + r->uri;
        if (query)
            cgi->queryString += std::string("&") + query;
    }
    const char* type = envText(r, "CONTENT_TYPE");
    cgi->contentType = type ? type : "";
    cgi->serverPort = static_cast<int>(envNumber(r, "SERVER_PORT", 0));
    const char* cookie = envText(r, "HTTP_COOKIE");
    cgi->cookieHeader = cookie ? cookie : "";
    cgi->numberOfProcessors = static_cast<int>(envNumber(r, "NUMBER_OF_PROCESSORS", 1));
    return 1;
}

bool bodyTooLarge(request_rec* r, const zfe::cgiClass& cgi) {
    return ap_should_client_block(r) && cgi.contentLength > g_settings.maxRequestBody;
}

int getFormVariables(request_rec* r, zfe::cgiClass* cgi) {
    if (!ap_should_client_block(r) || cgi->contentLength == 0)
        return cgi->GetFormTuples(nullptr);
    int kind = cgi->contentType.empty() ? 0 : zfe::non_normal_form_submit(cgi->contentType.c_str());
    if (kind == 0) {
        std::string form;
        readWholeBody(r, cgi->contentLength, &form);
        // The form text ends at its first zero byte, as the parser reads it.
        return cgi->GetFormTuples(form.c_str());
    }
    ClientBlockBodySource source(r, cgi->contentLength);
    if (!source.readFirstBlock())
        return 0;
    cgi->body = &source;
    int ok = kind == 1 ? cgi->get_multipart_data() : cgi->get_http_data();
    cgi->body = nullptr;
    return ok;
}

}  // namespace zapache

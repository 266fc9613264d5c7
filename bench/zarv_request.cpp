/*
 * Turns a page path into the request a front end sends and runs one exchange for it. pageRequest
 * maps each web-server parameter name to its CGI id and adds SCRIPT to the URL list. The request
 * form of exchangePage rejects an incomplete or unexpected reply, strips the flag byte and header
 * block, and fails on a non-2xx Status.
 */
#include "bench/zarv_request.h"

#include <cstdlib>

#include "bench/load_run.h"
#include "common/cgi_var_ids.h"

namespace zarvbench {

zarvtest::FeRequest pageRequest(const std::string& page) {
    zarvtest::FeRequest request;
    for (const auto& param : webServerParams(page)) {
        int id = cgiVarIdForName(param.first.c_str());
        // A name with no id (0) is left out of the CGI list.
        if (id > 0)
            request.cgi.push_back({id, param.second});
    }
    request.url.push_back({"SCRIPT", page});
    return request;
}

bool exchangePage(zarvtest::FeClient& client, const std::string& page, std::string* body,
                  std::string* why) {
    return exchangePage(client, pageRequest(page), body, why);
}

bool exchangePage(zarvtest::FeClient& client, const zarvtest::FeRequest& request, std::string* body,
                  std::string* why) {
    zarvtest::FeReply reply = client.exchange(request);
    if (reply.passwordAnswer != "1") {
        *why = "the server refused the handshake";
        return false;
    }
    if (!reply.ended) {
        *why = "the reply ended without __EndReply";
        return false;
    }
    if (!reply.unexpected.empty()) {
        *why = "unexpected reply packet '" + reply.unexpected.front().substr(0, 60) + "'";
        return false;
    }
    // The first body packet starts with the front end's flag byte ("0", or
    // "1" for a reply the web server passes unparsed), then the header block.
    std::string text = reply.page();
    if (!text.empty() && (text[0] == '0' || text[0] == '1'))
        text.erase(0, 1);
    // A CRLF blank line is tried first, and a bare LF pair only when there is none; skip is the
    // separator's length.
    size_t end = text.find("\r\n\r\n");
    size_t skip = 4;
    if (end == std::string::npos) {
        end = text.find("\n\n");
        skip = 2;
    }
    // With no blank line the whole text is the body, and no status is checked.
    if (end == std::string::npos) {
        *body = text;
        return true;
    }
    std::string headers = text.substr(0, end);
    *body = text.substr(end + skip);
    size_t status = headers.find("Status:");
    // Status: counts only at the start of a line. atoi reads past the 7 letters, so "Status: 404"
    // gives 404 and fails the request.
    if (status != std::string::npos && (status == 0 || headers[status - 1] == '\n')) {
        int code = std::atoi(headers.c_str() + status + 7);
        if (code < 200 || code > 299) {
            *why = "status " + std::to_string(code) + ": " + body->substr(0, 100);
            return false;
        }
    }
    return true;
}

}  // namespace zarvbench

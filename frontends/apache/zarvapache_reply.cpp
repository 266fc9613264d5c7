// The module's response writer: the page's CGI-style header block becomes
// the web server's status and header tables (or, when the page writes
// non-parsed headers, goes to the client as it is), a "Location:" header a
// complete redirection response; and the communication error page.

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "frontends/apache/zarvapache.h"

namespace zapache {

namespace {

const char kEmptyLine[] = "\r\n\r\n";
const char kStatus[] = "Status: ";
const char kDefaultAdmin[] = "webmaster@localhost";

// The scanners over a header text.
const char* skip_white_spaces(const char* p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

const char* skip_to_spaces(const char* p) {
    while (*p && *p != ' ' && *p != '\t')
        ++p;
    return p;
}

const char* skip_tillafter_colon(const char* p) {
    const char* colon = std::strchr(p, ':');
    return colon ? colon + 1 : p + std::strlen(p);
}

// The text up to the next LF, CRs left out.
std::string get_data_TillCrRt(const char* p) {
    std::string out;
    for (; *p && *p != '\n'; ++p)
        if (*p != '\r')
            out += *p;
    return out;
}

bool writeText(request_rec* r, const std::string& text) {
    int length = static_cast<int>(text.size());
    return WriteClient(r, text.data(), &length) == 1;
}

// The redirection response: the head with the Location line, then the
// small page that names the target.
// `location` is where "Location:" starts in the header, found in the whole
// text: a NUL byte in the server's header block before it would stop a C
// string search short.
int writeRedirection(request_rec* r, const std::string& header, size_t location, int* state) {
    std::string target =
        get_data_TillCrRt(skip_white_spaces(skip_tillafter_colon(header.c_str() + location)));
    // The header lines, without the empty line that ends them.
    std::string lines = header.substr(0, header.size() - 2);
    std::string head;
    size_t status = lines.find(kStatus);
    if (status != std::string::npos)
        head = "HTTP/1.0 " + lines.substr(status + std::strlen(kStatus));
    else
        head = "HTTP/1.0 302 Object Moved\r\n" + lines;
    if (header.find("Content-Type") == std::string::npos) {
        const char* software = ap_table_get(r->subprocess_env, "SERVER_SOFTWARE");
        if (software)
            head += std::string("Server: ") + software + "\r\n";
        head += "Content-Type: text/html\r\n";
    }
    head += "\r\n";
    // The target came from the page: as an attribute value it must not end
    // the attribute or start markup.
    std::string page =
        "<head><title>Object moved</title></head>\r\n"
        "<body><h1>Object Moved</h1>This object may be found\r\n"
        "<a HREF=\"" +
        escapeHtmlAttribute(target) + "\">here</a>.</body>\r\n";
    if (!writeText(r, head + page))
        return 0;
    *state = -1;
    return 1;
}

// A header block with a "Status: " line (the lines before it dropped).
int writeWithStatus(request_rec* r, const std::string& header, size_t statusPos, bool raw) {
    const char* value = header.c_str() + statusPos + std::strlen(kStatus);
    if (raw) {
        value = skip_white_spaces(value);
        std::string text = (*value >= '0' && *value <= '9') ? std::string("HTTP/1.0 ") + value
                                                            : std::string(value);
        return writeText(r, text) ? 1 : 0;
    }
    // "Status: HTTP/1.1 404 Not Found": the protocol word goes.
    if (!(*value >= '1' && *value <= '8'))
        value = skip_white_spaces(skip_to_spaces(value));
    std::string statusText = get_data_TillCrRt(value);
    const char* lineEnd = std::strchr(value, '\n');
    const char* rest = lineEnd ? lineEnd + 1 : value + std::strlen(value);
    return ServerSupportFunction(r, 2, statusText.c_str(), static_cast<int>(std::strlen(rest)),
                                 rest);
}

std::string trimRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

}  // namespace

std::string escapeHtmlAttribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

int WriteClient(request_rec* r, const char* bytes, int* length) {
    int written = ap_rwrite(bytes, *length, r);
    if (written < 0 || written != *length)
        return 0;
    *length = written;
    ap_rflush(r);
    return 1;
}

int ServerSupportFunction(request_rec* r, int, const char* status, int size, const char* headers) {
    const char* statusText = status ? status : "200 OK";
    r->status_line = ap_pstrdup(r->pool, statusText);
    r->status = std::atoi(statusText);
    if (headers == nullptr) {
        ap_send_http_header(r);
        return 1;
    }
    std::string text(headers, static_cast<size_t>(size > 0 ? size : 0));
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        if (lf == std::string::npos)
            return 0;
        std::string line = text.substr(pos, lf - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        pos = lf + 1;
        if (line.empty()) {
            ap_send_http_header(r);
            ap_rputs(text.c_str() + pos, r);
            return 1;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            return 0;
        std::string name = line.substr(0, colon);
        std::string value = skip_white_spaces(line.c_str() + colon + 1);
        if (strcasecmp(name.c_str(), "Content-Type") == 0)
            r->content_type = ap_pstrdup(r->pool, trimRight(value).c_str());
        else if (strcasecmp(name.c_str(), "Content-Length") == 0 ||
                 strcasecmp(name.c_str(), "Transfer-Encoding") == 0)
            ap_table_set(r->headers_out, name.c_str(), value.c_str());
        else if (strcasecmp(name.c_str(), "Set-Cookie") == 0)
            ap_table_add(r->err_headers_out, name.c_str(), value.c_str());
        else
            ap_table_merge(r->err_headers_out, name.c_str(), value.c_str());
    }
    ap_send_http_header(r);
    ap_rputs("", r);
    return 1;
}

int send_http_header(request_rec* r, const char* data, int length, int* state, bool raw) {
    std::string packet(data, static_cast<size_t>(length > 0 ? length : 0));
    size_t end = packet.find(kEmptyLine);
    // A header block must arrive whole in the first data packet.
    if (end == std::string::npos)
        return 1;
    std::string header = packet.substr(0, end + 4);
    std::string rest = packet.substr(end + 4);

    size_t location = header.find("Location:");
    if (location != std::string::npos)
        return writeRedirection(r, header, location, state);

    size_t status = header.find(kStatus);
    if (status != std::string::npos) {
        if (!writeWithStatus(r, header, status, raw))
            return 0;
    } else {
        size_t type = header.find("Content-Type");
        if (!raw) {
            if (type == std::string::npos)
                return 0;
            std::string from = header.substr(type);
            if (!ServerSupportFunction(r, 2, "200 OK", static_cast<int>(from.size()), from.c_str()))
                return 0;
        } else if (!writeText(r, type == std::string::npos ? header : header.substr(type))) {
            return 0;
        }
    }
    if (*state != -1 && !rest.empty() && !writeText(r, rest))
        return 0;
    return 1;
}

bool ApacheReplyWriter::writeFirst(const char* bytes, int n, bool nonParsedHeaders) {
    state_ = 1;
    return send_http_header(r_, bytes, n, &state_, nonParsedHeaders) == 1;
}

bool ApacheReplyWriter::writeMore(const char* bytes, int n) {
    // After a redirection page the rest of the reply is dropped; a failed
    // write to the client is not reported here.
    if (state_ != -1 && n > 0)
        WriteClient(r_, bytes, &n);
    return true;
}

std::string echo_error(int, request_rec* r) {
    const char* admin = r->server && r->server->server_admin && *r->server->server_admin
                            ? r->server->server_admin
                            : kDefaultAdmin;
    std::string page = "Content-Type: text/html\r\n\r\n";
    page +=
        "<HR><H2> Zarvel&#153 Encountered Error(s) While Processing Request </H2><TABLE "
        "BORDER><TR><TD>\n";
    page += "<h3>Error Message:</h3><p>\nError Code = 10010 : Communication Error.";
    page += "<h3>Explanation:</h3><p>\nMaybe the Zarvel&#153 server is not started.";
    page += "<h3>Troubleshooting Information:</h3><p>\nStart the Zarvel&#153 server";
    page +=
        "\n</TD></TR></TABLE> Please inform the <a href=\"mailto:" + escapeHtmlAttribute(admin) +
        "\">site administrator</a> \n";
    page +=
        "that this error has occurred (be sure to include the contents of this page in your "
        "message to the "
        "administrator). <HR>\n</html>";
    return page;
}

void Reply_Error_Info(int flag, request_rec* r) {
    std::string page = echo_error(flag, r);
    ServerSupportFunction(r, 2, "200 OK", static_cast<int>(page.size()), page.c_str());
}

}  // namespace zapache

// Fuzz target: the CGI front end's request intake (readCgiRequest), which
// splits the query string, the url-encoded body, the multipart body (nested
// parts too) and the cookie header. The input is a CGI request as the web
// server hands it over:
//
//   <mode byte><QUERY_STRING> NUL <CONTENT_TYPE> NUL <HTTP_COOKIE> NUL <body>
//
// A variable whose field is missing stays unset. Bit 0 of the mode byte
// makes the method POST (else GET); bits 1-7 move CONTENT_LENGTH away from
// the body's size (bit 1 the direction, the rest the amount), so bodies cut
// short and bodies longer than announced are both tried. The body reaches
// the program on its standard input, as from the web server.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "frontends/cgi/zarvel.h"
#include "frontends/cgi_request.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::cgi_request {

// The CGI request one input stands for.
struct CgiInput {
    bool post = false;
    long contentLength = 0;
    bool hasQuery = false, hasType = false, hasCookie = false;
    std::string query, type, cookie, body;
};

inline CgiInput decode(const uint8_t* data, size_t size) {
    CgiInput in;
    if (size == 0)
        return in;
    unsigned mode = data[0];
    in.post = (mode & 1) != 0;
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string* fields[] = {&in.query, &in.type, &in.cookie};
    bool* present[] = {&in.hasQuery, &in.hasType, &in.hasCookie};
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (pos > rest.size())
            break;
        size_t nul = rest.find('\0', pos);
        *present[i] = true;
        if (nul == std::string::npos) {
            *fields[i] = rest.substr(pos);
            pos = rest.size() + 1;
            break;
        }
        *fields[i] = rest.substr(pos, nul - pos);
        pos = nul + 1;
    }
    if (pos <= rest.size())
        in.body = rest.substr(pos);
    long shift = static_cast<long>(mode >> 2);
    in.contentLength = static_cast<long>(in.body.size()) + ((mode & 2) ? -shift : shift);
    return in;
}

inline void setOrUnset(const char* name, bool present, const std::string& value) {
    if (present)
        setenv(name, value.c_str(), 1);
    else
        unsetenv(name);
}

// Standard input reads `bytes` while the object lives (an in-memory file, so
// a body of any size needs no writer), then is put back.
class StdinBody {
public:
    explicit StdinBody(const std::string& bytes) {
        saved_ = dup(STDIN_FILENO);
        int fd = memfd_create("cgi-body", MFD_CLOEXEC);
        if (saved_ < 0 || fd < 0)
            std::abort();
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                std::abort();
            done += static_cast<size_t>(n);
        }
        if (lseek(fd, 0, SEEK_SET) != 0 || dup2(fd, STDIN_FILENO) < 0)
            std::abort();
        close(fd);
    }
    StdinBody(const StdinBody&) = delete;
    StdinBody& operator=(const StdinBody&) = delete;
    ~StdinBody() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }

private:
    int saved_ = -1;
};

// What the intake promises whatever it read: names cut to the parsers'
// limits, and every recorded temporary file there to be sent.
inline void checkParsed(const zfe::cgiClass& cgi) {
    for (const zfe::KeyValue& cookie : cgi.cookieList) {
        if (cookie.name.length() > zfe::kMaxCookieBytes ||
            cookie.value.length() > zfe::kMaxCookieBytes)
            std::abort();
    }
    for (const zfe::FileTuple& file : cgi.fileList) {
        if (file.fieldName.length() > zfe::kMaxNameBytes ||
            file.fileName.length() > zfe::kMaxNameBytes)
            std::abort();
        if (access(file.tempPath, F_OK) != 0)
            std::abort();
    }
    if (!cgi.rawBodyFile.empty() && access(cgi.rawBodyFile.c_str(), F_OK) != 0)
        std::abort();
}

// The request through the intake into `cgi`; its result (1, 0 for the
// error page, or kCgiBodyTooLarge). The caller removes the temporary files.
inline int readRequest(const CgiInput& in, zfe::cgiClass* cgi) {
    setenv("REQUEST_METHOD", in.post ? "POST" : "GET", 1);
    setenv("CONTENT_LENGTH", std::to_string(in.contentLength).c_str(), 1);
    setOrUnset("QUERY_STRING", in.hasQuery, in.query);
    setOrUnset("CONTENT_TYPE", in.hasType, in.type);
    setOrUnset("HTTP_COOKIE", in.hasCookie, in.cookie);
    StdinBody body(in.body);
    return zfe::readCgiRequest(cgi);
}

inline int testOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    zfe::cgiClass cgi;
    int result = readRequest(decode(data, size), &cgi);
    if (result == 1)
        checkParsed(cgi);
    else if (result != 0)
        std::abort();
    cgi.removeTempFiles();
    return 0;
}

}  // namespace zarvfuzz::cgi_request

// fcgi-load: requests pages from a FastCGI server (php-fpm) over its unix
// socket as a web server does (one connection per request: a responder's
// begin record, the CGI parameters of a GET, an empty standard input) and
// reads each reply up to its end-request record. It prints the figures of
// load_run.h, so that php-fpm is driven and measured as zarvsvr is by
// zarv-load.
//
//   fcgi-load --socket PATH --root DIR --page /p.php [--expect FILE] [--page ...]
//             [--concurrency N] [--requests N] [--warmup N]
//   fcgi-load --socket PATH --root DIR --body --page /p.php
//   fcgi-load --exec PROGRAM --root DIR ... (the same, but each request runs
//             "PROGRAM DIR/p.php" as a process of its own: the command-line
//             interpreter's road, for information)
//
// A request fails when the reply is cut short, the end-request record does
// not report a completed request, the CGI status is not 200 (php-fpm answers
// a missing script with "Status: 404"), or, with --expect, the body differs
// from the file's after trailing white space is trimmed. With --exec a
// request fails when the process does not exit with 0.

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/load_run.h"

extern char** environ;

namespace {

enum RecordType : uint8_t {
    kBeginRequest = 1,
    kEndRequest = 3,
    kParams = 4,
    kStdin = 5,
    kStdout = 6,
    kStderr = 7,
};
constexpr uint16_t kResponderRole = 1;
constexpr uint16_t kRequestId = 1;
// A reply larger than this is not one of the bench pages: stop reading.
constexpr size_t kReplyCap = 16 * 1024 * 1024;

using Page = zarvbench::LoadPage;

struct Reply {
    std::string stdoutText;
    std::string stderrText;
    bool ended = false;
    uint32_t appStatus = 0;
    uint8_t protocolStatus = 0;
};

void usage() {
    std::fprintf(stderr,
                 "usage: fcgi-load --socket PATH --root DIR --page /p.php [--expect FILE] ...\n"
                 "                 [--concurrency N] [--requests N] [--warmup N]\n"
                 "       fcgi-load --socket PATH --root DIR --body --page /p.php\n"
                 "       fcgi-load --exec PROGRAM --root DIR ... (instead of --socket)\n");
}

void appendRecord(std::string* out, uint8_t type, const std::string& content) {
    // Content longer than a record holds is split over several records.
    size_t offset = 0;
    do {
        size_t length = std::min<size_t>(content.size() - offset, 65535);
        uint8_t padding = static_cast<uint8_t>((8 - length % 8) % 8);
        const uint8_t header[8] = {1,
                                   type,
                                   static_cast<uint8_t>(kRequestId >> 8),
                                   static_cast<uint8_t>(kRequestId & 0xff),
                                   static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(length & 0xff),
                                   padding,
                                   0};
        out->append(reinterpret_cast<const char*>(header), sizeof header);
        out->append(content, offset, length);
        out->append(padding, '\0');
        offset += length;
    } while (offset < content.size());
}

void appendLength(std::string* out, size_t length) {
    if (length < 128) {
        out->push_back(static_cast<char>(length));
        return;
    }
    out->push_back(static_cast<char>(((length >> 24) & 0x7f) | 0x80));
    out->push_back(static_cast<char>((length >> 16) & 0xff));
    out->push_back(static_cast<char>((length >> 8) & 0xff));
    out->push_back(static_cast<char>(length & 0xff));
}

std::string encodeParams(const std::vector<std::pair<std::string, std::string>>& params) {
    std::string out;
    for (const auto& param : params) {
        appendLength(&out, param.first.size());
        appendLength(&out, param.second.size());
        out += param.first;
        out += param.second;
    }
    return out;
}

// The whole request, built once per page: it is the same bytes every time.
std::string buildRequest(const std::string& root, const std::string& uri) {
    std::string path = uri.substr(0, uri.find('?'));
    auto params = zarvbench::webServerParams(uri);
    params.push_back({"REQUEST_URI", uri});
    params.push_back({"DOCUMENT_URI", path});
    params.push_back({"DOCUMENT_ROOT", root});
    params.push_back({"SCRIPT_FILENAME", root + path});
    params.push_back({"SERVER_ADDR", "127.0.0.1"});
    params.push_back({"REMOTE_PORT", "50000"});
    params.push_back({"CONTENT_TYPE", ""});
    params.push_back({"CONTENT_LENGTH", ""});

    std::string request;
    // Flags 0: the server closes the connection after the reply.
    const char begin[8] = {0, static_cast<char>(kResponderRole), 0, 0, 0, 0, 0, 0};
    appendRecord(&request, kBeginRequest, std::string(begin, sizeof begin));
    appendRecord(&request, kParams, encodeParams(params));
    appendRecord(&request, kParams, "");
    appendRecord(&request, kStdin, "");
    return request;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool readExact(int fd, char* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::recv(fd, buffer + done, length - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int connectSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        close(fd);
        return -1;
    }
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // A silent server fails the request instead of hanging the run.
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads records until the end-request record of our request; false when the
// connection ends first or a record is malformed.
bool readReply(int fd, Reply* reply, std::string* why) {
    for (;;) {
        unsigned char header[8];
        if (!readExact(fd, reinterpret_cast<char*>(header), sizeof header)) {
            *why = "the connection ended before the end-request record";
            return false;
        }
        if (header[0] != 1) {
            *why = "a record of version " + std::to_string(header[0]);
            return false;
        }
        size_t length = (static_cast<size_t>(header[4]) << 8) | header[5];
        std::string content(length + header[6], '\0');
        if (!readExact(fd, &content[0], content.size())) {
            *why = "a record cut short";
            return false;
        }
        content.resize(length);
        uint16_t id = static_cast<uint16_t>((header[2] << 8) | header[3]);
        if (id != kRequestId)
            continue;
        switch (header[1]) {
            case kStdout:
                reply->stdoutText += content;
                break;
            case kStderr:
                reply->stderrText += content;
                break;
            case kEndRequest:
                if (content.size() < 8) {
                    *why = "a short end-request record";
                    return false;
                }
                reply->appStatus =
                    (static_cast<uint32_t>(static_cast<unsigned char>(content[0])) << 24) |
                    (static_cast<uint32_t>(static_cast<unsigned char>(content[1])) << 16) |
                    (static_cast<uint32_t>(static_cast<unsigned char>(content[2])) << 8) |
                    static_cast<unsigned char>(content[3]);
                reply->protocolStatus = static_cast<uint8_t>(content[4]);
                reply->ended = true;
                return true;
            default:
                break;
        }
        if (reply->stdoutText.size() + reply->stderrText.size() > kReplyCap) {
            *why = "a reply larger than any bench page";
            return false;
        }
    }
}

// Splits the CGI reply into its status and body; the status is 200 when the
// reply names none.
void splitCgiReply(const std::string& text, int* status, std::string* body) {
    size_t end = text.find("\r\n\r\n");
    size_t skip = 4;
    if (end == std::string::npos) {
        end = text.find("\n\n");
        skip = 2;
    }
    std::string headers = end == std::string::npos ? "" : text.substr(0, end);
    *body = end == std::string::npos ? text : text.substr(end + skip);
    *status = 200;
    std::istringstream lines(headers);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > 7 && strncasecmp(line.c_str(), "Status:", 7) == 0)
            *status = std::atoi(line.c_str() + 7);
    }
}

bool oneRequest(const std::string& socketPath, const std::string& bytes, const Page& page,
                std::string* body, std::string* why) {
    int fd = connectSocket(socketPath);
    if (fd < 0) {
        *why = "cannot connect to " + socketPath;
        return false;
    }
    Reply reply;
    bool ok = writeAll(fd, bytes) && readReply(fd, &reply, why);
    close(fd);
    if (!ok) {
        if (why->empty())
            *why = "the request could not be sent";
        return false;
    }
    int status = 0;
    splitCgiReply(reply.stdoutText, &status, body);
    if (reply.protocolStatus != 0 || reply.appStatus != 0) {
        *why = page.path + ": the request did not complete (protocol status " +
               std::to_string(reply.protocolStatus) + ", application status " +
               std::to_string(reply.appStatus) + ")";
        return false;
    }
    if (status != 200) {
        *why = page.path + ": status " + std::to_string(status) + " " + body->substr(0, 100) +
               (reply.stderrText.empty() ? "" : " (" + reply.stderrText.substr(0, 100) + ")");
        return false;
    }
    return zarvbench::checkBody(page, *body, why);
}

// One run of the program on the page's file, its standard output read whole.
bool oneExec(const std::string& program, const std::string& root, const Page& page,
             std::string* body, std::string* why) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        *why = "no pipe";
        return false;
    }
    std::string file = root + page.path;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()),
                          nullptr};
    pid_t child = 0;
    int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        *why = "cannot run " + program;
        return false;
    }
    body->clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || body->size() > kReplyCap)
            break;
        body->append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = page.path + ": " + program + " did not exit with 0";
        return false;
    }
    return zarvbench::checkBody(page, *body, why);
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath;
    std::string program;
    std::string root;
    std::vector<Page> pages;
    zarvbench::LoadOptions options;
    bool bodyOnly = false;
    for (int i = 1; i < argc; ++i) {
        const int common =
            zarvbench::takeLoadOption(argc, argv, &i, true, &pages, &options, &bodyOnly);
        if (common < 0)
            return 2;
        if (common > 0)
            continue;
        std::string arg = argv[i];
        if (arg == "--socket") {
            if (!zarvbench::takeValue(argc, argv, &i, &socketPath))
                return 2;
        } else if (arg == "--exec") {
            if (!zarvbench::takeValue(argc, argv, &i, &program))
                return 2;
        } else if (arg == "--root") {
            if (!zarvbench::takeValue(argc, argv, &i, &root))
                return 2;
        } else {
            usage();
            return 2;
        }
    }
    if (socketPath.empty() == program.empty() || root.empty() || pages.empty()) {
        usage();
        return 2;
    }
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();

    std::vector<std::string> requests;
    for (const Page& page : pages)
        requests.push_back(buildRequest(root, page.path));

    auto request = [&](size_t which, std::string* body, std::string* why) {
        if (!program.empty())
            return oneExec(program, root, pages[which], body, why);
        return oneRequest(socketPath, requests[which], pages[which], body, why);
    };
    if (bodyOnly) {
        std::string body;
        std::string why;
        if (!request(0, &body, &why)) {
            std::fprintf(stderr, "fcgi-load: %s\n", why.c_str());
            return 1;
        }
        std::fwrite(body.data(), 1, body.size(), stdout);
        return 0;
    }

    zarvbench::LoadResult result = zarvbench::runLoad(options, [&](long index, std::string* why) {
        size_t which = static_cast<size_t>(index) % pages.size();
        std::string body;
        return request(which, &body, why);
    });
    zarvbench::printResult(stdout, result);
    return 0;
}

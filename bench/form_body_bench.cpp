// form_body_bench: the CGI front end zarvel taking a url-encoded POST of one
// million fields (about 9.9 MB), as a web server runs it: its wall time and
// its peak memory (the child's maximum resident set), and the peak as a
// multiple of the body. The request goes to a sink on a loopback TCP port of
// this program, which reads the whole packet sequence, counts the form
// fields and answers a one-line page, so the figures are zarvel's own.
//
//   form_body_bench [fields]      (default 1000000)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/test_paths.h"

namespace {

// The sink's side of the connection, read in large blocks: a read per
// packet would make the sink, not zarvel, what is measured.
class PacketReader {
public:
    explicit PacketReader(int fd) : fd_(fd) {}
    bool next(std::string* payload) {
        unsigned char header[4];
        if (!take(header, 4))
            return false;
        uint32_t n =
            header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
        payload->resize(n);
        return n == 0 || take(&(*payload)[0], n);
    }

private:
    bool take(void* out, size_t n) {
        char* p = static_cast<char*>(out);
        while (n > 0) {
            if (pos_ == end_) {
                ssize_t k = read(fd_, buffer_, sizeof buffer_);
                if (k <= 0)
                    return false;
                pos_ = 0;
                end_ = static_cast<size_t>(k);
            }
            size_t piece = std::min(n, end_ - pos_);
            std::memcpy(p, buffer_ + pos_, piece);
            pos_ += piece;
            p += piece;
            n -= piece;
        }
        return true;
    }
    int fd_;
    char buffer_[65536];
    size_t pos_ = 0;
    size_t end_ = 0;
};

bool writePacket(int fd, const std::string& payload) {
    uint32_t n = static_cast<uint32_t>(payload.size());
    std::string frame = {static_cast<char>(n & 0xff), static_cast<char>(n >> 8 & 0xff),
                         static_cast<char>(n >> 16 & 0xff), static_cast<char>(n >> 24 & 0xff)};
    frame += payload;
    return write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

// Reads one request and answers it; the number of form fields it carried,
// or -1 when the request was cut short.
long serveOne(int fd) {
    PacketReader in(fd);
    std::string p;
    if (!in.next(&p) || !in.next(&p) || !writePacket(fd, "1"))
        return -1;
    do {
        if (!in.next(&p))
            return -1;
    } while (p != "__EndCGI");
    long formFields = 0;
    for (int list = 0; list < 3; ++list) {
        if (!in.next(&p))
            return -1;
        long count = std::strtol(p.c_str(), nullptr, 10);
        for (long i = 0; i < 2 * count; ++i)
            if (!in.next(&p))
                return -1;
        if (list == 1)
            formFields = count;
    }
    if (!in.next(&p) || !in.next(&p))  // no uploads, no raw body
        return -1;
    writePacket(fd, "__Body");
    writePacket(fd, "0Content-Type: text/plain\r\n\r\nok");
    writePacket(fd, "__EndReply");
    return formFields;
}

std::string makeBody(long fields) {
    std::string body;
    body.reserve(static_cast<size_t>(fields) * 10);
    char piece[32];
    for (long i = 0; i < fields; ++i) {
        std::snprintf(piece, sizeof piece, "%sk%06ld=%ld", i ? "&" : "", i % 1000000, i % 10);
        body += piece;
    }
    return body;
}

}  // namespace

int main(int argc, char** argv) {
    long fields = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    std::string body = makeBody(fields);

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 2;
    }
    long received = -1;
    std::thread sink([&] {
        int fd = accept(listener, nullptr, nullptr);
        if (fd >= 0) {
            received = serveOne(fd);
            close(fd);
        }
    });

    char folder[] = "/tmp/form-body-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 2;
    std::string dir = folder;
    {
        FILE* conf = std::fopen((dir + "/zarvel.conf").c_str(), "w");
        FILE* input = std::fopen((dir + "/body").c_str(), "wb");
        if (conf == nullptr || input == nullptr)
            return 2;
        std::fprintf(conf, "zarvserverip=127.0.0.1\nzarvserverport=%d\n", ntohs(address.sin_port));
        std::fwrite(body.data(), 1, body.size(), input);
        std::fclose(conf);
        std::fclose(input);
    }
    std::string program = zarvtest::binDir() + "/zarvel";
    std::string contentLength = "CONTENT_LENGTH=" + std::to_string(body.size());

    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder) != 0)
            _exit(127);
        int in = open("body", O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(out, 1);
        char* const args[] = {const_cast<char*>("zarvel"), nullptr};
        char* const env[] = {const_cast<char*>("REQUEST_METHOD=POST"),
                             const_cast<char*>("CONTENT_TYPE=application/x-www-form-urlencoded"),
                             const_cast<char*>(contentLength.c_str()), nullptr};
        execve(program.c_str(), args, env);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    shutdown(listener, SHUT_RDWR);
    close(listener);
    sink.join();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);

    double peakMb = usage.ru_maxrss / 1024.0;
    double bodyMb = body.size() / (1024.0 * 1024.0);
    std::printf("zarvel, url-encoded POST: %ld fields, %.1f MB body\n", fields, bodyMb);
    std::printf("  exit status %d, form fields the server received: %ld\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1, received);
    std::printf("  wall time %.2f s, peak memory %.1f MB (%.1fx the body)\n", seconds, peakMb,
                peakMb / bodyMb);
    return received == fields ? 0 : 1;
}

// Helpers shared by the fuzz targets. Every target is a header with one
// function, testOneInput, so that the same code runs under libFuzzer in the
// clang fuzz build and as a plain replay of its corpus in every build.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace zarvfuzz {

// A folder of the process's own for the files a target writes (temporary
// files, listings, configuration files); removed when the process ends.
inline const std::string& scratchDir() {
    struct Folder {
        std::string path;
        Folder() {
            char pattern[] = "/tmp/zarv-fuzz-XXXXXX";
            if (mkdtemp(pattern) == nullptr)
                std::abort();
            path = pattern;
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static Folder folder;
    return folder.path;
}

// Empties the scratch folder, so that what one input left behind (an upload,
// a listing) neither fills the disk nor changes the next input's run.
inline void clearScratch() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(scratchDir(), ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

// Writes `bytes` to a file in the scratch folder and returns its path.
inline std::string writeScratchFile(const char* name, const uint8_t* data, size_t size) {
    std::string path = scratchDir() + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wbe");
    if (file == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
    return path;
}

// The input as a NUL-terminated buffer the reader may write into.
inline std::vector<char> textOf(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    return text;
}

// Splits the input at its first NUL byte (or newline when there is none):
// two texts from one input, for readers that take a pair.
inline void splitPair(const uint8_t* data, size_t size, std::string& first, std::string& second) {
    const char* bytes = reinterpret_cast<const char*>(data);
    std::string all(bytes, size);
    size_t cut = all.find('\0');
    if (cut == std::string::npos)
        cut = all.find('\n');
    if (cut == std::string::npos) {
        first = all;
        second.clear();
        return;
    }
    first = all.substr(0, cut);
    second = all.substr(cut + 1);
    // The texts reach C-string readers: a NUL inside would only cut them.
    size_t nul = second.find('\0');
    if (nul != std::string::npos)
        second.resize(nul);
}

// A socket pair whose one end receives the input from a writer thread that
// then closes its end, so the reader on readEnd() sees the bytes and then
// the peer going away, as from a front end that sends and hangs up. The
// writer never blocks the reader: when the reader stops early, the
// destructor shuts the read end and the writer's next send fails.
class SocketFeed {
public:
    SocketFeed(const uint8_t* data, size_t size) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0)
            std::abort();
        writer_ = std::thread([this, data, size] {
            size_t sent = 0;
            while (sent < size) {
                ssize_t n = send(fds_[1], data + sent, size - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            shutdown(fds_[1], SHUT_WR);
        });
    }
    SocketFeed(const SocketFeed&) = delete;
    SocketFeed& operator=(const SocketFeed&) = delete;
    ~SocketFeed() {
        shutdown(fds_[0], SHUT_RDWR);
        writer_.join();
        close(fds_[0]);
        close(fds_[1]);
    }

    int readEnd() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
    std::thread writer_;
};

}  // namespace zarvfuzz

// Fuzz target: the socket tags' receives, which take whatever the peer a
// page connected to sends. The input's first byte picks the receive (bits
// 0-1: 0 until the peer pauses, as kelsocketrcvtext and kelsocketreceive
// without NumOfChars; 1 at most a count of bytes, sixteen times the second
// byte; 2 and 3 the same into a file); the rest is the peer's byte stream on
// a socket pair. What comes back must be terminated, no longer than what
// was sent or asked for, and a file must hold exactly what was received; a
// text is also joined at its zero bytes, as NullTo asks.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/vxstring.h"
#include "server/core/base/log.h"
#include "server/core/net_routines.h"
#include "server/executors/file_exec.h"
#include "server/executors/socket_exec.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::socket_tags {

inline void check(bool condition) {
    if (!condition)
        std::abort();
}

// The text and its zero bytes joined by a separator, as NullTo does.
inline void checkJoined(const char* data, int length) {
    const char separator[] = "<nul>";
    vxstring joined;
    joinNulSeparated(nullptr, data, length, separator, joined);
    size_t nuls = 0;
    for (int i = 0; i < length; ++i)
        nuls += data[i] == '\0';
    check(static_cast<size_t>(joined.length()) ==
          static_cast<size_t>(length) + nuls * (sizeof separator - 2));
}

inline void receiveText(int socket, int mode, int count, size_t sent) {
    char* data = nullptr;
    int length = 0;
    int timedOut = 0;
    bool ok;
    if (mode == 0) {
        ok = sockRecvAllText(&socket, &data, 2, &length, &timedOut);
    } else {
        data = static_cast<char*>(std::malloc(static_cast<size_t>(count) + 1));
        check(data != nullptr);
        ok = sockRecvExactText(&socket, data, count, 2, &length, &timedOut);
        check(length <= count);
    }
    if (ok) {
        check(data != nullptr && length >= 0 && static_cast<size_t>(length) <= sent);
        check(data[length] == '\0');
        checkJoined(data, length);
    }
    std::free(data);
}

inline void receiveFile(int socket, int mode, int count, size_t sent) {
    const std::string path = scratchDir() + "/received";
    FILE* stream = std::fopen(path.c_str(), "wb");
    check(stream != nullptr);
    int received = 0;
    int timedOut = 0;
    int ok =
        receiveToFile(nullptr, socket, stream, mode == 2 ? -1 : count, 2, &received, &timedOut);
    std::fclose(stream);
    struct stat info {};
    check(stat(path.c_str(), &info) == 0);
    if (ok) {
        check(received >= 0 && static_cast<size_t>(received) <= sent);
        check(info.st_size == received);
        if (mode == 3)
            check(received <= count);
    }
}

inline int testOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    setLogFilePath("/dev/null");
    int mode = data[0] & 3;
    int count = data[1] * 16;
    SocketFeed feed(data + 2, size - 2);
    if (mode < 2)
        receiveText(feed.readEnd(), mode, count, size - 2);
    else
        receiveFile(feed.readEnd(), mode, count, size - 2);
    return 0;
}

}  // namespace zarvfuzz::socket_tags

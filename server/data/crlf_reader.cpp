/*
 * Reads a peer's reply from a socket: each piece is received only after a poll-based wait and is
 * appended to the caller's string. The read ends once the text's last carriage return is followed
 * by a line feed. waitReadable turns a non-positive wait into the configured socket time-out,
 * falling back to one second.
 */
#include "server/data/crlf_reader.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "server/core/settings/socket_settings.h"
#include "server/core/socket_wait.h"

bool waitReadable(int socket, int seconds) {
    if (socket < 0)
        return false;
    if (seconds <= 0)
        seconds = socketSettings.SocketTimeout;
    if (seconds <= 0)
        seconds = 1;
    return waitFor(socket, POLLIN, seconds) > 0;
}

int recvUntilCrLf(int socket, std::string& out, int seconds) {
    // searched persists across pieces, so each byte is scanned once; text already in `out` on
    // entry is searched too.
    std::size_t searched = 0;  // where the search for the last carriage return resumes
    std::size_t lastCr = std::string::npos;
    for (;;) {
        // Checked before each receive, so `out` can exceed the limit by up to one piece.
        if (out.size() > kMaxLineBytes)
            return 0;
        if (!waitReadable(socket, seconds))
            return 0;
        char piece[1024];
        ssize_t received = recv(socket, piece, sizeof piece, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return 0;  // an error, or the peer closed
        // NUL bytes are dropped before the search, so "\r\0\n" still counts as an ending.
        for (ssize_t i = 0; i < received; ++i)
            if (piece[i] != '\0')
                out += piece[i];
        for (; searched < out.size(); ++searched)
            if (out[searched] == '\r')
                lastCr = searched;
        // Only the latest CR matters: "OK\r\nmore" ends because its last CR is followed by LF,
        // while "A\r\nB\r" waits for more.
        if (lastCr != std::string::npos && lastCr + 1 < out.size() && out[lastCr + 1] == '\n')
            return 1;
    }
}

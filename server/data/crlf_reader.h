// The reader of CR LF terminated replies: the mail-box clients read their
// servers' answers with it.
#pragma once

#include <cstddef>
#include <string>

// Longest text a reader gathers while no line has ended: a peer that never
// ends its line fails the read instead of filling the memory.
constexpr std::size_t kMaxLineBytes = 1 << 20;

// Receives pieces of up to 1024 bytes from the socket and appends them to
// `out` (NUL bytes left out) until the last carriage return of the text is
// followed by a line feed. Each wait for a piece lasts at most `seconds`
// (0: [Admin] SocketTimeout). 1 when the text so ends; 0 on a time-out, a
// receive error, the peer's close, or once the text holds more than
// kMaxLineBytes without so ending. What arrived stays in `out` in every
// case.
int recvUntilCrLf(int socket, std::string& out, int seconds);

// Waits until the socket is readable (or closed by the peer), at most
// `seconds` (0: [Admin] SocketTimeout).
bool waitReadable(int socket, int seconds);

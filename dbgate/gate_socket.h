// The stream calls the gateway protocol's packet layer needs, one small set
// per platform: gate_socket_posix.cpp for Linux, the Windows service's own
// over WinSock. A socket is carried as an integer wide enough for either.
#pragma once

#include <cstddef>
#include <cstdint>

using GateSocket = std::intptr_t;
constexpr GateSocket kNoGateSocket = -1;

// Waits, without a time-out, until the stream is readable and reads at most
// `length` bytes: the count read, 0 at the end of the stream, < 0 on failure.
long gateSocketRecv(GateSocket socket, void* buffer, size_t length);

// Writes some of the bytes: the count written, 0 or < 0 when the stream
// failed. A peer that has gone is a failure, never a signal.
long gateSocketSend(GateSocket socket, const void* bytes, size_t length);

void gateSocketClose(GateSocket socket);

// The gateway protocol's stream calls over WinSock.
#include <winsock2.h>

#include "dbgate/gate_socket.h"

long gateSocketRecv(GateSocket socket, void* buffer, size_t length) {
    SOCKET s = static_cast<SOCKET>(socket);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    // With no timeout, select waits until the socket is readable or closed; WinSock ignores its
    // first argument.
    if (select(0, &readable, nullptr, nullptr, nullptr) == SOCKET_ERROR)
        return -1;
    // Lengths over 1 GiB are cut so the count fits recv's int. For example, a 3 GiB request asks
    // for 1 GiB, and the returned count says how much arrived.
    int chunk = length > 0x40000000 ? 0x40000000 : static_cast<int>(length);
    int n = recv(s, static_cast<char*>(buffer), chunk, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

long gateSocketSend(GateSocket socket, const void* bytes, size_t length) {
    int chunk = length > 0x40000000 ? 0x40000000 : static_cast<int>(length);
    int n = send(static_cast<SOCKET>(socket), static_cast<const char*>(bytes), chunk, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

void gateSocketClose(GateSocket socket) {
    if (socket != kNoGateSocket)
        closesocket(static_cast<SOCKET>(socket));
}

/*
 * Keeps one TCP link to a debugger and the breakpoints it has set. connect opens the socket that
 * sendBytes and readText then use to move one framed packet at a time through channel. A failed
 * write or read marks the channel failed, and from then on both give up at once. The breakpoint
 * commands read their operands with readText and edit the per-file line sets that isBreakpoint
 * consults. The destructor closes whatever socket connect left open.
 */
#include "server/core/debug_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/packet.h"

namespace {

// A line number as the debugger sends it: decimal, no digits reads as 0.
int lineNumberOf(const vxstring& text) {
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

std::string fileKey(const vxstring& text) {
    // Built from the stored length rather than up to a first zero byte.
    return std::string(static_cast<const char*>(text), static_cast<size_t>(text.length()));
}

}  // namespace

CDebugSession::CDebugSession(const char* host, int port)
    : port(port), host(host != nullptr ? host : "") {}

CDebugSession::~CDebugSession() {
    if (socket >= 0)
        close(socket);
}

int CDebugSession::connect() {
    socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return 0;
    int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Only the low 16 bits are used: port 70000 becomes 70000 & 0xffff = 4464.
    address.sin_port = htons(static_cast<uint16_t>(port & 0xffff));
    // inet_addr takes a dotted IPv4 address only, and its INADDR_NONE result is refused before any
    // connect is tried.
    address.sin_addr.s_addr = inet_addr(host);
    bool ok = address.sin_addr.s_addr != INADDR_NONE &&
              ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // The socket is closed and reset to -1, so later sends return 0 and the destructor does not
    // close it again.
    if (!ok) {
        close(socket);
        socket = -1;
        return 0;
    }
    return 1;
}

int CDebugSession::sendText(const char* text) {
    return sendBytes(text != nullptr ? text : "", text != nullptr ? std::strlen(text) : 0);
}

int CDebugSession::sendBytes(const char* data, size_t length) {
    if (socket < 0)
        return 0;
    // A channel state above 1 means an earlier send or read failed, so nothing more is written.
    if (channel.state > 1)
        return -1;
    if (packetWrite(socket, data, length) != PACKET_OK) {
        channel.state = commClass::kFailed;
        return -1;
    }
    return 1;
}

int CDebugSession::readText(vxstring& out) {
    out.clear();
    // After a failure the stream may stand inside a packet: nothing more
    // of it is read.
    if (socket < 0 || channel.state > 1)
        return 0;
    char* packet = nullptr;
    int length = channel.ReadPkt(socket, &packet, largePacketCap());
    if (length < 0) {
        // An oversized packet stays unread in the socket as well.
        channel.state = commClass::kFailed;
        return 0;
    }
    out.append(packet, length);
    std::free(packet);
    // An empty packet reads as 0, like a failure, but leaves the channel usable.
    return length > 0 ? 1 : 0;
}

int CDebugSession::isBreakpoint(const char* file, int line) const {
    if (stepMode == 1)
        return 1;
    auto found = breakpoints.find(file != nullptr ? file : "");
    return found != breakpoints.end() && found->second.count(line) != 0 ? 1 : 0;
}

void CDebugSession::addBreakpoint() {
    vxstring line, file;
    if (!readText(line) || !readText(file))
        return;
    // The line is echoed before it is stored, so a failed echo adds no breakpoint.
    if (sendBytes(line, static_cast<size_t>(line.length())) != 1)
        return;
    breakpoints[fileKey(file)].insert(lineNumberOf(line));
}

void CDebugSession::removeBreakpoint() {
    vxstring line, file;
    if (!readText(line) || !readText(file))
        return;
    auto found = breakpoints.find(fileKey(file));
    if (found == breakpoints.end())
        return;
    found->second.erase(lineNumberOf(line));
    // A file's entry is dropped with its last line, so the map keeps no empty sets.
    if (found->second.empty())
        breakpoints.erase(found);
}

void CDebugSession::removeFileBreakpoints() {
    vxstring file;
    if (!readText(file))
        return;
    breakpoints.erase(fileKey(file));
}

void CDebugSession::sendEndTrace(const char* text) {
    if (sendText("ENDTRACE") == 1)
        sendText(text);
}

// The remote debugger link of one traced request.
//
// kelTrace connects the request to a debugger (a program outside the system)
// over TCP at a dotted IPv4 address, default port 5558. Every message either
// way is one packet of text (decimal numbers as text). The server announces
// the script ("SOURCE", path, modification time; the whole file when the
// debugger answers non-zero), reports stops ("BREAKLINENO0" at the tag,
// "BREAKLINENO" at a line marker, with path and line), says "CONTINUE" when
// it waits for commands, and "ENDTRACE" with the path as each script
// context ends. The session belongs to the request's root context, is used
// only by the thread that runs it and has no time-out on the debugger's
// answers. Once a send or read has failed (an empty packet does not count)
// every later send fails at once and the page runs to its end untraced.
#pragma once

#include <map>
#include <set>
#include <string>

#include "common/vxstring.h"
#include "server/core/comm_class.h"

constexpr int kDefaultDebuggerPort = 5558;

class CDebugSession {
public:
    CDebugSession(const char* host, int port);
    ~CDebugSession();  // closes the connection
    CDebugSession(const CDebugSession&) = delete;
    CDebugSession& operator=(const CDebugSession&) = delete;

    // Connects to host:port (no name lookup: a host that is not a dotted
    // IPv4 address, or 255.255.255.255, fails). 1 connected, 0 not.
    int connect();
    // One packet: 1 sent, 0 without a connection, -1 when the write failed
    // (the channel is failed for good then).
    int sendText(const char* text);
    int sendBytes(const char* data, size_t length);
    // One packet, at most [Admin] MaxPacketSize bytes: 1 read, 0 without a
    // connection, on a failed read or for an empty packet.
    int readText(vxstring& out);

    void setStepMode() { stepMode = 1; }
    void clearStepMode() { stepMode = 0; }
    // Whether a marker at the file's line stops: always in step mode, else
    // when the line is a breakpoint of that file.
    int isBreakpoint(const char* file, int line) const;

    // The commands' operands, read from the debugger: "SETBREAKPOINT" reads
    // a line and a file and echoes the line text; "DESETBREAKPOINT" reads a
    // line and a file; "DESETALLBREAKPOINTS" reads a file. A failed read
    // changes nothing.
    void addBreakpoint();
    void removeBreakpoint();
    void removeFileBreakpoints();

    // "ENDTRACE", then the text (only when the first send succeeded).
    void sendEndTrace(const char* text);

    int port;
    vxstring host;
    int socket = -1;
    commClass channel;
    // Breakpoint lines per script path (byte order, case-sensitive).
    std::map<std::string, std::set<int>> breakpoints;
    int stepMode = 0;
};

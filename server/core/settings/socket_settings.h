#pragma once
// The time-out of socket waits, read by the listener's peers and by every
// network client (HTTP, FTP, sockets, mail). A part of serverConfig
// (server_config.h says how it is loaded and when a lock is needed).

struct SocketSettings {
    // [Admin]
    int SocketTimeout = 20;
};

extern SocketSettings& socketSettings;

// Which peers a server serves remote calls to: [Admin] RemoteCallPeers, a
// comma-separated list of IPv4 or IPv6 addresses and prefixes
// ("10.0.0.0/8", "fd00::/8"), or "*" for every peer. An absent or empty
// list means loopback only (127.0.0.0/8 and ::1).
#pragma once

#include <string>

// True when the list admits the address (a text such as REMOTE_ADDR gives).
// An entry that is neither an address nor a prefix admits nothing; an
// IPv4 address written as an IPv4-mapped IPv6 address is read as IPv4.
bool remoteCallPeerAllowed(const std::string& peerList, const char* address);

// True when the list admits every peer ("*" among its entries).
bool remoteCallPeersOpen(const std::string& peerList);

#pragma once
// What the listener, the pool and the front-end protocol read: the ports,
// the front ends' password, the pool size, the packet, body and field
// limits and the peers served remote calls. A part of serverConfig
// (server_config.h says how it is loaded and when a lock is needed).

#include <string>

#include "common/request_limits.h"

// The bytes that one packet may announce once a front end has given the
// password, unless [Admin] MaxPacketSize says otherwise.
constexpr int kDefaultMaxPacketSize = 268435456;

// Seconds a front-end connection may send nothing while a request is due.
constexpr int kDefaultFrontEndIdleTimeout = 30;

struct FrontEndSettings {
    // [Main]
    int ZarvServerPort = 6018;  // not reset by a reload: keeps the last value read
    std::string ZarvServerPassword;
    int ZarvMailPort = 6028;  // not reset by a reload: keeps the last value read

    // [Admin]
    int ThreadPoolNumber = 6;
    int MaxPacketSize = kDefaultMaxPacketSize;  // bytes a request packet may announce
    // Seconds a front-end connection may stay silent while it owes a request
    // (before its first packet, between requests, within one); the listener
    // takes it at start-up.
    int FrontEndIdleTimeout = kDefaultFrontEndIdleTimeout;
    // Bytes of variables (CGI values, query-string variables, form fields,
    // cookies, uploads, raw body) one request may carry.
    int MaxRequestBody = static_cast<int>(kDefaultServerMaxRequestBody);
    // Fields (query-string variables, form fields, cookies, uploads) one
    // request may carry.
    int MaxRequestFields = kDefaultMaxRequestFields;
    // Peers served remote calls: addresses and prefixes, comma-separated, or
    // "*"; empty: loopback only.
    std::string RemoteCallPeers;
};

extern FrontEndSettings& frontEndSettings;

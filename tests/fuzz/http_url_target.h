// Fuzz target: the HTTP clients' URL reader. The input is the URL a page
// names (its text may come from a visitor): cleaned, its scheme examined and
// split by both clients. Whatever the bytes, the host and path carry no line
// break (they go into the request head), the client chosen for an https URL
// speaks TLS, and a URL whose scheme is not taken is refused before
// anything is connected.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "server/net/http_client.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::http_url {

inline bool holdsLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

inline void splitAndCheck(httpClient& client, const char* url) {
    int taken = client.setUrl(url);
    if (taken != (urlScheme(url) != UrlScheme::None ? 1 : 0))
        std::abort();
    if (holdsLineBreak(client.host()) || holdsLineBreak(client.path()) || client.path().empty())
        std::abort();
    if (taken == 0) {
        std::string request;
        if (client.sendRequest(request) != 0 || !request.empty() || client.errorText.empty())
            std::abort();
    }
}

inline int testOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text = textOf(data, size);
    const char* url = text.data();
    std::string cleaned = cleanUrl(url);
    if (cleanUrl(cleaned.c_str()) != cleaned || urlScheme(cleaned.c_str()) != urlScheme(url))
        std::abort();
    {
        httpClient plain;
        splitAndCheck(plain, url);
    }
    {
        httpsClient secure;
        splitAndCheck(secure, url);
    }
    httpClient* chosen = newHttpClientFor(url, 0);
    bool tls = dynamic_cast<httpsClient*>(chosen) != nullptr;
    destroyHttpClient(chosen);
    if (tls != isHttpsUrl(url))
        std::abort();
    return 0;
}

}  // namespace zarvfuzz::http_url

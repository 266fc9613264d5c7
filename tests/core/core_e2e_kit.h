#pragma once
// What the daemon's end-to-end tests share: starting a launcher or failing
// the test with the reason, and the address supervisor notices go to.

#include <gtest/gtest.h>

#include <string>

#include "server/core/net_routines.h"
#include "tests/support/server_launcher.h"

// clang-format off
#define START_OR_FAIL(launcher)                       \
    do {                                              \
        std::string why_;                             \
        ASSERT_TRUE((launcher).start(&why_)) << why_; \
    } while (0)
// clang-format on

// The server's own address, where supervisor notices go; empty when the host
// name has none.
inline std::string ownAddress() {
    char host[128] = "";
    char address[64] = "";
    return getLocalHostAddress(host, address) ? address : "";
}

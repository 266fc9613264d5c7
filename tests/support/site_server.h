#pragma once
// What the page tests share: one zarvsvr serving a fixture site for every
// case of a suite, a request for one script of it, and one exchange over
// the unix socket.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/test_waits.h"

namespace zarvtest {

// The header block the runtime sends before an HTML page.
inline constexpr char kHtmlPageStart[] = "0Content-Type: text/html\r\n\r\n";

// A request for one script, as a front end sends it.
inline FeRequest scriptRequest(const std::string& script) {
    FeRequest request = simpleRequest("10.1.2.3");
    request.url = {{"SCRIPT", script}};
    return request;
}

// One request on a connection of its own over the unix socket.
inline FeReply fetchOnce(const FeRequest& request) {
    FeClient client;
    EXPECT_TRUE(client.connectUnix());
    return client.exchange(request);
}

// "/" of the template paths mapped to a folder, scripts ending in ".kls".
inline void mapSiteRoot(ServerLauncher& server, const std::string& folder) {
    server.setConfig("Template", "TmpLogicalPath1", "/");
    server.setConfig("Template", "TmpPhysicalPath1", folder);
    server.setConfig("Template", "TmpExtension", "kls");
}

// A suite's fixture: Site::configure(ServerLauncher&) sets the server up; it
// starts once before the suite's first case and stops after its last.
template <typename Site>
class SiteServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new ServerLauncher;
        Site::configure(*server_);
        started_ = server_->start(&why_);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started_) << why_; }

    static FeReply fetch(const FeRequest& request) { return fetchOnce(request); }
    static FeReply fetch(const std::string& script) { return fetchOnce(scriptRequest(script)); }

    static inline ServerLauncher* server_ = nullptr;
    static inline bool started_ = false;
    static inline std::string why_;
};

}  // namespace zarvtest

// The whole loop of a remote call on one machine: a page of zarvsvr calls a
// subroutine of another script of the same server at 127.0.0.1 through
// lighttpd and zarvel, over HTTP and over lighttpd's TLS listener with
// certificates of a test CA.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/fe_client.h"
#include "tests/support/lighttpd_site.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_paths.h"

namespace remote_call_loop_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::FeRequest;
using zarvtest::kHtmlPageStart;

constexpr int kTlsPort = 8443;

class RemoteCallLoop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without lighttpd the suite starts nothing and leaves setupError_ empty, so SetUp skips
        // each test instead of failing it.
        if (!zarvtest::haveProgram("lighttpd"))
            return;
        // mkdtemp fills in the trailing XXXXXX of this writable array in place; the result is
        // copied to folder_ for the cleanup.
        char folder[] = "/tmp/zarv-rpc-loop-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            setupError_ = "no folder";
            return;
        }
        folder_ = folder;
        std::string why;
        // certs_ receives the CA file and the localhost certificate used below; each failing step
        // records why and stops, leaving the later pointers null.
        if (!zarvtest::makeTestCertificates(folder_, &certs_, &why)) {
            setupError_ = "certificates: " + why;
            return;
        }
        server_ = new zarvtest::ServerLauncher;
        zarvtest::mapSiteRoot(*server_, zarvtest::sourceDir() + "/tests/net/sites/rpc");
        server_->setConfig("Log", "LogLevel", "3");
        // The TLS library path is relative to the test binaries' folder, and the CA file is the
        // one the test certificates were made with.
        server_->setConfig("SSL", "ZarvSslDll", zarvtest::binDir() + "/../lib/zarvssl.so");
        server_->setConfig("SSL", "CAVerifyCertificateFile", certs_.caFile);
        if (!server_->start(&why)) {
            setupError_ = "zarvsvr: " + why;
            return;
        }
        site_ = new zarvtest::LighttpdSite;
        site_->setSiteDir(folder_);
        site_->addTlsListener(kTlsPort, certs_.localhost,
                              zarvtest::TestCertificates::keyOf(certs_.localhost));
        // This is the last step, so no return is needed; lighttpd's own error log is kept in the
        // message.
        if (!site_->start(&why))
            setupError_ = "lighttpd: " + why + "\n" + site_->errorLog();
    }
    // Deleting null pointers does nothing, so this also runs after a setup that stopped early; the
    // folder is removed only if mkdtemp gave one.
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
        delete server_;
        server_ = nullptr;
        if (!folder_.empty())
            std::system(("rm -rf '" + folder_ + "'").c_str());
    }
    void SetUp() override {
        if (!zarvtest::haveProgram("lighttpd"))
            GTEST_SKIP() << "lighttpd comes with scripts/install-deps.sh";
        // A failed suite setup becomes a failure of every test, with its reason.
        ASSERT_EQ("", setupError_);
        // Each test starts from the state reset.kls leaves, since the server is shared by the
        // whole suite.
        ASSERT_EQ(page("/reset.kls"), "reset");
    }

    // A page of the server (over the unix socket), without its header block.
    static std::string page(const std::string& script, const std::string& target = "") {
        FeRequest request = zarvtest::scriptRequest(script);
        if (!target.empty())
            request.url.push_back({"target", target});
        std::string text = zarvtest::fetchOnce(request).page();
        // The page start is dropped only when the text begins with it; sizeof of the array counts
        // its terminating NUL, hence the minus one.
        if (text.rfind(kHtmlPageStart, 0) == 0)
            text = text.substr(sizeof kHtmlPageStart - 1);
        return text;
    }
    static std::string pollState(const std::string& want) {
        std::string seen;
        // There are up to 500 looks 20 ms apart, about ten seconds; the last state seen is
        // returned so a failing comparison shows it.
        for (int attempt = 0; attempt < 500; ++attempt) {
            seen = page("/state.kls");
            if (seen == want)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return seen;
    }

    static inline zarvtest::ServerLauncher* server_ = nullptr;
    static inline zarvtest::LighttpdSite* site_ = nullptr;
    static inline zarvtest::TestCertificates certs_;
    static inline std::string folder_;
    static inline std::string setupError_;
};

TEST_F(RemoteCallLoop, ReferenceArgumentsComeBackOverHttpAndHttps) {
    const std::string targets[] = {
        "http://127.0.0.1:" + std::to_string(zarvtest::kDemoPort) + "/lib.kls",
        "https://127.0.0.1:" + std::to_string(kTlsPort) + "/lib.kls",
    };
    for (const std::string& target : targets) {
        // Otherwise the state left by the first target's call would still be there for the second.
        ASSERT_EQ(page("/reset.kls"), "reset");
        EXPECT_EQ(page("/caller.kls", target), "t=12") << target << "\n" << server_->log();
        EXPECT_EQ(page("/state.kls"), "ran|none|0") << target;
    }
}

TEST_F(RemoteCallLoop, ANewProcessAnswersAtOnceAndRunsOn) {
    const std::string target =
        "http://127.0.0.1:" + std::to_string(zarvtest::kDemoPort) + "/lib.kls";
    // The subroutine waits for the release: the reply came before it ran,
    // and nothing was assigned back.
    EXPECT_EQ(page("/later.kls", target), "t=given") << server_->log();
    EXPECT_EQ(page("/state.kls"), "none|none|0");
    EXPECT_EQ(page("/release.kls"), "released");
    // Polled, because the released subroutine goes on after this request has been answered.
    EXPECT_EQ(pollState("none|given|0"), "none|given|0");
}

}  // namespace

}  // namespace remote_call_loop_e2e_test

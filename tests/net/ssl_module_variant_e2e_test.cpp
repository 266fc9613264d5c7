// A module without the optional ZVSSL_setServerName still loads (with a
// warning) and fetches: no SNI is sent and no name is checked, the chain
// still is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "server/core/settings/ssl_settings.h"
#include "server/net/ssl_loader.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/test_certificates.h"

namespace ssl_module_variant_e2e_test {

namespace {

class SslVariantTest : public runtime_kit::SiteRuntimeTest {};

TEST_F(SslVariantTest, AModuleWithoutTheHostNameEntryStillFetches) {
    zarvtest::TestCertificates certs;
    std::string why;
    ASSERT_TRUE(zarvtest::makeTestCertificates(dir_, &certs, &why)) << why;
    setLogLevel(1);
    sslSettings.CAVerifyCertificateFile = certs.caFile;
    ASSERT_TRUE(loadSslModule((zarvtest::binDir() + "/../lib/zarvssl_no_server_name.so").c_str()));
    EXPECT_EQ(sslModule().setServerName, nullptr);
    EXPECT_NE(logText().find("ZVSSL_setServerName"), std::string::npos) << logText();

    std::string portFile = dir_ + "/peer.port";
    std::string recordFile = dir_ + "/peer.records";
    std::string script = zarvtest::sourceDir() + "/tests/support/tls_peer.py";
    // Another name's certificate: accepted, since no name is checked.
    std::string key = zarvtest::TestCertificates::keyOf(certs.otherName);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        // The system's Python, as the other peers, and by its full name: the
        // python3 on PATH may be a version manager's shim (a shell script
        // running a dozen programs), and a bare name sends Python to the first
        // python3 on PATH for its library, another installation's.
        execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), certs.otherName.c_str(),
              key.c_str(), portFile.c_str(), recordFile.c_str(), "1", "60", nullptr);
        _exit(127);
    }
    int port = 0;
    for (int i = 0; i < 1500 && port == 0; ++i) {
        std::string text = runtime_kit::readFile(portFile);
        if (!text.empty())
            port = std::stoi(text);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(port, 0);
    writeSiteFile("p.kls", "<kelhttp URL=\"https://localhost:" + std::to_string(port) +
                               "/\" Secure=1 Ret=r></kelhttp><kelprint>[#r#]</kelprint>");
    std::string out = request("/p.kls");
    EXPECT_NE(out.find("[1]"), std::string::npos) << out;
    std::string records;
    for (int i = 0; i < 750 && records.empty(); ++i) {
        records = runtime_kit::readFile(recordFile);
        if (records.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(records.find("\"sni\": \"-\""), std::string::npos) << records;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace

}  // namespace ssl_module_variant_e2e_test

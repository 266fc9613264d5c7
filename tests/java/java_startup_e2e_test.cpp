// A server whose Java VM did not start runs on and serves its pages; a page
// that asks for Java gets 12132 with the reason recorded at start-up. The
// failing VM libraries are fakes (no real VM starts here), so these tests
// also run in the sanitizer build.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_paths.h"

namespace java_startup_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::FeRequest;
using zarvtest::ServerLauncher;

const std::string kSiteDir = zarvtest::sourceDir() + "/tests/java/sites/java";
const char kTraceLine[] = "Fail to load JavaVmDll library or initialize the VM machine";

std::string fakeJvm(const std::string& variant) {
    return zarvtest::binDir() + "/../lib/zarv_fakejvm_" + variant + ".so";
}

std::string page(const std::string& script) {
    return zarvtest::fetchOnce(zarvtest::scriptRequest(script)).page();
}

// The server's JAVA module lines.
std::string javaLog(const ServerLauncher& server) {
    std::string lines;
    std::string log = server.log();
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(start, end - start);
        if (contains(line, " JAVA ("))
            lines += line + "\n";
        start = end + 1;
    }
    return lines;
}

struct StartupCase {
    const char* name;
    std::string library;  // empty: no JavaVmDll
    std::string reason;   // the text after "Java VM is not available: "
};

TEST(JavaStartup, APageAskingForJavaWithoutAVmGets12132WithTheReason) {
    const std::string missing = "/nonexistent/zarv/libjvm.so";
    const StartupCase cases[] = {
        {"no JavaVmDll", "", "[Main] JavaVmDll is not set"},
        {"missing library", missing,
         missing + ": cannot open shared object file: No such file or directory"},
        {"no JNI_CreateJavaVM", fakeJvm("nocreate"),
         "JNI_CreateJavaVM not found in " + fakeJvm("nocreate")},
        {"create fails", fakeJvm("fails"), "JNI_CreateJavaVM returned -1"},
    };
    for (const StartupCase& c : cases) {
        SCOPED_TRACE(c.name);
        ServerLauncher server;
        zarvtest::mapSiteRoot(server, kSiteDir);
        if (!c.library.empty())
            server.setConfig("Main", "JavaVmDll", c.library);
        std::string why;
        ASSERT_TRUE(server.start(&why)) << why;

        EXPECT_TRUE(contains(page("/plain.kls"), "plain page"));
        std::string refused = page("/object.kls");
        EXPECT_TRUE(contains(refused, "Error Code = 12132")) << refused;
        EXPECT_TRUE(contains(refused, "Java VM is not available: " + c.reason)) << refused;
        EXPECT_FALSE(contains(refused, "NOT-REACHED")) << refused;
        // The server goes on serving after the refusal.
        EXPECT_TRUE(contains(page("/plain.kls"), "plain page"));

        std::string log = server.log();
        if (c.library.empty()) {
            EXPECT_FALSE(contains(log, kTraceLine)) << log;
        } else {
            EXPECT_TRUE(contains(log, kTraceLine)) << log;
            EXPECT_TRUE(contains(javaLog(server), c.reason)) << log;
        }
        int status = -1;
        EXPECT_TRUE(server.stopCommand(&status));
        EXPECT_EQ(status, 0);
    }
}

TEST(JavaStartup, AVmThatRefusesTheNewArgumentsGetsTheOldRecordWithBothClassPaths) {
    ServerLauncher server;
    zarvtest::mapSiteRoot(server, kSiteDir);
    server.setConfig("Main", "JavaVmDll", fakeJvm("old"));
    server.setConfig("Main", "JavaClassPath", "/site/classes:/site/lib.jar");
    server.setEnv("ZARV_FAKEJVM_RECORD", server.path("classpath.txt"));
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    EXPECT_EQ(server.readFile("classpath.txt"),
              "/site/classes:/site/lib.jar:/fake/jre/classes.jar");
    // The fake makes no VM after recording: the page learns why.
    EXPECT_TRUE(
        contains(page("/object.kls"), "Java VM is not available: JNI_CreateJavaVM returned -1"));
}

TEST(JavaStartup, TheComAndCorbaTypesAndAMissingTypeStopThePageWithoutJava) {
    ServerLauncher server;
    zarvtest::mapSiteRoot(server, kSiteDir);
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    // Refused before any Java is asked for: 12080, not the 12132 of a page
    // that asks a server without a VM.
    for (const char* type : {"COM", "corba", "Com"}) {
        SCOPED_TRACE(type);
        FeRequest request = zarvtest::scriptRequest("/typed.kls");
        request.url.push_back({"type", type});
        std::string out = zarvtest::fetchOnce(request).page();
        EXPECT_TRUE(contains(out, "Error Code = 12080")) << out;
        EXPECT_FALSE(contains(out, "NOT-REACHED")) << out;
    }
    std::string untyped = page("/untyped.kls");
    EXPECT_TRUE(contains(untyped, "before;")) << untyped;
    EXPECT_TRUE(contains(untyped, "Error Code = 12080")) << untyped;
    EXPECT_FALSE(contains(untyped, "NOT-REACHED")) << untyped;
}

}  // namespace

}  // namespace java_startup_e2e_test

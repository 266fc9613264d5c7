// Pages on a server with Debian's Java VM: objects created with kelobject,
// constructors, overloads chosen from the script values, the conversion
// table, fields and paths, arrays, nesting and a wrapper shared by two
// requests. One server (and so one VM) serves the suite; the test class is
// compiled at build time into build/java-classes.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_paths.h"
#include "zarv_jvm_library.h"

namespace {

using zarvtest::contains;
using zarvtest::FeRequest;
using zarvtest::ServerLauncher;

const std::string kSiteDir = zarvtest::sourceDir() + "/tests/java/sites/java";

void configureJava(ServerLauncher& server) {
    zarvtest::mapSiteRoot(server, kSiteDir);
    server.setConfig("Main", "JavaVmDll", ZARV_JVM_LIBRARY);
    server.setConfig("Main", "JavaClassPath", zarvtest::binDir() + "/../java-classes");
}

struct JavaSite {
    static void configure(ServerLauncher& server) { configureJava(server); }
};

int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

int threadCount(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

class JavaPages : public zarvtest::SiteServerTest<JavaSite> {
protected:
    static std::string page(const std::string& script) { return fetch(script).page(); }
    void TearDown() override {
        std::string errors = server_->standardError();
        EXPECT_FALSE(contains(errors, "A fatal error has been detected")) << errors;
        if (HasFailure()) {
            // The bridge's own account of what failed.
            std::string log = server_->log();
            std::string lines;
            for (size_t start = 0, end; start < log.size(); start = end + 1) {
                end = log.find('\n', start);
                if (end == std::string::npos)
                    end = log.size();
                std::string line = log.substr(start, end - start);
                if (contains(line, " JAVA (") && !contains(line, "Info: "))
                    lines += line + "\n";
            }
            ADD_FAILURE() << "JAVA log lines:\n" << lines;
        }
    }
};

TEST_F(JavaPages, StringBufferConstructsAppendsAndPrintsItsText) {
    std::string out = page("/stringbuffer.kls");
    EXPECT_TRUE(contains(out, "init=1;text=ab;whole=ab;")) << out;
    // A Java number in arithmetic is read through doubleValue.
    out = page("/number.kls");
    EXPECT_TRUE(contains(out, "sum=42;")) << out;
}

TEST_F(JavaPages, InitInAnotherCaseIsAnOrdinaryMethodThatIsNotThere) {
    std::string out = page("/init_case.kls");
    EXPECT_TRUE(contains(out, "before;")) << out;
    EXPECT_TRUE(contains(out, "Error Code = 10810")) << out;
    EXPECT_TRUE(contains(server_->log(), "Can not find method INIT")) << server_->log();
}

TEST_F(JavaPages, OverloadsAndConversionsFollowTheScriptValues) {
    std::string out = page("/overloads.kls");
    const char* expected[] = {
        "a=int 3;",       // 3 fits (int) best
        "b=double 3.5;",  // 3.5 fits (double) best
        "c=[7];",         // a String parameter given 7 receives "7"
        "d=false;",       // a boolean given "0" receives false
        "e=true;",
        "f=string;",    // (String,int) over (Object,int) for a text
        "g=static 0;",  // only the static overload of a shared name counts
        "h=5;",         // a long of 2^32 + 5 gives its low 32 bits
        "i=A;",         // a char gives a one-character text
        "j=42;",
        "k=;",  // a null object result is an empty text
    };
    for (const char* part : expected)
        EXPECT_TRUE(contains(out, part)) << part << "\n" << out;
}

TEST_F(JavaPages, OverloadsStayTheSameWhenAClassIsReadOnceForTheProcess) {
    // Two wrappers of one class, over two requests: the class's methods are
    // read once and every call still picks its overload from its own values.
    std::string logBefore = server_->log();
    const char* expected[] = {
        "a=int 3;", "b=double 3.5;", "c=double 3.5;", "d=int 4;",
        "e=5;",    // Math.max(int, int)
        "f=5.5;",  // Math.max(double, double)
        "g=5;",     "h=string;",
    };
    for (int request = 0; request < 2; ++request) {
        std::string out = page("/overloads_cached.kls");
        for (const char* part : expected)
            EXPECT_TRUE(contains(out, part)) << part << "\n" << out;
    }
    std::string added = server_->log().substr(logBefore.size());
    EXPECT_LE(countOf(added, "reading the instance methods of BridgeSample"), 1) << added;
    EXPECT_LE(countOf(added, "reading the static methods of java.lang.Math"), 1) << added;
}

TEST_F(JavaPages, FieldsReadAndWriteAndPathsWalkToFurtherObjects) {
    std::string out = page("/fields.kls");
    // The static field comes from the class: the constructor runs only at
    // init, which therefore still succeeds.
    EXPECT_TRUE(contains(out, "counter=7;init=1;")) << out;
    // An instance field runs the no-argument constructor first.
    EXPECT_TRUE(contains(out, "value=11;")) << out;
    EXPECT_TRUE(contains(out, "after=99;name=second;inner=5;")) << out;
}

TEST_F(JavaPages, AFieldOfAClassWithoutANoArgumentConstructorCannotBeRead) {
    std::string out = page("/no_default.kls");
    EXPECT_TRUE(contains(out, "before;")) << out;
    EXPECT_TRUE(contains(out, "Error Code = ")) << out;
    EXPECT_TRUE(contains(server_->log(), "Can not find the constructor of the class"))
        << server_->log();
}

TEST_F(JavaPages, APathThroughANumberResultStopsWithTheEvaluatorsError) {
    std::string out = page("/number_path.kls");
    EXPECT_TRUE(contains(out, "before;")) << out;
    EXPECT_TRUE(contains(out, "Error Code = 10810")) << out;
}

TEST_F(JavaPages, AbstractClassesAndUnknownClassesAreRefused) {
    std::string out = page("/abstract.kls");
    EXPECT_TRUE(contains(out, "before;")) << out;
    EXPECT_TRUE(contains(out, "Error Code = ")) << out;
    EXPECT_TRUE(contains(server_->log(), "Can not call the constructor of an abstract class"));
    out = page("/no_class.kls");
    EXPECT_TRUE(contains(out, "Error Code = 12080")) << out;
    EXPECT_TRUE(contains(server_->log(), "Can't load class no/such/Klass"));
}

TEST_F(JavaPages, ArraysConvertBothWays) {
    std::string out = page("/arrays.kls");
    EXPECT_TRUE(contains(out, "class=[Ljava.lang.String;;")) << out;
    EXPECT_TRUE(contains(out, "count=3;list=a,b,c;")) << out;
    EXPECT_TRUE(contains(out, "ints=[I;sum=9;")) << out;
    out = page("/array_bad_type.kls");
    EXPECT_TRUE(contains(out, "before;")) << out;
    EXPECT_TRUE(contains(out, "Error Code = ")) << out;
    EXPECT_FALSE(contains(out, "NOT-REACHED")) << out;
}

TEST_F(JavaPages, AnObjectMadeForAByReferenceParameterLandsInTheCallersVariable) {
    std::string out = page("/byref.kls");
    EXPECT_TRUE(contains(out, "v=byref;")) << out;
}

TEST_F(JavaPages, NestedBridgeCallsAttachOncePerOutermostOperation) {
    // Each of the 1,000 calls converts a Java object to the text its String
    // parameter gets, which is a bridge call inside the call.
    std::string out = page("/nesting.kls");
    ASSERT_TRUE(contains(out, "total=5000;")) << out;
    int threadsBefore = threadCount(server_->daemonPid());
    std::string logBefore = server_->log();
    out = page("/nesting.kls");
    ASSERT_TRUE(contains(out, "total=5000;")) << out;
    std::string added = server_->log().substr(logBefore.size());
    int attaches = countOf(added, "thread attached to the Java VM");
    // 1,000 calls, two objects, two constructors and two releases: an inner
    // operation that attached again would double it.
    EXPECT_GE(attaches, 1000);
    EXPECT_LE(attaches, 1010);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(contains(page("/nesting.kls"), "total=5000;"));
    EXPECT_LE(threadCount(server_->daemonPid()), threadsBefore + 2);
}

TEST_F(JavaPages, AWrapperInTheSharedScopeServesTwoRequestsAtOnce) {
    ASSERT_TRUE(contains(page("/shared_init.kls"), "ready=1;"));
    std::string logBefore = server_->log();
    auto use = [] { return page("/shared_use.kls"); };
    std::future<std::string> first = std::async(std::launch::async, use);
    std::future<std::string> second = std::async(std::launch::async, use);
    std::string a = first.get();
    std::string b = second.get();
    EXPECT_TRUE(contains(a, "last=")) << a;
    EXPECT_TRUE(contains(b, "last=")) << b;
    EXPECT_TRUE(contains(page("/shared_calls.kls"), "calls=1000;"));
    std::string added = server_->log().substr(logBefore.size());
    // Once for the process: not at all when an earlier page read them.
    EXPECT_LE(countOf(added, "reading the instance methods of BridgeSample"), 1) << added;
}

// A server of its own: the stop command ends a daemon whose VM runs.
TEST(JavaVmServer, StopsInOrderWhileTheVmRuns) {
    ServerLauncher server;
    configureJava(server);
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    ASSERT_TRUE(contains(zarvtest::fetchOnce(zarvtest::scriptRequest("/stringbuffer.kls")).page(),
                         "init=1;"));
    int status = -1;
    ASSERT_TRUE(server.stopCommand(&status));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(contains(server.standardError(), "zarvserver stoppped")) << server.standardError();
}

}  // namespace

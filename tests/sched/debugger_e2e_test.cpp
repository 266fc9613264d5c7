// kelTrace with a debugger (the fake in tests/support) in a running server:
// the source announcement, break notices, kept and set breakpoints, the
// command loop with evaluation, stepping, running to breakpoints, an empty
// command, the end-of-trace notice, a traced kelTry, and an unreachable host.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/sched/sched_kit.h"
#include "tests/support/fake_debugger.h"

namespace debugger_e2e_test {

namespace {

using schedkit::writeFile;
using zarvtest::contains;
using zarvtest::FakeDebugger;
using zarvtest::ServerLauncher;

const char kTracedPage[] =
    "<kelset a = 1>\n"
    "<kelset b = 2>\n"
    "<kelTrace Host=\"127.0.0.1\" Port=#url.port#>\n"
    "<kelset c = 3>\n"
    "<kelset d = 4>\n"
    "<kelset e = 5>\n"
    "<kelset f = 6>\n"
    "<kelset g = 7>\n"
    "<kelset h = 8>\n"
    "<kelset i = 9>\n"
    "<kelset j = 10>\n"
    "<kelset k = 11>\n"
    "<kelset l = 12>\n"
    "<kelprint>c=#c# k=#k# l=#l#</kelprint>\n";

const char kTracedTry[] =
    "<kelTrace Host=\"127.0.0.1\" Port=#url.port#>\n"
    "<kelTry>\n"
    "<kelset x = 1>\n"
    "<kelThrow Type=\"Second\">\n"
    "<kelCatch Type=\"First\">first caught\n"
    "</kelCatch>\n"
    "<kelCatch Type=\"Second\"><kelset y = 2>second caught\n"
    "</kelCatch>\n"
    "</kelTry>\n"
    "<kelprint>after y=#y#</kelprint>\n";

// Adds the debugger's port as the url parameter that the traced scripts read through #url.port#,
// then fetches one page.
std::string tracedPage(const std::string& script, int port) {
    zarvtest::FeRequest request = zarvtest::scriptRequest(script);
    request.url.push_back({"port", std::to_string(port)});
    return zarvtest::fetchOnce(request).page();
}

// "SOURCE", the path and the file's time, as the server announces a stop;
// the debugger answers whether it wants the text.
void expectAnnouncement(FakeDebugger::Link& link, const std::string& path,
                        const std::string& answer) {
    EXPECT_EQ(link.next(), "SOURCE");
    EXPECT_EQ(link.next(), path);
    std::string time = link.next();
    // The file time arrives as yyyy-mm-dd hh:mm:ss.
    EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << time;
    // "1" brings the whole file as the next packet; "0" and "none" bring no text.
    link.send(answer);
}

// A stop at a line marker: the announcement, the break notice, "CONTINUE".
void expectStop(FakeDebugger::Link& link, const std::string& path, const std::string& answer,
                const std::string& line) {
    expectAnnouncement(link, path, answer);
    // Three packets joined with '|': the notice, the path and the line. Later stops send
    // BREAKLINENO, while the stop at a kelTrace tag sends BREAKLINENO0.
    EXPECT_EQ(link.nextJoined(3), "BREAKLINENO|" + path + "|" + line);
    EXPECT_EQ(link.next(), "CONTINUE");
}

// "SETBREAKPOINT" with its operands; the server echoes the line.
void setBreakpoint(FakeDebugger::Link& link, const std::string& line, const std::string& path) {
    link.send("SETBREAKPOINT");
    link.send(line);
    link.send(path);
    // The server echoes the line operand exactly as it was sent.
    EXPECT_EQ(link.next(), line);
}

class Debugger : public ::testing::Test {
protected:
    void SetUp() override {
        schedkit::configureSite(server_);
        writeFile(server_, "site/traced.kls", kTracedPage);
        writeFile(server_, "site/try.kls", kTracedTry);
        // The second kelTrace names another host and port that must never be dialled; the call to
        // callee.kls adds a second context to the trace.
        writeFile(server_, "site/twice.kls",
                  "<kelTrace Host=\"127.0.0.1\" Port=#url.port#>\n<kelset a = 1>\n"
                  "<kelTrace Host=\"127.0.0.2\" Port=\"1\">\n<kelprint>a=#a#</kelprint>\n"
                  "<kelcall Script=\"/callee.kls\">\n");
        writeFile(server_, "site/callee.kls", "<kelprint>called</kelprint>");
        // The host is not a dotted address, so the page has to run untraced.
        writeFile(server_, "site/nohost.kls",
                  "<kelTrace Host=\"not.an.ip\"><kelset z = 1><kelprint>untraced z=#z#</kelprint>");
        std::string why;
        ASSERT_TRUE(server_.start(&why)) << why;
    }
    // The file path that the server announces and that stops and breakpoints name.
    std::string path(const char* script) { return server_.path(std::string("site/") + script); }

    ServerLauncher server_;
};

TEST_F(Debugger, StopsStepsEvaluatesAndEnds) {
    const std::string file = path("traced.kls");
    FakeDebugger debugger([&](FakeDebugger::Link& link) {
        expectAnnouncement(link, file, "1");
        EXPECT_EQ(link.next(), kTracedPage) << "the whole file";
        EXPECT_EQ(link.nextJoined(3), "BREAKLINENO0|" + file + "|3");
        // Breakpoints kept from an earlier request, echoed as written.
        setBreakpoint(link, "012", file);
        link.send("something else");
        link.send("FINISHKEPTBREAKPOINTS");
        EXPECT_EQ(link.next(), "CONTINUE");
        link.send("EVALUATE");
        link.send("1+1");
        EXPECT_EQ(link.nextJoined(2), "0|2");
        link.send("evaluate");
        link.send("(((");
        EXPECT_EQ(link.next(), "-1") << "a bad expression, and the loop goes on";
        link.send("IsAlive");
        link.send("NEXTCMD");

        // One step: the next statement.
        expectStop(link, file, "0", "4");
        setBreakpoint(link, "13", file);
        link.send("NEXTBREAKPOINT");

        // To the breakpoint at 12, then an empty command resumes.
        expectStop(link, file, "0", "12");
        link.send("EVALUATE");
        link.send("c");
        EXPECT_EQ(link.nextJoined(2), "0|3");
        link.send("");

        // The next stop still works; no digits in the answer: no source.
        expectStop(link, file, "none", "13");
        link.send("DESETALLBREAKPOINTS");
        link.send(file);
        link.send("NEXTBREAKPOINT");
    });
    std::string page = tracedPage("/traced.kls", debugger.port());
    EXPECT_TRUE(contains(page, "c=3 k=11 l=12")) << page;
    std::vector<std::string> packets = debugger.packets();
    ASSERT_GE(packets.size(), 2u);
    EXPECT_EQ(packets[packets.size() - 2], "ENDTRACE");
    EXPECT_EQ(packets.back(), file);
    EXPECT_EQ(debugger.connections(), 1);
}

TEST_F(Debugger, TracedTryStopsInsideAndCatchesWithTheRightBlock) {
    const std::string file = path("try.kls");
    FakeDebugger debugger([&](FakeDebugger::Link& link) {
        expectAnnouncement(link, file, "0");
        EXPECT_EQ(link.nextJoined(3), "BREAKLINENO0|" + file + "|1");
        for (const char* line : {"3", "7"})
            setBreakpoint(link, line, file);
        link.send("FINISHKEPTBREAKPOINTS");
        EXPECT_EQ(link.next(), "CONTINUE");
        link.send("NEXTBREAKPOINT");
        for (const char* line : {"3", "7"}) {
            expectStop(link, file, "0", line);
            link.send("NEXTBREAKPOINT");
        }
    });
    std::string page = tracedPage("/try.kls", debugger.port());
    EXPECT_TRUE(contains(page, "second caught")) << page;
    EXPECT_FALSE(contains(page, "first caught")) << page;
    EXPECT_TRUE(contains(page, "after y=2")) << page;
    std::vector<std::string> packets = debugger.packets();
    ASSERT_GE(packets.size(), 2u);
    EXPECT_EQ(packets[packets.size() - 2], "ENDTRACE");
}

TEST_F(Debugger, SecondTraceTagReusesTheConnection) {
    const std::string file = path("twice.kls");
    FakeDebugger debugger([&](FakeDebugger::Link& link) {
        for (const char* line : {"1", "3"}) {
            expectAnnouncement(link, file, "0");
            EXPECT_EQ(link.nextJoined(3), "BREAKLINENO0|" + file + "|" + line);
            link.send("FINISHKEPTBREAKPOINTS");
            EXPECT_EQ(link.next(), "CONTINUE");
            link.send("NEXTBREAKPOINT");
        }
    });
    std::string page = tracedPage("/twice.kls", debugger.port());
    EXPECT_TRUE(contains(page, "a=1")) << page;
    EXPECT_TRUE(contains(page, "called")) << page;
    std::vector<std::string> packets = debugger.packets();
    ASSERT_GE(packets.size(), 4u);
    // The called template's context ends first, the page's last.
    EXPECT_EQ(std::vector<std::string>(packets.end() - 4, packets.end()),
              (std::vector<std::string>{"ENDTRACE", "/callee.kls", "ENDTRACE", file}));
    EXPECT_EQ(debugger.connections(), 1) << "the later Host and Port are not looked at";
}

// No debugger is started; the page must run through with no error text.
TEST_F(Debugger, HostThatIsNoAddressLeavesThePageUntraced) {
    std::string page = schedkit::page("/nohost.kls");
    EXPECT_TRUE(contains(page, "untraced z=1")) << page;
    EXPECT_FALSE(contains(page, "Error")) << page;
}

}  // namespace

}  // namespace debugger_e2e_test

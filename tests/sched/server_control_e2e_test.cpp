// kelMonitor, kelControl and kelinirefresh in a running server: the notices
// the supervisor gets, the administrator password rules (never an empty
// configured password, never the tried text in a log), the cache purge and
// the reload.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "server/core/net_routines.h"
#include "tests/sched/sched_kit.h"
#include "tests/support/fake_supervisor.h"

namespace server_control_e2e_test {

namespace {

namespace fs = std::filesystem;
using schedkit::page;
using schedkit::writeFile;
using zarvtest::contains;
using zarvtest::FakeSupervisor;
using zarvtest::ServerLauncher;

// Returns the local host's address, or an empty string when getLocalHostAddress fails.
std::string ownAddress() {
    char host[128] = "";
    char address[64] = "";
    return getLocalHostAddress(host, address) ? address : "";
}

struct Script {
    const char* name;
    const char* text;
};
// Four pages shared by two tests. restart.kls and refresh.kls use the right password, and the
// Request attribute changes the notice sent from "__RESTART" to "__REFRESH". The other two use a
// wrong password and an empty one.
const Script kMonitorPages[] = {
    {"site/restart.kls", "<kelMonitor Password=\"s3cret\" RetVar=r><kelprint>r=#r#</kelprint>"},
    {"site/refresh.kls",
     "<kelMonitor Password=\"s3cret\" Request=\"x\" Ret=r><kelprint>r=#r#</kelprint>"},
    {"site/wrong.kls", "<kelMonitor Password=\"guess-1\" Ret=r><kelprint>after</kelprint>"},
    {"site/empty.kls", "<kelMonitor Password=\"\" Ret=r><kelprint>after</kelprint>"},
};

void writeMonitorSite(ServerLauncher& server) {
    for (const Script& script : kMonitorPages)
        writeFile(server, script.name, script.text);
}

TEST(MonitorTag, NoticesToTheSupervisorBehindThePassword) {
    if (ownAddress().empty())
        GTEST_SKIP() << "the host name has no address, so supervisor notices have nowhere to go";
    FakeSupervisor supervisor;
    // The fake supervisor must own its port before the server starts. Otherwise the notices would
    // go elsewhere.
    ASSERT_TRUE(supervisor.listening()) << "port 6889 is taken";
    ServerLauncher server;
    schedkit::configureSite(server);
    server.setConfig("Admin", "AdminPassword", "s3cret");
    writeMonitorSite(server);
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    // The server sends one notice at start-up, before any page asks for anything.
    ASSERT_TRUE(supervisor.waitForNotices(1));  // __READYRUN

    std::string restart = page("/restart.kls");
    EXPECT_TRUE(contains(restart, "r=1")) << restart;
    ASSERT_TRUE(supervisor.waitForNotices(2));
    // notices() is in arrival order, so index 1 is the first notice sent by a page.
    EXPECT_EQ(supervisor.notices()[1], "__RESTART");
    EXPECT_TRUE(contains(page("/refresh.kls"), "r=1"));
    ASSERT_TRUE(supervisor.waitForNotices(3));
    EXPECT_EQ(supervisor.notices()[2], "__REFRESH");

    std::string wrong = page("/wrong.kls");
    // A wrong password gives code 10711 and ends the page at the tag.
    EXPECT_TRUE(contains(wrong, "10711")) << wrong;
    EXPECT_FALSE(contains(wrong, "after")) << "the tag stops the page";
    // Three connections: the start-up notice plus the two pages. The wrong password opened none.
    EXPECT_EQ(supervisor.connections(), 3) << "no notice for a wrong password";
    std::string log = server.log();
    EXPECT_TRUE(contains(log, "Error: Wrong Admin Password, KelStopSvr failed")) << log;
    // The log records the failure but not the password that was tried.
    EXPECT_FALSE(contains(log, "guess-1")) << "the tried text is never logged";
}

TEST(MonitorTag, EmptyConfiguredPasswordMatchesNothingAndNoSupervisorGivesZero) {
    ServerLauncher server;
    schedkit::configureSite(server);
    writeMonitorSite(server);
    writeFile(server, "site/open.kls", "<kelMonitor Ret=r><kelprint>r=#r# after</kelprint>");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    std::string empty = page("/empty.kls");
    // No AdminPassword is configured here. Even an empty Password attribute fails with 10711
    // rather than matching the empty setting.
    EXPECT_TRUE(contains(empty, "10711")) << "no administrator password is set\n" << empty;
    EXPECT_FALSE(contains(empty, "after"));
    std::string open = page("/open.kls");
    // Leaving out the Password attribute fails the same way.
    EXPECT_TRUE(contains(open, "10711")) << open;
}

TEST(MonitorTag, PasswordTestOffAndNobodyListening) {
    ServerLauncher server;
    schedkit::configureSite(server);
    // With the password requirement off, the tag runs without a password. With no supervisor
    // listening, RetVar becomes 0 and the page carries on.
    server.setConfig("Admin", "AdminIniPasswordRequired", "0");
    writeFile(server, "site/open.kls", "<kelMonitor Ret=r><kelprint>r=#r# after</kelprint>");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    std::string open = page("/open.kls");
    EXPECT_TRUE(contains(open, "r=0 after")) << open;
}

TEST(ControlTag, PurgeMakesAnEditedScriptCompileAnew) {
    ServerLauncher server;
    schedkit::configureSite(server);
    // Timestamp checks are turned off, so only an explicit purge can make an edited script compile
    // again.
    server.setConfig("Admin", "CheckScriptTimestampForPurge", "0");
    writeFile(server, "site/page.kls", "<kelprint>version one</kelprint>");
    writeFile(server, "site/purge.kls", "<kelControl Action=\"purge_cache\">purged");
    writeFile(server, "site/other.kls", "<kelControl Action=\"nothing\">done");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    EXPECT_TRUE(contains(page("/page.kls"), "version one"));
    writeFile(server, "site/page.kls", "<kelprint>version two</kelprint>");
    // The modification time is moved 5 seconds forward, so a timestamp check, were one made, would
    // see a change.
    fs::last_write_time(
        server.path("site/page.kls"),
        fs::last_write_time(server.path("site/page.kls")) + std::chrono::seconds(5));
    EXPECT_TRUE(contains(page("/page.kls"), "version one")) << "the cache keeps the old compile";
    EXPECT_TRUE(contains(page("/other.kls"), "done"));
    // An unknown Action leaves the cache as it was.
    EXPECT_TRUE(contains(page("/page.kls"), "version one")) << "other actions do nothing";
    EXPECT_TRUE(contains(page("/purge.kls"), "purged"));
    EXPECT_TRUE(contains(page("/page.kls"), "version two"));
}

TEST(IniRefreshTag, WrongPasswordGoesOnAndTheRightOneReloads) {
    ServerLauncher server;
    schedkit::configureSite(server);
    server.setConfig("Admin", "AdminPassword", "s3cret");
    server.setConfig("Admin", "EnableAboutPage", "1");
    writeFile(server, "site/wrong.kls", "<kelinirefresh Password=\"guess-2\">after wrong");
    writeFile(server, "site/right.kls", "<kelinirefresh Password=\"s3cret\">after right");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    auto aboutPage = [] {
        zarvtest::FeRequest request = zarvtest::simpleRequest("10.1.2.3");
        request.url = {{"ABOUT", "1"}};
        return zarvtest::fetchOnce(request).page();
    };
    EXPECT_FALSE(contains(aboutPage(), "About page is not accessible"));

    std::string wrong = page("/wrong.kls");
    // Unlike kelMonitor, a wrong password here reports 10710 and lets the rest of the page run.
    EXPECT_TRUE(contains(wrong, "10710")) << wrong;
    EXPECT_TRUE(contains(wrong, "after wrong")) << "the page goes on";
    std::string log = server.log();
    EXPECT_TRUE(contains(log, "Error: Wrong Admin Password, KelTag KelRefresh failed")) << log;
    EXPECT_FALSE(contains(log, "guess-2"));

    std::string conf = server.readFile("zarvsvr.conf");
    size_t at = conf.find("EnableAboutPage=1");
    ASSERT_NE(at, std::string::npos) << conf;
    // 17 is the length of "EnableAboutPage=1". The value is flipped in place in the configuration
    // file.
    conf.replace(at, 17, "EnableAboutPage=0");
    writeFile(server, "zarvsvr.conf", conf);
    // Editing the file alone changes nothing until a reload reads it.
    EXPECT_FALSE(contains(aboutPage(), "About page is not accessible")) << "not before a reload";

    // Two at once: each waits only for requests that are not reloading too.
    std::string first, second;
    std::thread other([&] { second = page("/right.kls"); });
    first = page("/right.kls");
    other.join();
    EXPECT_TRUE(contains(first, "after right")) << first;
    EXPECT_TRUE(contains(second, "after right")) << second;
    EXPECT_FALSE(contains(first + second, "10710"));
    // The reload picked up the edited file, so the about page is now refused.
    EXPECT_TRUE(contains(aboutPage(), "About page is not accessible"));
}

}  // namespace

}  // namespace server_control_e2e_test

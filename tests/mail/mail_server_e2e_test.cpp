// Mail through zarvsvr: a page's kelmail, the mail trigger port and the
// error page's notification reach a real mail server (aiosmtpd on
// loopback); an orderly stop keeps unsent mail in "tosendmails.dat" for the
// next start; at stop an open connection says QUIT.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "server/net/mail_message.h"
#include "tests/support/fe_client.h"
#include "tests/support/scripted_smtp_peer.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/smtp_sink.h"

namespace mail_server_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::FeClient;
using zarvtest::ServerLauncher;

class MailServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        site = server.path("site");
        ::mkdir(site.c_str(), 0700);
        zarvtest::mapSiteRoot(server, site);
        server.setConfig("SMTP", "SMTP_Server", "127.0.0.1");
    }
    void page(const std::string& name, const std::string& text) {
        std::ofstream(site + "/" + name) << text;
    }
    std::string fetch(const std::string& script) {
        return zarvtest::fetchOnce(zarvtest::scriptRequest(script)).page();
    }
    bool start() {
        std::string why;
        bool started = server.start(&why);
        EXPECT_TRUE(started) << why;
        return started;
    }
    ServerLauncher server;
    std::string site;
};

TEST_F(MailServerTest, APageSendsMailThroughTheServersThreads) {
    zarvtest::SmtpSink sink(server.path("sink"));
    ASSERT_TRUE(sink.running());
    server.setConfig("SMTP", "SMTP_Port", std::to_string(sink.port()));
    page("mail.kls", "<kelmail To=\"b@y\" From=\"Ann <a@x>\" Subject=\"Hi\">first\n.x\n</kelmail>sent");
    ASSERT_TRUE(start());
    EXPECT_TRUE(contains(fetch("/mail.kls"), "sent"));
    auto mails = sink.waitForMessages(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].from, "a@x");
    EXPECT_EQ(mails[0].to, std::vector<std::string>{"b@y"});
    for (const char* line : {"From: Ann <a@x>\r\n", "To: b@y\r\n", "Subject: Hi\r\n", "MIME-Version: 1.0\r\n",
                             "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n",
                             "Content-Transfer-Encoding: 7bit\r\n", "first\r\n.x\r\n"})
        EXPECT_TRUE(contains(mails[0].data, line)) << line << " in " << mails[0].data;
}

TEST_F(MailServerTest, ForegroundMailWithoutAServerFailsThePage) {
    server.setConfig("SMTP", "SMTP_Port", "1");  // nothing listens there
    page("now.kls", "<kelmail To=\"b@y\" From=\"a@x\" ForegroundMail=1>x</kelmail>");
    ASSERT_TRUE(start());
    std::string reply = fetch("/now.kls");
    EXPECT_TRUE(contains(reply, "10230")) << reply;
    EXPECT_TRUE(contains(reply, "Can not find the SMTP connection for mail delivery")) << reply;
}

TEST_F(MailServerTest, TriggerPortAndErrorNotificationTakeTheSameRoad) {
    zarvtest::SmtpSink sink(server.path("sink"));
    ASSERT_TRUE(sink.running());
    server.setConfig("SMTP", "SMTP_Port", std::to_string(sink.port()));
    server.setConfig("Log", "LogSendEmail", "1");
    server.setConfig("Admin", "AdminEmail", "admin@y");
    page("broken.kls", "<kelset x=#undefinedVariable#>");
    ASSERT_TRUE(start());
    FeClient trigger;
    ASSERT_TRUE(trigger.connectTcp(6028));
    for (const char* packet : {"_SendEmail", "p@x", "t@y", "", "Trigger", "", "", "from a program"})
        ASSERT_TRUE(trigger.send(packet));
    trigger.close();
    fetch("/broken.kls");
    auto mails = sink.waitForMessages(2);
    ASSERT_EQ(mails.size(), 2u);
    bool triggerSeen = false, noticeSeen = false;
    for (const auto& mail : mails) {
        triggerSeen |= mail.to == std::vector<std::string>{"t@y"} && contains(mail.data, "from a program");
        noticeSeen |= mail.to == std::vector<std::string>{"admin@y"} && contains(mail.data, "Auto Notification");
    }
    EXPECT_TRUE(triggerSeen);
    EXPECT_TRUE(noticeSeen);
}

TEST_F(MailServerTest, UnsentMailSurvivesAnOrderlyStop) {
    // The spool folder outlives the first server: the second one is a
    // launcher of its own with the same folder.
    char pattern[] = "/tmp/zarv-spool-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string spool = pattern;
    server.setConfig("SMTP", "MailSpoolPath", spool);
    server.setConfig("SMTP", "SMTP_Port", "1");  // down
    page("one.kls", "<kelmail To=\"one@y\" From=\"a@x\" Cc=\"cc@y\">1</kelmail>");
    page("two.kls", "<kelmail To=\"two@y\" From=\"a@x\">2</kelmail>");
    page("three.kls", "<kelmail To=\"three@y\" From=\"a@x\">3</kelmail>");
    ASSERT_TRUE(start());
    for (const char* script : {"/one.kls", "/two.kls", "/three.kls"})
        fetch(script);
    int status = 0;
    ASSERT_TRUE(server.stopOrderly(&status));
    std::string file = spool + "/tosendmails.dat";
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << server.log();
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::vector<std::string> order;
    {
        FILE* in = std::fopen(file.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        int32_t count = 0;
        ASSERT_TRUE(readRecordInt(in, count));
        EXPECT_EQ(count, 3);
        for (int n = 0; n < count; ++n) {
            MailMessage m;
            long start = std::ftell(in);
            int32_t version = 0;
            ASSERT_TRUE(readRecordInt(in, version));
            EXPECT_EQ(version, kMailRecordVersion);
            std::fseek(in, start, SEEK_SET);
            ASSERT_TRUE(m.readRecord(in));
            order.push_back(m.to);
        }
        std::fclose(in);
    }
    // The next start, with the mail server up, sends all three.
    ServerLauncher next;
    zarvtest::SmtpSink sink(next.path("sink"));
    ASSERT_TRUE(sink.running());
    next.setConfig("SMTP", "SMTP_Server", "127.0.0.1");
    next.setConfig("SMTP", "SMTP_Port", std::to_string(sink.port()));
    next.setConfig("SMTP", "MailSpoolPath", spool);
    std::string why;
    ASSERT_TRUE(next.start(&why)) << why;
    auto mails = sink.waitForMessages(3, 30);
    ASSERT_EQ(mails.size(), 3u);
    std::vector<std::string> arrived;
    for (const auto& mail : mails) {
        arrived.push_back(mail.to[0]);
        if (mail.to[0] == "one@y") {
            EXPECT_EQ(mail.to, (std::vector<std::string>{"one@y", "cc@y"}));
            EXPECT_TRUE(contains(mail.data, "Cc: cc@y\r\n"));
        }
    }
    std::sort(arrived.begin(), arrived.end());
    std::sort(order.begin(), order.end());
    EXPECT_EQ(arrived, order);
    EXPECT_NE(::access(file.c_str(), F_OK), 0) << "read back and removed";
    // An empty queue leaves no file.
    ASSERT_TRUE(next.stopOrderly(&status));
    EXPECT_NE(::access(file.c_str(), F_OK), 0);
    std::string command = "rm -rf '" + spool + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(MailServerTest, AtStopAnOpenConnectionSaysQuit) {
    zarvtest::ScriptedSmtpPeer peer({"220 hi\r\n"}, zarvtest::ScriptedSmtpPeer::standardAnswer);
    server.setConfig("SMTP", "SMTP_Port", std::to_string(peer.port()));
    page("mail.kls", "<kelmail To=\"b@y\" From=\"a@x\">x</kelmail>");
    ASSERT_TRUE(start());
    fetch("/mail.kls");
    for (int i = 0; i < 200 && !contains(peer.transcript(), "\r\n.\r\n"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(contains(peer.transcript(), "\r\n.\r\n"));
    int status = 0;
    ASSERT_TRUE(server.stopOrderly(&status));
    EXPECT_TRUE(contains(peer.transcript(), "QUIT\r\n")) << peer.transcript();
}

}  // namespace

}  // namespace mail_server_e2e_test

// Mail through zarvsvr: a page's kelmail, the mail trigger port and the
// error page's notification reach a real mail server (aiosmtpd on
// loopback); an orderly stop keeps unsent mail in its spool files, or in
// "tosendmails.dat" without a spool folder, for the next start; at stop an
// open connection says QUIT.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/net/mail_message.h"
#include "tests/support/fe_client.h"
#include "tests/support/mail_kit.h"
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
    void unsentMailSurvivesAnOrderlyStop(bool spoolFolder);
    ServerLauncher server;
    std::string site;
};

TEST_F(MailServerTest, APageSendsMailThroughTheServersThreads) {
    zarvtest::SmtpSink sink(server.path("sink"));
    ASSERT_TRUE(sink.running());
    server.setConfig("SMTP", "SMTP_Port", std::to_string(sink.port()));
    page("mail.kls",
         "<kelmail To=\"b@y\" From=\"Ann <a@x>\" Subject=\"Hi\">first\n.x\n</kelmail>sent");
    ASSERT_TRUE(start());
    EXPECT_TRUE(contains(fetch("/mail.kls"), "sent"));
    auto mails = sink.waitForMessages(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].from, "a@x");
    EXPECT_EQ(mails[0].to, std::vector<std::string>{"b@y"});
    for (const char* line :
         {"From: Ann <a@x>\r\n", "To: b@y\r\n", "Subject: Hi\r\n", "MIME-Version: 1.0\r\n",
          "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n",
          "Content-Transfer-Encoding: 7bit\r\n", "first\r\n.x\r\n"})
        EXPECT_TRUE(contains(mails[0].data, line)) << line << " in " << mails[0].data;
    for (const char* line : {"\r\nDate: ", "\r\nMessage-ID: <"})
        EXPECT_TRUE(contains(mails[0].data, line)) << line << " in " << mails[0].data;
}

// A UTF-8 page's mail as a real mail server takes it and a strict reader
// reads it: a long non-ASCII Subject and From name, 60 recipients written
// with blanks after the commas, and a text body with accents and a line of
// 5,000 characters arrive whole, every line within 998 octets, all 7-bit.
TEST_F(MailServerTest, AUtf8MailWithLongLinesReachesAStrictReaderIntact) {
    zarvtest::SmtpSink sink(server.path("sink"));
    ASSERT_TRUE(sink.running());
    server.setConfig("SMTP", "SMTP_Port", std::to_string(sink.port()));
    std::string list;
    std::string addresses;
    for (int i = 1; i <= 60; ++i) {
        std::string address = "person" + std::to_string(100 + i) + "@x.test";
        list += (i > 1 ? ", " : "") + address;
        addresses += (i > 1 ? "\n" : "") + address;
    }
    std::string subject;
    for (int i = 0; i < 12; ++i)
        subject += "Gr\u00fc\u00dfe aus K\u00f6ln \u20ac ";
    std::string body = "Gr\u00fc\u00dfe\n" + std::string(5000, 'x') + "\nend";
    page("utf8.kls", "<kelmail To=\"" + list + "\" Cc=\" Ann Roe <ann@x.test> \" " +
                         "From=\"J\u00fcrgen M\u00fcller <j@x.test>\" Subject=\"" + subject +
                         "\" Charset=\"utf-8\">" + body + "</kelmail>sent");
    ASSERT_TRUE(start());
    EXPECT_TRUE(contains(fetch("/utf8.kls"), "sent"));
    auto mails = sink.waitForMessages(1);
    ASSERT_EQ(mails.size(), 1u) << server.log();
    EXPECT_EQ(mails[0].to.size(), 61u);
    EXPECT_EQ(sink.check(1, {{"subject", subject},
                             {"from-name", "J\u00fcrgen M\u00fcller"},
                             {"to", addresses},
                             {"cc", "ann@x.test"},
                             {"body", body}}),
              "");
}

// An inch mark a visitor typed into a name is a quote that is never
// closed: every recipient of the list still gets the mail, and in the UTF-8
// form no address is folded into another's encoded name.
TEST_F(MailServerTest, AStrayQuoteInARecipientsNameDropsNobody) {
    zarvtest::SmtpSink sink(server.path("sink"));
    ASSERT_TRUE(sink.running());
    server.setConfig("SMTP", "SMTP_Port", std::to_string(sink.port()));
    page("inch.kls",
         "<kelmail To=\"6#Chr(34)# Pipes <a@x.test>, b@x.test\" From=\"s@x.test\">x</kelmail>"
         "<kelmail To=\"6#Chr(34)# R\u00f6hren <a@x.test>, b@x.test\" From=\"s@x.test\" "
         "Charset=\"utf-8\">x</kelmail>sent");
    ASSERT_TRUE(start());
    EXPECT_TRUE(contains(fetch("/inch.kls"), "sent"));
    auto mails = sink.waitForMessages(2);
    ASSERT_EQ(mails.size(), 2u) << server.log();
    for (std::size_t n = 0; n < mails.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(mails[n].to, (std::vector<std::string>{"a@x.test", "b@x.test"}));
        EXPECT_EQ(sink.check(n + 1, {{"to", "a@x.test\nb@x.test"}}), "") << mails[n].data;
    }
}

// Japanese mail in the three charsets it is written in: the Subject and
// the From name go as encoded words of whole characters (ISO-2022-JP, 7-bit
// text with escapes, too), every line that holds one within 76 characters,
// and a strict reader reads them back as written.
TEST_F(MailServerTest, JapaneseHeadersReachAStrictReaderIntact) {
    zarvtest::SmtpSink sink(server.path("sink"));
    ASSERT_TRUE(sink.running());
    server.setConfig("SMTP", "SMTP_Port", std::to_string(sink.port()));
    std::string subject;
    for (int i = 0; i < 4; ++i)
        subject += "\u65e5\u672c\u8a9e\u306e\u4ef6\u540d\u3068ASCII\u30c6\u30ad\u30b9\u30c8 ";
    const std::string name =
        "\u5c71\u7530\u592a\u90ce \u69d8 \u55b6\u696d\u90e8 "
        "\u6771\u4eac\u672c\u793e \u7b2c\u4e00\u8ab2\u9577";
    const char* const charsets[] = {"Shift_JIS", "EUC-JP", "ISO-2022-JP"};
    std::string pages;
    for (int i = 0; i < 3; ++i) {
        std::string pageSubject = zarvtest::convertCharset(subject, "UTF-8", charsets[i]);
        std::string pageName = zarvtest::convertCharset(name, "UTF-8", charsets[i]);
        for (const std::string* text : {&pageSubject, &pageName})
            ASSERT_EQ(text->find_first_of("\"#"), std::string::npos) << charsets[i];
        pages += "<kelmail To=\"b" + std::to_string(i) + "@x.test\" From=\"" + pageName +
                 " <s@x.test>\" Subject=\"" + pageSubject + "\" Charset=\"" + charsets[i] +
                 "\">x</kelmail>";
    }
    page("jp.kls", pages + "sent");
    ASSERT_TRUE(start());
    EXPECT_TRUE(contains(fetch("/jp.kls"), "sent"));
    auto mails = sink.waitForMessages(3);
    ASSERT_EQ(mails.size(), 3u) << server.log();
    for (std::size_t n = 0; n < mails.size(); ++n) {
        SCOPED_TRACE(mails[n].to[0]);
        EXPECT_EQ(sink.check(n + 1, {{"subject", subject}, {"from-name", name}}), "")
            << mails[n].data;
    }
}

// Attachment names a strict reader reads back as they were: accents, a
// quote, and a long name of accented letters.
TEST_F(MailServerTest, AttachmentNamesReachAStrictReaderAsTheyWere) {
    zarvtest::SmtpSink sink(server.path("sink"));
    ASSERT_TRUE(sink.running());
    server.setConfig("SMTP", "SMTP_Port", std::to_string(sink.port()));
    std::string longName;
    for (int i = 0; i < 12; ++i)
        longName += "r\u00e9sum\u00e9 ";
    longName += "fin.txt";
    // (A backslash is a folder separator in a page's path: the compose
    // tests write such a name.)
    const std::vector<std::string> names = {"donn\u00e9es.bin", "quo\"te.txt", longName};
    std::string tags;
    for (const std::string& name : names) {
        std::ofstream(server.path("temp") + "/" + name) << "x";
        std::string written;
        for (char c : name)
            written += c == '"' ? std::string("#Chr(34)#") : std::string(1, c);
        tags += "<kelmailattachment File=\"/temp/" + written + "\">";
    }
    page("attach.kls", "<kelmail To=\"b@x.test\" From=\"s@x.test\" Charset=\"utf-8\">x" + tags +
                           "</kelmail>sent");
    ASSERT_TRUE(start());
    std::string reply = fetch("/attach.kls");
    EXPECT_TRUE(contains(reply, "sent")) << reply;
    auto mails = sink.waitForMessages(1);
    ASSERT_EQ(mails.size(), 1u) << server.log();
    std::string expected;
    for (const std::string& name : names)
        expected += (expected.empty() ? "" : "\n") + name;
    EXPECT_EQ(sink.check(1, {{"attachments", expected}}), "") << mails[0].data;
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
        triggerSeen |=
            mail.to == std::vector<std::string>{"t@y"} && contains(mail.data, "from a program");
        noticeSeen |= mail.to == std::vector<std::string>{"admin@y"} &&
                      contains(mail.data, "Auto Notification");
    }
    EXPECT_TRUE(triggerSeen);
    EXPECT_TRUE(noticeSeen);
}

// The recipient of each record in a file (a spool file holds one, the queue
// file a count and that many), checking the layout and that only the
// server's account may read it.
std::vector<std::string> recipientsInFile(const std::string& path, bool counted) {
    std::vector<std::string> found;
    struct stat info;
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return found;
    int32_t count = 1;
    if (counted) {
        EXPECT_TRUE(readRecordInt(in, count));
    }
    for (int n = 0; n < count; ++n) {
        MailMessage m;
        long start = std::ftell(in);
        int32_t version = 0;
        EXPECT_TRUE(readRecordInt(in, version));
        EXPECT_EQ(version, kMailRecordVersion);
        std::fseek(in, start, SEEK_SET);
        EXPECT_TRUE(m.readRecord(in));
        found.push_back(m.to);
    }
    std::fclose(in);
    return found;
}

// Three mails wait while the mail server is down and the server stops in
// order; the next start, with the mail server up, sends all three (a Cc
// included) and leaves no file behind.
void MailServerTest::unsentMailSurvivesAnOrderlyStop(bool spoolFolder) {
    std::string spool = server.path("spool");
    ::mkdir(spool.c_str(), 0700);
    if (spoolFolder)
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
    // With a spool folder each mail stays in its own spool file and nothing
    // goes into the queue file; without one the queue file in the working
    // folder holds the three.
    std::string queueFile =
        spoolFolder ? spool + "/tosendmails.dat" : server.path("tosendmails.dat");
    std::vector<std::string> order;
    if (spoolFolder) {
        EXPECT_NE(::access(queueFile.c_str(), F_OK), 0);
        for (const char* name : {"mail00000001.dat", "mail00000002.dat", "mail00000003.dat"}) {
            for (const std::string& to : recipientsInFile(spool + "/" + name, false))
                order.push_back(to);
        }
    } else {
        order = recipientsInFile(queueFile, true);
    }
    // A delivery thread may have tried a mail already, which put it back at
    // the end of the queue: the queue file holds the queue's order, which
    // need not be the pages'.
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<std::string>{"one@y", "three@y", "two@y"})) << server.log();
    zarvtest::SmtpSink sink(server.path("sink"));
    ASSERT_TRUE(sink.running());
    server.setConfig("SMTP", "SMTP_Port", std::to_string(sink.port()));
    ASSERT_TRUE(start());
    auto mails = sink.waitForMessages(3, 30);
    ASSERT_EQ(mails.size(), 3u);
    std::vector<std::string> arrived;
    for (const auto& mail : mails) {
        arrived.push_back(mail.to[0]);
        EXPECT_TRUE(contains(mail.data, "\r\nMessage-ID: <")) << mail.data;
        if (mail.to[0] == "one@y") {
            EXPECT_EQ(mail.to, (std::vector<std::string>{"one@y", "cc@y"}));
            EXPECT_TRUE(contains(mail.data, "Cc: cc@y\r\n"));
        }
    }
    std::sort(arrived.begin(), arrived.end());
    EXPECT_EQ(arrived, order);
    EXPECT_NE(::access(queueFile.c_str(), F_OK), 0) << "read back and removed";
    // Delivered mail leaves no spool file; an empty queue leaves no queue file.
    auto filesIn = [&spool] {
        int count = 0;
        if (DIR* dir = ::opendir(spool.c_str())) {
            while (dirent* entry = ::readdir(dir))
                count += entry->d_name[0] != '.';
            ::closedir(dir);
        }
        return count;
    };
    for (int i = 0; i < 400 && filesIn() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(filesIn(), 0) << "no spool file is left";
    ASSERT_TRUE(server.stopOrderly(&status));
    EXPECT_NE(::access(queueFile.c_str(), F_OK), 0);
}

TEST_F(MailServerTest, UnsentMailSurvivesAnOrderlyStopInItsSpoolFiles) {
    unsentMailSurvivesAnOrderlyStop(true);
}

TEST_F(MailServerTest, UnsentMailSurvivesAnOrderlyStopInTheQueueFile) {
    unsentMailSurvivesAnOrderlyStop(false);
}

// What the log says at start about the spool folder: without one, that
// queued mail lives in memory only; with one, how many files of commits cut
// short by a crash were removed, while a committed mail's file stays and
// its mail goes out.
TEST_F(MailServerTest, WithoutASpoolFolderTheLogWarnsAtStart) {
    ASSERT_TRUE(start());
    EXPECT_TRUE(contains(server.log(),
                         "Warning: no [SMTP] MailSpoolPath: queued mail is kept in memory only "
                         "and is lost if the server is killed"))
        << server.log();
}

// Every committed mail is written to the spool folder first: a folder that
// is missing is named at start, and each mail it fails names it with why.
TEST_F(MailServerTest, AMissingSpoolFolderIsNamedAtStartAndByEachMailItFails) {
    std::string spool = server.path("no-such-spool");
    server.setConfig("SMTP", "MailSpoolPath", spool);
    page("mail.kls", "<kelmail To=\"b@y\" From=\"a@x\">x</kelmail>sent");
    ASSERT_TRUE(start());
    EXPECT_TRUE(contains(server.log(), "Error: the spool folder " + spool +
                                           " ([SMTP] MailSpoolPath) does not exist: every mail "
                                           "committed fails with error 10230"))
        << server.log();
    std::string reply = fetch("mail.kls");
    EXPECT_TRUE(contains(reply, "10230")) << reply;
    // The page names the tag and says why, as the log does.
    EXPECT_TRUE(contains(reply, "Occurred in KelMail around line(1)")) << reply;
    EXPECT_TRUE(contains(reply, "The mail could not be kept for sending: the spool folder " +
                                    spool + " ([SMTP] MailSpoolPath) does not exist"))
        << reply;
    // Written by the request before its reply.
    EXPECT_TRUE(contains(server.log(), "Error: Failed to write the spool file " + spool +
                                           "/mail00000001.dat: the spool folder " + spool +
                                           " ([SMTP] MailSpoolPath) does not exist"))
        << server.log();
}

TEST_F(MailServerTest, AtStartInterruptedCommitsAreRemovedAndCommittedMailGoesOut) {
    zarvtest::SmtpSink sink(server.path("sink"));
    ASSERT_TRUE(sink.running());
    std::string spool = server.path("spool");
    ::mkdir(spool.c_str(), 0700);
    server.setConfig("SMTP", "SMTP_Port", std::to_string(sink.port()));
    server.setConfig("SMTP", "MailSpoolPath", spool);
    MailMessage committed;
    committed.sender = "a@x";
    committed.to = "kept@y";
    committed.textBody = "committed before the kill";
    FILE* out = std::fopen((spool + "/mail00000001.dat").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(committed.writeRecord(out));
    std::fclose(out);
    for (const char* name : {"temp00000001.dat", "temp00000002.dat"})
        std::ofstream(spool + "/" + name) << "cut short";
    ASSERT_TRUE(start());
    std::string log = server.log();
    EXPECT_TRUE(contains(
        log, "Info: removed spool files of interrupted mail commits (temp*.dat) from " + spool +
                 ": 2"))
        << log;
    EXPECT_FALSE(contains(log, "Warning: no [SMTP] MailSpoolPath")) << log;
    for (const char* name : {"temp00000001.dat", "temp00000002.dat"})
        EXPECT_NE(::access((spool + "/" + name).c_str(), F_OK), 0) << name;
    auto mails = sink.waitForMessages(1, 30);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, std::vector<std::string>{"kept@y"});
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

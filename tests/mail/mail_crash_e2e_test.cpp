// Mail a page was told it sent survives a crash of zarvsvr: pages commit
// mail while the mail server is down or while it is slow, the daemon is
// killed with SIGKILL, and after a restart with the mail server up every
// acknowledged mail arrives, each exactly once.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fe_client.h"
#include "tests/support/scripted_smtp_peer.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/smtp_sink.h"

namespace mail_crash_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::ScriptedSmtpPeer;
using zarvtest::ServerLauncher;

constexpr int kPages = 4;
constexpr int kMailsPerPage = 10;
constexpr int kMails = kPages * kMailsPerPage;

// Holds the slow mail server's answer until the test opens it (or a long
// hang guard runs out); shared with the peer's thread, which may still be
// inside wait() when the test ends.
struct Gate {
    std::mutex lock;  // guards open
    std::condition_variable opened;
    bool open = false;
    void wait() {
        std::unique_lock<std::mutex> guard(lock);
        opened.wait_for(guard, std::chrono::seconds(120), [this] { return open; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        opened.notify_all();
    }
};

// Opens the gate when the test leaves, before the peer is joined.
struct GateOpener {
    std::shared_ptr<Gate> gate;
    ~GateOpener() { gate->release(); }
};

// The recipients of every "RCPT TO" line in a transcript, in order.
std::vector<std::string> recipientsIn(const std::string& transcript) {
    std::vector<std::string> found;
    const std::string mark = "RCPT TO: <";
    for (std::size_t at = transcript.find(mark); at != std::string::npos;
         at = transcript.find(mark, at)) {
        at += mark.size();
        found.push_back(transcript.substr(at, transcript.find('>', at) - at));
    }
    return found;
}

class MailCrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        site = server.path("site");
        spool = server.path("spool");
        ::mkdir(site.c_str(), 0700);
        ::mkdir(spool.c_str(), 0700);
        zarvtest::mapSiteRoot(server, site);
        server.setConfig("SMTP", "SMTP_Server", "127.0.0.1");
        server.setConfig("SMTP", "MailSpoolPath", spool);
        for (int page = 1; page <= kPages; ++page) {
            std::ofstream(site + "/send" + std::to_string(page) + ".kls")
                << "<kelfor i = 1 to " << kMailsPerPage << "><kelmail To=\"p" << page
                << "-#i#@y\" From=\"a@x\" Subject=\"s\">body</kelmail></kelfor>sent";
        }
    }
    bool start(int smtpPort) {
        server.setConfig("SMTP", "SMTP_Port", std::to_string(smtpPort));
        std::string why;
        bool started = server.start(&why);
        EXPECT_TRUE(started) << why;
        return started;
    }
    // Every page answered: from here on its mail counts as sent.
    void sendAll() {
        for (int page = 1; page <= kPages; ++page) {
            std::string reply = zarvtest::fetchOnce(zarvtest::scriptRequest(
                                                        "/send" + std::to_string(page) + ".kls"))
                                    .page();
            ASSERT_TRUE(contains(reply, "sent")) << reply;
        }
    }
    int spoolFiles() const {
        int count = 0;
        if (DIR* dir = ::opendir(spool.c_str())) {
            while (dirent* entry = ::readdir(dir))
                count += std::string(entry->d_name).compare(0, 4, "mail") == 0;
            ::closedir(dir);
        }
        return count;
    }
    // After the restart: waits until the sink holds `expected` mails and the
    // spool is empty, stops the server in order (so nothing is still on its
    // way) and returns how often each recipient arrived.
    std::map<std::string, int> deliveredAfterRestart(zarvtest::SmtpSink& sink,
                                                     std::size_t expected) {
        std::map<std::string, int> arrived;
        sink.waitForMessages(expected, 90);
        for (int i = 0; i < 900 && spoolFiles() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(spoolFiles(), 0) << "every spool file goes once its mail is accepted";
        int status = 0;
        EXPECT_TRUE(server.stopOrderly(&status));
        for (const auto& mail : sink.messages()) {
            for (const std::string& to : mail.to)
                ++arrived[to];
        }
        return arrived;
    }
    ServerLauncher server;
    std::string site;
    std::string spool;
};

// Every mail the pages sent, once each.
std::map<std::string, int> eachOnce() {
    std::map<std::string, int> all;
    for (int page = 1; page <= kPages; ++page) {
        for (int i = 1; i <= kMailsPerPage; ++i)
            all["p" + std::to_string(page) + "-" + std::to_string(i) + "@y"] = 1;
    }
    return all;
}

TEST_F(MailCrashTest, MailSentWhileTheMailServerIsDownSurvivesKill9) {
    ASSERT_TRUE(start(1));  // nothing listens on port 1
    sendAll();
    ASSERT_TRUE(server.killHard());
    zarvtest::SmtpSink sink(server.path("sink"));
    ASSERT_TRUE(sink.running());
    ASSERT_TRUE(start(sink.port()));
    EXPECT_EQ(deliveredAfterRestart(sink, kMails), eachOnce());
}

TEST_F(MailCrashTest, MailWaitingBehindASlowMailServerSurvivesKill9) {
    // The mail server takes three mails, then holds its answer to the next
    // "MAIL FROM": the server is killed while that mail is on its way and
    // the rest still wait.
    constexpr int kAccepted = 3;
    auto gate = std::make_shared<Gate>();
    auto mailFroms = std::make_shared<int>(0);  // the peer's thread alone
    ScriptedSmtpPeer slow({"220 slow\r\n"}, [gate, mailFroms](const std::string& command) {
        if (command.compare(0, 9, "MAIL FROM") == 0 && ++*mailFroms > kAccepted) {
            gate->wait();
            return ScriptedSmtpPeer::Pieces{ScriptedSmtpPeer::kHangUp};
        }
        return ScriptedSmtpPeer::standardAnswer(command);
    });
    GateOpener opener{gate};
    ASSERT_TRUE(start(slow.port()));
    sendAll();
    auto held = [&] {
        std::string transcript = slow.transcript();
        std::size_t count = 0;
        for (std::size_t at = transcript.find("MAIL FROM"); at != std::string::npos;
             at = transcript.find("MAIL FROM", at + 1))
            ++count;
        return count > kAccepted;
    };
    for (int i = 0; i < 1200 && !held(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(held()) << slow.transcript();
    ASSERT_TRUE(server.killHard());
    std::vector<std::string> first = recipientsIn(slow.transcript());
    ASSERT_EQ(first.size(), static_cast<std::size_t>(kAccepted)) << slow.transcript();

    zarvtest::SmtpSink sink(server.path("sink"));
    ASSERT_TRUE(sink.running());
    ASSERT_TRUE(start(sink.port()));
    std::map<std::string, int> arrived = deliveredAfterRestart(sink, kMails - kAccepted);
    for (const std::string& to : first)
        ++arrived[to];
    EXPECT_EQ(arrived, eachOnce());
}

}  // namespace

}  // namespace mail_crash_e2e_test

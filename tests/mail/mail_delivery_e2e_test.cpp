// Delivery threads and the connection pool against a real mail server
// (aiosmtpd on loopback): what arrives, what is given up, what is retried,
// and what happens to attachment files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/mail_settings.h"
#include "server/net/mail_message.h"
#include "server/net/mail_queue.h"
#include "server/net/smtp_pool.h"
#include "tests/support/mail_kit.h"
#include "tests/support/scripted_smtp_peer.h"
#include "tests/support/smtp_sink.h"
#include "tests/support/test_waits.h"

namespace mail_delivery_e2e_test {

namespace {

class MailDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(createProcessLocks());
        dir = folder.dir;
        mailSettings.NbrRetrial = 1;
        sink.reset(new zarvtest::SmtpSink(dir + "/sink"));
        ASSERT_TRUE(sink->running());
        setDeliveryPollForTests(100);
    }
    void TearDown() override { sink.reset(); }
    // One process per case: the threads start once, here.
    void startDelivery(int connections = 1) {
        addSmtpServer("127.0.0.1", sink->port(), connections);
        startMailDelivery(connections);
    }
    MailMessage* message(const std::string& to) {
        MailMessage* m = takePooledMailMessage();
        m->sender = "a@x";
        m->to = to;
        m->subject = "S";
        m->textBody = "body of " + to;
        return m;
    }
    std::string log() const { return folder.log(); }
    // Waits until the log holds the text.
    bool logShows(const std::string& text, int seconds = 20) const {
        for (int i = 0; i < seconds * 20; ++i) {
            if (log().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    zarvtest::MailLogFolder folder;
    std::string dir;
    std::unique_ptr<zarvtest::SmtpSink> sink;
};

TEST_F(MailDeliveryTest, QueuedMailArrivesOverPooledConnections) {
    startDelivery(2);
    EXPECT_EQ(mailDeliveryThreadCount(), 2);
    for (const char* to : {"one@y", "two@y", "three@y"})
        ASSERT_TRUE(enqueueMailMessage(message(to)));
    auto mails = sink->waitForMessages(3);
    ASSERT_EQ(mails.size(), 3u);
    for (const auto& mail : mails) {
        EXPECT_EQ(mail.from, "a@x");
        ASSERT_EQ(mail.to.size(), 1u);
        EXPECT_NE(mail.data.find("body of " + mail.to[0]), std::string::npos);
    }
    // A reload that raises the count adds connections, no thread.
    addSmtpServer("127.0.0.1", sink->port(), 4);
    EXPECT_EQ(smtpConnectionCount(), 4);
    EXPECT_EQ(mailDeliveryThreadCount(), 2);
}

TEST_F(MailDeliveryTest, AnUnknownRecipientIsGivenUpNotRetried) {
    mailSettings.NbrRetrial = 3;
    sink->refuse("bad@y");
    startDelivery();
    ASSERT_TRUE(enqueueMailMessage(message("bad@y")));
    ASSERT_TRUE(enqueueMailMessage(message("ok@y")));
    auto mails = sink->waitForMessages(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to[0], "ok@y");
    EXPECT_TRUE(logShows("Problem To Address: bad@y"));
    EXPECT_TRUE(logShows("Mail to bad@y given up after 1 try: 550 5.1.1 user unknown"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(queuedMailCount(), 0) << "not requeued";
    EXPECT_EQ(sink->messages().size(), 1u);
}

TEST_F(MailDeliveryTest, A421AfterDataReconnectsAndSendsOnceMore) {
    mailSettings.NbrRetrial = 2;
    sink->answer421Once();
    startDelivery();
    ASSERT_TRUE(enqueueMailMessage(message("b@y")));
    auto mails = sink->waitForMessages(1);
    ASSERT_EQ(mails.size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(sink->messages().size(), 1u) << "stored once";
}

TEST_F(MailDeliveryTest, RemovableAttachmentsGoOnlyOnceAccepted) {
    sink->refuse("bad@y");
    startDelivery();
    auto attach = [&](MailMessage* m, const std::string& name) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "file " << name;
        MailAttachment a;
        a.path = path;
        a.name = name;
        a.removeAfterSend = 1;
        m->attachments.push_back(a);
        return path;
    };
    MailMessage* refused = message("bad@y");
    std::string kept = attach(refused, "kept.txt");
    MailMessage* accepted = message("ok@y");
    std::string gone = attach(accepted, "gone.txt");
    MailMessage* missing = message("ok@y");
    std::string never = attach(missing, "never.txt");
    ::unlink(never.c_str());
    ASSERT_TRUE(enqueueMailMessage(refused));
    ASSERT_TRUE(enqueueMailMessage(missing));
    ASSERT_TRUE(enqueueMailMessage(accepted));
    auto mails = sink->waitForMessages(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].data.find("ZmlsZSBnb25lLnR4dA=="), std::string::npos);
    // The server stores the mail before its answer reaches the client.
    for (int i = 0; i < 100 && ::access(gone.c_str(), F_OK) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(::access(gone.c_str(), F_OK), 0) << "removed after acceptance";
    EXPECT_EQ(::access(kept.c_str(), F_OK), 0) << "kept when the recipient was refused";
    EXPECT_TRUE(logShows("Attachment file " + never + " does not exist"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(sink->messages().size(), 1u) << "the mail without its file is given up";
}

TEST_F(MailDeliveryTest, AnInjectedRecipientDeliversNothing) {
    startDelivery();
    MailMessage* m = message("b@y\r\nRCPT TO:<e@z>");
    m->subject = "x\r\nBcc: e@z";
    ASSERT_TRUE(enqueueMailMessage(m));
    MailMessage* clean = message("ok@y");
    clean->subject = "x\r\nBcc: e@z";
    ASSERT_TRUE(enqueueMailMessage(clean));
    auto mails = sink->waitForMessages(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, std::vector<std::string>{"ok@y"});
    EXPECT_NE(mails[0].data.find("Subject: xBcc: e@z\r\n"), std::string::npos) << mails[0].data;
    EXPECT_EQ(mails[0].data.find("\r\nBcc:"), std::string::npos);
    EXPECT_TRUE(logShows("Problem To Address: "));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(sink->messages().size(), 1u);
}

// A mail read back from a spool or queue file carries no Date or
// Message-ID: it gets them before its first send, and the attempt after a
// 421 sends the same ones.
TEST_F(MailDeliveryTest, ARetriedMailKeepsItsDateAndMessageId) {
    mailSettings.NbrRetrial = 2;
    auto dots = std::make_shared<std::atomic<int>>(0);
    zarvtest::ScriptedSmtpPeer peer({"220 hi\r\n"}, [dots](const std::string& command) {
        if (command == "." && ++*dots == 1)
            return zarvtest::ScriptedSmtpPeer::Pieces{"421 try again later\r\n"};
        return zarvtest::ScriptedSmtpPeer::standardAnswer(command);
    });
    addSmtpServer("127.0.0.1", peer.port(), 1);
    startMailDelivery(1);
    ASSERT_TRUE(enqueueMailMessage(message("b@y")));
    ASSERT_TRUE(zarvtest::eventually([&] { return dots->load() >= 2; }, std::chrono::seconds(20)));
    std::string transcript = peer.transcript();
    std::vector<std::string> ids;
    std::vector<std::string> dates;
    for (std::size_t at = transcript.find("DATA\r\n"); at != std::string::npos;
         at = transcript.find("DATA\r\n", at + 1)) {
        std::string data = transcript.substr(at, transcript.find("\r\n.\r\n", at) - at);
        for (auto field :
             {std::make_pair("\r\nDate: ", &dates), std::make_pair("\r\nMessage-ID: ", &ids)}) {
            std::size_t line = data.find(field.first);
            ASSERT_NE(line, std::string::npos) << field.first << " in " << data;
            line += std::strlen(field.first);
            field.second->push_back(data.substr(line, data.find("\r\n", line) - line));
        }
    }
    ASSERT_EQ(ids.size(), 2u) << transcript;
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(dates[0], dates[1]);
    EXPECT_EQ(ids[0].front(), '<');
}

TEST_F(MailDeliveryTest, SynchronousSendsUseThePool) {
    addSmtpServer("127.0.0.1", sink->port(), 1);
    vxstring error;
    EXPECT_TRUE(sendMailNow(message("now@y"), error));
    ASSERT_EQ(sink->messages().size(), 1u);
    sink->refuse("bad@y");
    EXPECT_FALSE(sendMailNow(message("bad@y"), error));
    EXPECT_STREQ(error, "Bad from or to address: 550 5.1.1 user unknown");
}

// Mail servers end idle sessions (postfix after 300 s, sooner under load),
// with a 421 or by closing. A pooled connection the server has ended is
// stale, not a failed try: the mail goes on a new connection, even with
// one try allowed. Idle times are short here: the sink ends a session after
// half a second, the delivery thread keeps its connection two seconds.
class StaleConnectionTest : public MailDeliveryTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StaleConnectionTest, QueuedMailGoesOnANewConnection) {
    sink->endIdleSessions(0.5, GetParam());
    setDeliveryPollForTests(1000);
    startDelivery();
    ASSERT_TRUE(enqueueMailMessage(message("one@y")));
    ASSERT_EQ(sink->waitForMessages(1).size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ASSERT_TRUE(enqueueMailMessage(message("two@y")));
    auto mails = sink->waitForMessages(2, 10);
    ASSERT_EQ(mails.size(), 2u) << log();
    EXPECT_EQ(mails[1].to[0], "two@y");
    EXPECT_EQ(log().find("given up"), std::string::npos) << log();
}

// A ForegroundMail beside queued mail: the connection the delivery thread
// keeps between mails is free for it, and a stale one is opened again.
TEST_P(StaleConnectionTest, ASynchronousSendTakesTheConnectionQueuedMailLeftIdle) {
    sink->endIdleSessions(0.5, GetParam());
    setDeliveryPollForTests(1000);
    startDelivery();
    ASSERT_TRUE(enqueueMailMessage(message("queued@y")));
    ASSERT_EQ(sink->waitForMessages(1).size(), 1u);
    vxstring error;
    EXPECT_TRUE(sendMailNow(message("now@y"), error)) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_TRUE(sendMailNow(message("later@y"), error)) << error;
    auto mails = sink->waitForMessages(3, 10);
    ASSERT_EQ(mails.size(), 3u) << log();
    EXPECT_EQ(mails[2].to[0], "later@y");
}

// A mail server that answers the first message's "." a second late, so
// that the connection stays in one sender's hands meanwhile; `dots` counts
// the messages it took.
std::unique_ptr<zarvtest::ScriptedSmtpPeer> slowFirstMessagePeer(
    std::shared_ptr<std::atomic<int>> dots) {
    return std::make_unique<zarvtest::ScriptedSmtpPeer>(
        std::vector<std::string>{"220 hi\r\n"}, [dots](const std::string& command) {
            if (command == "." && ++*dots == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            return zarvtest::ScriptedSmtpPeer::standardAnswer(command);
        });
}

// A ForegroundMail while the delivery thread is sending on the only
// connection waits for it (a bounded time) instead of failing.
TEST_F(MailDeliveryTest, ASynchronousSendWaitsForTheConnectionInUse) {
    auto dots = std::make_shared<std::atomic<int>>(0);
    auto peer = slowFirstMessagePeer(dots);
    addSmtpServer("127.0.0.1", peer->port(), 1);
    startMailDelivery(1);
    ASSERT_TRUE(enqueueMailMessage(message("queued@y")));
    ASSERT_TRUE(zarvtest::eventually([&] { return dots->load() >= 1; }, std::chrono::seconds(10)));
    vxstring error;
    EXPECT_TRUE(sendMailNow(message("now@y"), error)) << error;
    EXPECT_EQ(dots->load(), 2);
}

// Queued mail while a ForegroundMail sends on the only connection waits for
// that connection: the delivery thread took the mail, found no idle
// connection and logged "No SMTP server available to use" and "No active
// SMTP connection available" for a server that was there, then put the
// mail back at the end of the queue.
TEST_F(MailDeliveryTest, QueuedMailWaitsForTheConnectionASynchronousSendUses) {
    auto dots = std::make_shared<std::atomic<int>>(0);
    auto peer = slowFirstMessagePeer(dots);
    addSmtpServer("127.0.0.1", peer->port(), 1);
    startMailDelivery(1);
    std::thread foreground([this] {
        vxstring error;
        EXPECT_TRUE(sendMailNow(message("now@y"), error)) << error;
    });
    ASSERT_TRUE(zarvtest::eventually([&] { return dots->load() >= 1; }, std::chrono::seconds(10)));
    ASSERT_TRUE(enqueueMailMessage(message("queued@y")));
    foreground.join();
    ASSERT_TRUE(zarvtest::eventually([&] { return dots->load() >= 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(log().find("No SMTP server available"), std::string::npos) << log();
    EXPECT_EQ(log().find("No active SMTP connection"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(EndedBy, StaleConnectionTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "A421" : "Closing");
                         });

// ---------------------------------------------------------------- wake-ups

using Clock = std::chrono::steady_clock;

// Mails the peer has taken whole (counted at their "." line, before its
// answer), shared with the peer's thread.
struct Arrivals {
    std::mutex lock;  // guards count
    std::condition_variable arrived;
    int count = 0;
    int add() {
        std::lock_guard<std::mutex> guard(lock);
        arrived.notify_all();
        return ++count;
    }
    bool reach(int wanted, Clock::time_point deadline) {
        std::unique_lock<std::mutex> guard(lock);
        return arrived.wait_until(guard, deadline, [&] { return count >= wanted; });
    }
};

// What the delivery thread's idle-wait hook does (it is a plain function).
std::atomic<bool> holdArmed{false};  // the next idle wait is held once
std::atomic<bool> holdReached{false};
std::atomic<unsigned> hookCalls{0};

// Holds the first idle wait after the first mail went out, so the test can
// commit a mail in the moment between "the queue is empty" and the wait.
void holdOnce() {
    if (holdArmed.exchange(false)) {
        holdReached = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

// Stretches some idle waits' start by up to a few tenths of a millisecond,
// so commits land on every side of it.
void jitter() {
    unsigned n = hookCalls++;
    if (n % 3 == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(n % 700));
}

// One delivery thread with the real poll and idle-wait times, a spool folder,
// and a peer that counts what it takes: a mail that is not delivered within
// 2 seconds was lost to a wake-up nobody saw (the thread would find it only
// after its 240-second idle wait).
class MailWakeUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(createProcessLocks());
        mailSettings.NbrRetrial = 1;
        mailSettings.MailSpoolPath = folder.dir + "/spool";
        ASSERT_EQ(::mkdir(mailSettings.MailSpoolPath.c_str(), 0700), 0);
        setDeliveryPollForTests(0);
        auto counted = arrivals;
        peer.reset(new zarvtest::ScriptedSmtpPeer(
            {"220 hi\r\n"}, [counted](const std::string& command) {
                if (command == "." && counted->add() == 1)
                    holdArmed = true;
                return zarvtest::ScriptedSmtpPeer::standardAnswer(command);
            }));
        ASSERT_GT(peer->port(), 0);
        addSmtpServer("127.0.0.1", peer->port(), 1);
        startMailDelivery(1);
    }
    void TearDown() override { setIdleWaitHookForTests(nullptr); }
    void commit(int n) {
        MailMessage* m = takePooledMailMessage();
        m->sender = "a@x";
        m->to = "m" + std::to_string(n) + "@y";
        m->textBody = "mail " + std::to_string(n);
        ASSERT_TRUE(enqueueMailMessage(m)) << n;
    }
    zarvtest::MailLogFolder folder;
    std::shared_ptr<Arrivals> arrivals = std::make_shared<Arrivals>();
    std::unique_ptr<zarvtest::ScriptedSmtpPeer> peer;
};

TEST_F(MailWakeUpTest, AMailCommittedAsTheThreadStartsItsIdleWaitGoesAtOnce) {
    setIdleWaitHookForTests(holdOnce);
    commit(1);
    ASSERT_TRUE(arrivals->reach(1, Clock::now() + std::chrono::seconds(10)));
    ASSERT_TRUE(zarvtest::eventually([] { return holdReached.load(); },
                                     std::chrono::seconds(10)));
    commit(2);
    EXPECT_TRUE(arrivals->reach(2, Clock::now() + std::chrono::seconds(2)))
        << "the mail waits for the idle wait to run out";
}

TEST_F(MailWakeUpTest, MailCommittedOneByOneAndInBurstsIsEachDeliveredWithinTwoSeconds) {
    setIdleWaitHookForTests(jitter);
    const std::chrono::seconds bound(2);
    const int bursts[] = {2, 3, 5, 10, 20, 40, 70};  // 150 mails
    int committed = 0;
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 150; ++i) {
            auto deadline = Clock::now() + bound;
            commit(++committed);
            ASSERT_TRUE(arrivals->reach(committed, deadline))
                << "round " << round << ", mail " << committed << " of one by one";
        }
        for (int size : bursts) {
            auto deadline = Clock::now() + bound;
            for (int i = 0; i < size; ++i)
                commit(++committed);
            ASSERT_TRUE(arrivals->reach(committed, deadline))
                << "round " << round << ", burst of " << size << " up to mail " << committed;
        }
    }
    EXPECT_EQ(committed, 20 * 300);
}

}  // namespace

}  // namespace mail_delivery_e2e_test

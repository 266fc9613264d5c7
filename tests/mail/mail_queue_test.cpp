// The queue and its spool files, with no delivery running: overflow to
// private spool files, skipped names, failures that keep the message with
// the caller, unreadable spool files moved aside, and the queue file of an
// orderly stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "server/core/log.h"
#include "server/core/process_locks.h"
#include "server/core/server_config.h"
#include "server/net/mail_builder.h"
#include "server/net/mail_message.h"
#include "server/net/mail_queue.h"
#include "tests/support/mail_kit.h"

namespace mail_queue_test {

namespace {

class MailQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(createProcessLocks());
        folder.reset(new zarvtest::MailLogFolder);
        dir = folder->dir;
        serverConfig.MailSpoolPath = dir;
        clearMailQueue();
        resetSpoolCountersForTests();
    }
    void TearDown() override {
        clearMailQueue();
        setSpoolRenameFailureForTests(false);
        serverConfig.MailSpoolPath.clear();
        folder.reset();
    }
    bool exists(const std::string& name) const { return access((dir + "/" + name).c_str(), F_OK) == 0; }
    int mode(const std::string& name) const {
        struct stat info;
        return stat((dir + "/" + name).c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
    }
    std::string log() const { return folder->log(); }
    MailMessage* message(const std::string& to) {
        MailMessage* m = takePooledMailMessage();
        m->sender = "a@x";
        m->to = to;
        return m;
    }
    std::string listing() const {
        std::string command = "ls '" + dir + "' > '" + dir + ".ls'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(dir + ".ls");
        std::stringstream s;
        s << in.rdbuf();
        std::remove((dir + ".ls").c_str());
        return s.str();
    }
    std::unique_ptr<zarvtest::MailLogFolder> folder;
    std::string dir;
};

TEST_F(MailQueueTest, OverflowGoesToPrivateSpoolFilesSkippingTakenNames) {
    zarvtest::fillMailQueue();
    ASSERT_TRUE(enqueueMailMessage(message("over@x")));
    EXPECT_EQ(queuedMailCount(), kMailQueueLimit);
    EXPECT_TRUE(exists("mail00000001.dat"));
    EXPECT_EQ(mode("mail00000001.dat"), 0600);
    // A name in use is skipped.
    std::ofstream(dir + "/mail00000002.dat") << "taken";
    ASSERT_TRUE(enqueueMailMessage(message("next@x")));
    EXPECT_TRUE(exists("mail00000003.dat"));
    EXPECT_EQ(listing().find("temp"), std::string::npos) << "no temporary file stays";
    // Requeueing ignores the limit.
    EXPECT_TRUE(requeueMailMessage(message("back@x")));
    EXPECT_EQ(queuedMailCount(), kMailQueueLimit + 1);
}

TEST_F(MailQueueTest, WithoutSpoolFolderTheCommitFailsAndTheBuilderKeepsTheMessage) {
    serverConfig.MailSpoolPath.clear();
    zarvtest::fillMailQueue();
    MailBuilder builder;
    builder.setTo("b@y");
    EXPECT_FALSE(builder.commit());
    ASSERT_NE(builder.message(), nullptr);
    EXPECT_EQ(builder.message()->to, "b@y");
    EXPECT_TRUE(builder.errorText.empty());
}

TEST_F(MailQueueTest, AFailedRenameFailsTheCommitAndLeavesNoFile) {
    zarvtest::fillMailQueue();
    setSpoolRenameFailureForTests(true);
    MailBuilder builder;
    builder.setTo("b@y");
    EXPECT_FALSE(builder.commit());
    EXPECT_NE(builder.message(), nullptr);
    EXPECT_EQ(listing().find(".dat"), std::string::npos) << listing();
}

TEST_F(MailQueueTest, SpoolFilesReloadAndAnUnreadableOneIsMovedAside) {
    std::ofstream(dir + "/mail00000007.dat") << "not a record";
    std::deque<std::string> pending;
    ASSERT_EQ(scanSpoolDirectory(pending), 1);
    EXPECT_TRUE(loadSpoolFile(pending.front())) << "done with: the next one may go on";
    EXPECT_FALSE(exists("mail00000007.dat"));
    EXPECT_TRUE(exists("bad00000001.dat"));
    EXPECT_NE(log().find("unreadable spool file"), std::string::npos);
    // A good one is queued and removed.
    zarvtest::fillMailQueue();
    ASSERT_TRUE(enqueueMailMessage(message("spooled@x")));
    clearMailQueue();
    ASSERT_EQ(scanSpoolDirectory(pending), 1);
    EXPECT_TRUE(loadSpoolFile(pending.front()));
    std::vector<MailMessage> queued = zarvtest::queuedMails();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].to, "spooled@x");
    EXPECT_EQ(listing().find("mail0"), std::string::npos);
}

TEST_F(MailQueueTest, QueueFileKeepsOrderAndIsPrivate) {
    for (const char* to : {"one@x", "two@x", "three@x"})
        enqueueMailMessage(message(to));
    MailMessage* withCc = takePooledMailMessage();
    withCc->to = "four@x";
    withCc->cc = "cc@x";
    enqueueMailMessage(withCc);
    ASSERT_TRUE(saveMailQueue());
    EXPECT_EQ(queuedMailCount(), 0);
    EXPECT_EQ(mode("tosendmails.dat"), 0600);
    std::ifstream in(dir + "/tosendmails.dat", std::ios::binary);
    char count[4];
    in.read(count, 4);
    EXPECT_EQ(std::string(count, 4), std::string("\4\0\0\0", 4));
    ASSERT_TRUE(loadSavedMailQueue());
    EXPECT_FALSE(exists("tosendmails.dat"));
    std::vector<MailMessage> queued = zarvtest::queuedMails();
    ASSERT_EQ(queued.size(), 4u);
    EXPECT_EQ(queued[0].to, "one@x");
    EXPECT_EQ(queued[2].to, "three@x");
    EXPECT_EQ(queued[3].cc, "cc@x");
}

TEST_F(MailQueueTest, EmptyQueueLeavesNoFileAndACutFileIsKept) {
    std::ofstream(dir + "/tosendmails.dat") << "stale";
    ASSERT_TRUE(saveMailQueue());
    EXPECT_FALSE(exists("tosendmails.dat")) << "a stale file goes";
    // A file cut short: what was read stays queued, the file stays.
    enqueueMailMessage(message("kept@x"));
    enqueueMailMessage(message("lost@x"));
    ASSERT_TRUE(saveMailQueue());
    std::string path = dir + "/tosendmails.dat";
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    ASSERT_EQ(truncate(path.c_str(), info.st_size - 3), 0);
    EXPECT_FALSE(loadSavedMailQueue());
    EXPECT_TRUE(exists("tosendmails.dat"));
    EXPECT_EQ(queuedMailCount(), 1);
    EXPECT_NE(log().find("Error: Failed to load saved mails from " + path), std::string::npos);
    // The next stop replaces it whole.
    ASSERT_TRUE(saveMailQueue());
    ASSERT_TRUE(loadSavedMailQueue());
    EXPECT_EQ(queuedMailCount(), 1);
}

TEST_F(MailQueueTest, AFailedWriteKeepsTheOldFileAndNoTemporaryOne) {
    enqueueMailMessage(message("a@x"));
    ASSERT_TRUE(saveMailQueue());
    MailMessage* big = message("b@x");
    big->textBody.assign(64 * 1024, 'x');
    enqueueMailMessage(big);
    // Files may not grow past 4 KiB: the write fails half way (even for root).
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit limit, saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    limit = saved;
    limit.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    bool written = saveMailQueue();
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(written);
    EXPECT_EQ(listing(), "tosendmails.dat\nzarvel.log\n");
    EXPECT_NE(log().find("Error: Failed to save mails to "), std::string::npos);
    ASSERT_TRUE(loadSavedMailQueue());
    std::vector<MailMessage> queued = zarvtest::queuedMails();
    ASSERT_GE(queued.size(), 2u);
    EXPECT_EQ(queued.back().to, "a@x") << "the old file is whole";
}

}  // namespace

}  // namespace mail_queue_test

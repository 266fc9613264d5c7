// The queue and its spool files, with no delivery running: every committed
// mail on disk until it is delivered, overflow to private spool files,
// skipped names, failures that keep the message with the caller, unreadable
// spool files moved aside, and the queue file of an orderly stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/mail_settings.h"
#include "server/net/mail_builder.h"
#include "server/net/mail_message.h"
#include "server/net/mail_queue.h"
#include "tests/support/mail_kit.h"

namespace mail_queue_test {

namespace {

// Fixture giving each test a fresh log folder as the spool folder, an empty queue and reset spool
// counters, which is why every test can expect its first spool file to be named mail00000001.dat.
class MailQueueTest : public ::testing::Test {
protected:
    // MailSpoolPath is set to the folder before the queue is cleared and the counters are reset,
    // so any clearing already works against this test's folder.
    void SetUp() override {
        ASSERT_TRUE(createProcessLocks());
        folder.reset(new zarvtest::MailLogFolder);
        dir = folder->dir;
        mailSettings.MailSpoolPath = dir;
        clearMailQueue();
        resetSpoolCountersForTests();
    }
    // The queue is cleared while MailSpoolPath still names the folder, and the forced rename
    // failure is switched off so it cannot carry over into the next test. The folder itself goes
    // last.
    void TearDown() override {
        clearMailQueue();
        setSpoolRenameFailureForTests(false);
        mailSettings.MailSpoolPath.clear();
        folder.reset();
    }
    // F_OK only asks whether the name exists, so a folder counts too; the check on the folder
    // named temp00000002.dat relies on this.
    bool exists(const std::string& name) const {
        return access((dir + "/" + name).c_str(), F_OK) == 0;
    }
    // Returns only the permission bits, for example 0600 for a private spool file, or -1 when stat
    // fails, so a missing file never matches an expected mode.
    int mode(const std::string& name) const {
        struct stat info;
        return stat((dir + "/" + name).c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777)
                                                            : -1;
    }
    std::string log() const { return folder->log(); }
    // Takes a message from the pool with a fixed sender, so only the recipient differs between the
    // messages a test queues.
    MailMessage* message(const std::string& to) {
        MailMessage* m = takePooledMailMessage();
        m->sender = "a@x";
        m->to = to;
        return m;
    }
    // Writes the ls output to a sibling file named dir + ".ls", outside the spool folder, so the
    // listing file never shows up in its own output. Redirected ls prints one sorted name per
    // line, and exact comparisons of the listing depend on that.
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

// The message a spool file holds.
MailMessage readSpoolFile(const std::string& path) {
    // A missing file or a bad record fails the test, but the message is still returned so the
    // caller's field checks can run.
    MailMessage m;
    FILE* in = std::fopen(path.c_str(), "rb");
    EXPECT_NE(in, nullptr) << path;
    if (in != nullptr) {
        EXPECT_TRUE(m.readRecord(in));
        std::fclose(in);
    }
    return m;
}

TEST_F(MailQueueTest, ACommittedMailIsOnDiskUntilItIsDeliveredAndLoadedOnce) {
    MailBuilder builder;
    builder.setTo("b@y");
    builder.setCc("c@y");
    ASSERT_TRUE(builder.commit());
    // The committed spool file is private to the server's account.
    EXPECT_EQ(mode("mail00000001.dat"), 0600);
    EXPECT_EQ(readSpoolFile(dir + "/mail00000001.dat").cc, "c@y") << "the whole record";
    // No temp*.dat file from the commit is left behind once the mail is committed.
    EXPECT_EQ(listing().find("temp"), std::string::npos);
    std::vector<MailMessage> queued = zarvtest::queuedMails();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].spoolFile, dir + "/mail00000001.dat");
    // Neither a scan nor a load takes the file of a queued message again.
    std::deque<std::string> pending;
    // The scan finds nothing because the file belongs to the queued message.
    EXPECT_EQ(scanSpoolDirectory(pending), 0);
    bool loaded = true;
    // The load returns true, meaning it is done with the file, but sets loaded to false because
    // the message is already queued, so the count stays at 1.
    EXPECT_TRUE(loadSpoolFile(dir + "/mail00000001.dat", &loaded));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(queuedMailCount(), 1);
    // A failed attempt keeps the file; delivery removes it.
    MailMessage* taken = nullptr;
    ASSERT_TRUE(dequeueMailMessage(taken));
    // A dequeue followed by a requeue stands for a failed delivery attempt.
    requeueMailMessage(taken);
    ASSERT_TRUE(dequeueMailMessage(taken));
    EXPECT_TRUE(exists("mail00000001.dat"));
    // Finishing the message deletes its spool file and releases the hold, which leaves the held
    // count at 0.
    finishMailMessage(taken);
    EXPECT_FALSE(exists("mail00000001.dat"));
    EXPECT_EQ(heldSpoolFileCount(), 0);
}

TEST_F(MailQueueTest, AtStartOnlyTheFilesOfInterruptedCommitsAreRemoved) {
    ASSERT_TRUE(enqueueMailMessage(message("kept@y")));
    ASSERT_TRUE(exists("mail00000001.dat"));
    // Each of these is "temp", exactly eight digits and ".dat", including all zeros.
    const char* interrupted[] = {"temp00000001.dat", "temp79999999.dat", "temp00000000.dat"};
    // Each name breaks that pattern in one way: seven or nine digits, a letter among the digits, a
    // capital T, an extra suffix, another extension, a prefix, another stem, or no digits.
    const char* others[] = {"temp0000001.dat",  "temp000000001.dat",    "temp0000000x.dat",
                            "Temp00000001.dat", "temp00000001.dat.bak", "temp00000001.txt",
                            "xtemp00000001.dat", "bad00000001.dat",     "temp.txt"};
    for (const char* name : interrupted)
        std::ofstream(dir + "/" + name) << "cut short";
    for (const char* name : others)
        std::ofstream(dir + "/" + name) << "not ours";
    // A folder whose name matches the pattern must survive the cleanup.
    ASSERT_EQ(mkdir((dir + "/temp00000002.dat").c_str(), 0700), 0);

    // The return value is the number of files removed, which is the three interrupted ones.
    EXPECT_EQ(removeInterruptedSpoolFiles(dir), 3);
    for (const char* name : interrupted)
        EXPECT_FALSE(exists(name)) << name;
    for (const char* name : others)
        EXPECT_TRUE(exists(name)) << name;
    EXPECT_TRUE(exists("temp00000002.dat")) << "a folder";
    EXPECT_TRUE(exists("mail00000001.dat")) << "a committed mail";
    EXPECT_EQ(readSpoolFile(dir + "/mail00000001.dat").to, "kept@y");

    // The start-up check says how many went, and nothing when none did.
    std::ofstream(dir + "/temp00000005.dat") << "cut short";
    checkSpoolFolderAtStart(dir, true);
    // The second call finds nothing to remove and logs nothing, so the Info line appears exactly
    // once, with a count of 1.
    checkSpoolFolderAtStart(dir, true);
    EXPECT_FALSE(exists("temp00000005.dat"));
    const std::string line =
        "Info: removed spool files of interrupted mail commits (temp*.dat) from " + dir + ": ";
    EXPECT_NE(log().find(line + "1\n"), std::string::npos) << log();
    // When find and rfind agree, the line occurs only once in the log.
    EXPECT_EQ(log().find(line), log().rfind(line)) << log();

    // Without a spool folder the check warns, when mail is delivered at all.
    const std::string warning = "Warning: no [SMTP] MailSpoolPath: queued mail is kept in memory "
                                "only and is lost if the server is killed";
    EXPECT_EQ(log().find(warning), std::string::npos);
    // The second argument is false, so no warning is logged; the warning only comes when mail is
    // delivered.
    checkSpoolFolderAtStart("", false);
    EXPECT_EQ(log().find(warning), std::string::npos);
    checkSpoolFolderAtStart("", true);
    EXPECT_NE(log().find(warning), std::string::npos) << log();
}

TEST_F(MailQueueTest, ASpoolFileThatCannotBeWrittenFailsTheCommit) {
    // The spool path is a subfolder that was never created, so the spool file cannot be written.
    mailSettings.MailSpoolPath = dir + "/missing";
    MailBuilder builder;
    builder.setTo("b@y");
    // The commit reports failure and the builder keeps the message, so the caller still has the
    // mail.
    EXPECT_FALSE(builder.commit()) << "not acknowledged when it could not be kept";
    ASSERT_NE(builder.message(), nullptr);
    EXPECT_EQ(builder.message()->to, "b@y");
    EXPECT_EQ(queuedMailCount(), 0);
    EXPECT_EQ(heldSpoolFileCount(), 0);
    // The error still names the file that would have been written, number 1, along with the
    // reason.
    EXPECT_NE(log().find("Error: Failed to write the spool file " + dir +
                         "/missing/mail00000001.dat: the spool folder " + dir +
                         "/missing ([SMTP] MailSpoolPath) does not exist\n"),
              std::string::npos)
        << log();
}

TEST_F(MailQueueTest, TheSpoolFolderCheckSaysWhatIsWrongWithTheFolder) {
    std::ofstream(dir + "/a-file") << "not a folder";
    // Mode 0500 gives read and search permission but not write.
    ASSERT_EQ(mkdir((dir + "/locked").c_str(), 0500), 0);
    const struct {
        std::string folder;
        std::string problem;  // empty: no line
    } cases[] = {
        {dir, ""},
        {dir + "/missing", "does not exist"},
        {dir + "/missing/deeper", "does not exist"},
        {dir + "/a-file", "is not a folder"},
        {dir + "/a-file/below", "does not exist"},
        // root writes anywhere
        {dir + "/locked", geteuid() == 0 ? "" : "is not writable by the server's account"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(spoolFolderProblem(c.folder), c.problem) << c.folder;
        std::string before = log();
        checkSpoolFolder(c.folder);
        // Only the log text written by this case's checkSpoolFolder call is kept.
        std::string added = log().substr(before.size());
        if (c.problem.empty())
            EXPECT_EQ(added, "") << c.folder;
        else
            EXPECT_NE(added.find("Error: the spool folder " + c.folder + " ([SMTP] MailSpoolPath) " +
                                 c.problem + ": every mail committed fails with error 10230"),
                      std::string::npos)
                << added;
    }
    checkSpoolFolder("");  // no folder configured: the warning at start says so
    // Write permission is given back to the folder before TearDown removes it.
    chmod((dir + "/locked").c_str(), 0700);
}

TEST_F(MailQueueTest, AtAnOrderlyStopSpooledMailStaysInItsFiles) {
    for (const char* to : {"one@x", "two@x"})
        ASSERT_TRUE(enqueueMailMessage(message(to)));
    // After the save the queue is empty, and no queue file is written because every message
    // already has a spool file.
    ASSERT_TRUE(saveMailQueue());
    EXPECT_EQ(queuedMailCount(), 0);
    EXPECT_FALSE(exists("tosendmails.dat")) << "nothing is kept twice";
    EXPECT_EQ(heldSpoolFileCount(), 0);
    // The next start loads both from their files.
    std::deque<std::string> pending;
    // Both spool files are found as pending on the next start.
    ASSERT_EQ(scanSpoolDirectory(pending), 2);
    for (const std::string& path : pending)
        EXPECT_TRUE(loadSpoolFile(path));
    EXPECT_EQ(queuedMailCount(), 2);
    // Loading both puts each file back on hold for its queued message.
    EXPECT_EQ(heldSpoolFileCount(), 2);
    EXPECT_TRUE(exists("mail00000001.dat"));
    EXPECT_TRUE(exists("mail00000002.dat"));
}

TEST_F(MailQueueTest, OverflowGoesToPrivateSpoolFilesSkippingTakenNames) {
    // With the queue at kMailQueueLimit, the next enqueue goes to a spool file instead, and the
    // in-memory count stays at the limit.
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
    // Overflow files are not queued in memory, so none of them is held.
    EXPECT_EQ(heldSpoolFileCount(), 0) << "only the files wait: the spool thread may load them";
    // Requeueing ignores the limit.
    EXPECT_TRUE(requeueMailMessage(message("back@x")));
    EXPECT_EQ(queuedMailCount(), kMailQueueLimit + 1);
}

TEST_F(MailQueueTest, WithoutSpoolFolderTheCommitFailsAndTheBuilderKeepsTheMessage) {
    // With no spool folder and a full queue, the mail has nowhere to go.
    mailSettings.MailSpoolPath.clear();
    zarvtest::fillMailQueue();
    MailBuilder builder;
    builder.setTo("b@y");
    EXPECT_FALSE(builder.commit());
    ASSERT_NE(builder.message(), nullptr);
    EXPECT_EQ(builder.message()->to, "b@y");
    // No error text is set on the builder in this case.
    EXPECT_TRUE(builder.errorText.empty());
}

TEST_F(MailQueueTest, AFailedRenameFailsTheCommitAndLeavesNoFile) {
    zarvtest::fillMailQueue();
    // The forced rename failure makes the commit fail after its temporary file has been written.
    setSpoolRenameFailureForTests(true);
    MailBuilder builder;
    builder.setTo("b@y");
    EXPECT_FALSE(builder.commit());
    EXPECT_NE(builder.message(), nullptr);
    // Neither the temporary file nor a mail file is left, because no ".dat" name appears at all.
    EXPECT_EQ(listing().find(".dat"), std::string::npos) << listing();
}

TEST_F(MailQueueTest, SpoolFilesReloadAndAnUnreadableOneIsMovedAside) {
    // The file has a valid spool name but content that is not a record.
    std::ofstream(dir + "/mail00000007.dat") << "not a record";
    std::deque<std::string> pending;
    ASSERT_EQ(scanSpoolDirectory(pending), 1);
    // The unreadable file is renamed to bad00000001.dat, which is numbered apart from the mail
    // files.
    EXPECT_TRUE(loadSpoolFile(pending.front())) << "done with: the next one may go on";
    EXPECT_FALSE(exists("mail00000007.dat"));
    EXPECT_TRUE(exists("bad00000001.dat"));
    EXPECT_NE(log().find("unreadable spool file"), std::string::npos);
    // A good one is queued and stays on disk until it is delivered.
    zarvtest::fillMailQueue();
    ASSERT_TRUE(enqueueMailMessage(message("spooled@x")));
    // Clearing empties the queue in memory but leaves the overflow file on disk for the scan to
    // find.
    clearMailQueue();
    ASSERT_EQ(scanSpoolDirectory(pending), 1);
    bool queuedOne = false;
    EXPECT_TRUE(loadSpoolFile(pending.front(), &queuedOne));
    EXPECT_TRUE(queuedOne);
    std::vector<MailMessage> queued = zarvtest::queuedMails();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].to, "spooled@x");
    EXPECT_EQ(queued[0].spoolFile, pending.front());
    // The reloaded file is held again, so a scan does not offer it twice.
    EXPECT_EQ(scanSpoolDirectory(pending), 0) << "held while queued";
}

TEST_F(MailQueueTest, QueueFileKeepsOrderAndIsPrivate) {
    // Mail kept in memory only goes into the queue file; mail with a spool
    // file stays in that file.
    for (const char* to : {"one@x", "two@x", "three@x"})
        zarvtest::enqueueInMemory(message(to));
    ASSERT_TRUE(enqueueMailMessage(message("spooled@x")));
    MailMessage* withCc = takePooledMailMessage();
    withCc->to = "four@x";
    withCc->cc = "cc@x";
    zarvtest::enqueueInMemory(withCc);
    ASSERT_TRUE(saveMailQueue());
    EXPECT_TRUE(exists("mail00000001.dat"));
    EXPECT_EQ(queuedMailCount(), 0);
    EXPECT_EQ(mode("tosendmails.dat"), 0600);
    std::ifstream in(dir + "/tosendmails.dat", std::ios::binary);
    char count[4];
    in.read(count, 4);
    // The queue file begins with a little-endian count of 4, covering only the four in-memory
    // messages and not the spooled one.
    EXPECT_EQ(std::string(count, 4), std::string("\4\0\0\0", 4));
    // A successful load deletes the queue file.
    ASSERT_TRUE(loadSavedMailQueue());
    EXPECT_FALSE(exists("tosendmails.dat"));
    std::vector<MailMessage> queued = zarvtest::queuedMails();
    ASSERT_EQ(queued.size(), 4u);
    EXPECT_EQ(queued[0].to, "one@x");
    EXPECT_EQ(queued[2].to, "three@x");
    EXPECT_EQ(queued[3].cc, "cc@x");
    // With a spool folder, mail read back gets its spool file before the
    // queue file goes.
    for (const MailMessage& m : queued) {
        ASSERT_FALSE(m.spoolFile.empty()) << m.to;
        EXPECT_EQ(readSpoolFile(m.spoolFile).to, m.to);
    }
}

TEST_F(MailQueueTest, EmptyQueueLeavesNoFileAndACutFileIsKept) {
    // A stale queue file with nothing queued is removed by the save.
    std::ofstream(dir + "/tosendmails.dat") << "stale";
    ASSERT_TRUE(saveMailQueue());
    EXPECT_FALSE(exists("tosendmails.dat")) << "a stale file goes";
    // A file cut short: what was read stays queued, the file stays.
    zarvtest::enqueueInMemory(message("kept@x"));
    zarvtest::enqueueInMemory(message("lost@x"));
    ASSERT_TRUE(saveMailQueue());
    std::string path = dir + "/tosendmails.dat";
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Cutting off the last three bytes leaves the second record incomplete.
    ASSERT_EQ(truncate(path.c_str(), info.st_size - 3), 0);
    // The load fails, but the message that was read completely stays queued, and the file is kept.
    EXPECT_FALSE(loadSavedMailQueue());
    EXPECT_TRUE(exists("tosendmails.dat"));
    EXPECT_EQ(queuedMailCount(), 1);
    EXPECT_NE(log().find("Error: Failed to load saved mails from " + path), std::string::npos);
    // The next stop replaces it whole.
    ASSERT_TRUE(saveMailQueue());
    // Saving replaced the cut file, so this load succeeds and leaves one message queued.
    ASSERT_TRUE(loadSavedMailQueue());
    EXPECT_EQ(queuedMailCount(), 1);
}

TEST_F(MailQueueTest, AFailedWriteKeepsTheOldFileAndNoTemporaryOne) {
    zarvtest::enqueueInMemory(message("a@x"));
    ASSERT_TRUE(saveMailQueue());
    MailMessage* big = message("b@x");
    // A 64 KiB body is far larger than the 4 KiB file-size limit set below.
    big->textBody.assign(64 * 1024, 'x');
    zarvtest::enqueueInMemory(big);
    // Files may not grow past 4 KiB: the write fails half way (even for root).
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit limit, saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    limit = saved;
    // Only the soft limit is lowered, so setting the saved limits back succeeds.
    limit.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    bool written = saveMailQueue();
    // The limit and the signal handler are restored before any assertion can end the test early.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(written);
    // Only the old queue file and the log remain, with no temporary file.
    EXPECT_EQ(listing(), "tosendmails.dat\nzarvel.log\n");
    EXPECT_NE(log().find("Error: Failed to save mails to "), std::string::npos);
    ASSERT_TRUE(loadSavedMailQueue());
    std::vector<MailMessage> queued = zarvtest::queuedMails();
    // The messages from the old file come after those still in memory, so a@x is last.
    ASSERT_GE(queued.size(), 2u);
    EXPECT_EQ(queued.back().to, "a@x") << "the old file is whole";
}

}  // namespace

}  // namespace mail_queue_test

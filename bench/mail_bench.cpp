// Outgoing mail throughput: how fast pages can commit mail (with delivery
// running, and with the mail server down so that everything waits), mails
// per second from commit to acceptance by a real mail server (aiosmtpd on
// loopback) with 1 and 4 pooled connections, and the time the delivery
// threads take to drain 500 spool files. The spool folder is in /tmp: on a
// memory file system there the cost of flushing spool files to disk does
// not show. Each
// figure runs in a child process of its own, as delivery threads start once
// per process. The empty-queue poll is shortened to 50 ms here (2 s in the
// server), so the drain figure shows the spool thread's one-file-per-wake-up
// pace rather than the poll interval; scale it by 40 for the server's pace.
// The floor of the one-connection delivery: Python's smtplib sending mails
// of the same size to a sink of its own on one connection, in the same run
// and the same child, so that the ratio compares the two under one load.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/mail_settings.h"
#include "server/net/mail_message.h"
#include "server/net/mail_queue.h"
#include "server/net/smtp_pool.h"
#include "tests/support/smtp_sink.h"

namespace {

using Clock = std::chrono::steady_clock;

MailMessage* benchMessage(int n) {
    MailMessage* m = takePooledMailMessage();
    m->sender = "bench@x";
    m->to = "to" + std::to_string(n) + "@y";
    m->subject = "Bench";
    // 2 KB in lines of 50: a mail server refuses lines over 1000 bytes.
    for (int line = 0; line < 40; ++line)
        m->textBody += std::string(48, 'b') + "\r\n";
    return m;
}

bool waitFor(const zarvtest::SmtpSink& sink, std::size_t count, int seconds) {
    auto limit = Clock::now() + std::chrono::seconds(seconds);
    while (sink.messageCount() < count) {
        if (Clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void useSpoolFolder(const std::string& folder) {
    std::string spool = folder + "/spool";
    ::mkdir(spool.c_str(), 0700);
    mailSettings.MailSpoolPath = spool;
}

// Commits `mails` messages as pages do; the seconds it took.
double commitAll(int mails) {
    auto start = Clock::now();
    for (int n = 0; n < mails; ++n) {
        if (!enqueueMailMessage(benchMessage(n)))
            std::printf("commit %d failed\n", n);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Python's smtplib sending `mails` mails of benchMessage's size, one after
// the other on one connection, to a sink of its own: the seconds until the
// sink has stored them all, or -1.
double smtplibSeconds(const std::string& folder, int mails) {
    zarvtest::SmtpSink sink(folder + "/floor-sink");
    if (!sink.running())
        return -1;
    static const char kSender[] =
        "import smtplib, sys\n"
        "port, mails = int(sys.argv[1]), int(sys.argv[2])\n"
        "body = ('b' * 48 + '\\r\\n') * 40\n"
        "with smtplib.SMTP('127.0.0.1', port) as smtp:\n"
        "    for n in range(mails):\n"
        "        to = 'to%d@y' % n\n"
        "        text = 'From: bench@x\\r\\nTo: %s\\r\\nSubject: Bench\\r\\n\\r\\n%s' % (to, "
        "body)\n"
        "        smtp.sendmail('bench@x', [to], text)\n";
    std::string script = folder + "/floor.py";
    FILE* file = std::fopen(script.c_str(), "w");
    if (file == nullptr)
        return -1;
    bool written = std::fputs(kSender, file) >= 0;
    if (std::fclose(file) != 0 || !written)
        return -1;
    std::string command = "/usr/bin/python3 " + script + " " + std::to_string(sink.port()) + " " +
                          std::to_string(mails);
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0 || !waitFor(sink, static_cast<std::size_t>(mails), 300))
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Mails per second committed, and delivered through `connections` delivery
// threads; on one connection also the floor and the ratio to it.
int throughput(const std::string& folder, int connections, int mails) {
    ::mkdir(folder.c_str(), 0700);
    useSpoolFolder(folder);
    zarvtest::SmtpSink sink(folder + "/sink");
    if (!sink.running())
        return 2;
    addSmtpServer("127.0.0.1", sink.port(), connections);
    startMailDelivery(connections);
    auto start = Clock::now();
    double committing = commitAll(mails);
    if (!waitFor(sink, static_cast<std::size_t>(mails), 300))
        return 3;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf(
        "mail delivery, %d connection(s): %d mails in %.2f s = %.0f mails/s (committed at %.0f "
        "mails/s)\n",
        connections, mails, seconds, mails / seconds, mails / committing);
    if (connections != 1)
        return 0;
    double floor = smtplibSeconds(folder, mails);
    if (floor <= 0)
        return 4;
    std::printf(
        "mail floor, Python smtplib, 1 connection: %d mails in %.2f s = %.0f mails/s; the "
        "delivery takes %.1fx the floor's time\n",
        mails, floor, mails / floor, seconds / floor);
    return 0;
}

// Mails per second committed by `threads` request threads side by side
// while nothing is delivered (the mail server is down): every mail waits in
// the queue.
int commitOnly(const std::string& folder, int threads, int mails) {
    ::mkdir(folder.c_str(), 0700);
    useSpoolFolder(folder);
    auto start = Clock::now();
    std::vector<std::thread> committers;
    for (int t = 0; t < threads; ++t)
        committers.emplace_back([&] { commitAll(mails / threads); });
    for (std::thread& committer : committers)
        committer.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("mail commit, mail server down, %d thread(s): %d mails in %.2f s = %.0f mails/s\n",
                threads, mails, seconds, mails / seconds);
    return 0;
}

// Seconds until 500 spool files have all been delivered.
int drain(const std::string& folder, int files) {
    ::mkdir(folder.c_str(), 0700);
    zarvtest::SmtpSink sink(folder + "/sink");
    if (!sink.running())
        return 2;
    std::string spool = folder + "/spool";
    ::mkdir(spool.c_str(), 0700);
    mailSettings.MailSpoolPath = spool;
    for (int n = 1; n <= files; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "/mail%08d.dat", n);
        FILE* file = std::fopen((spool + name).c_str(), "wb");
        MailMessage* m = benchMessage(n);
        m->writeRecord(file);
        std::fclose(file);
        recycleMailMessage(m);
    }
    auto start = Clock::now();
    addSmtpServer("127.0.0.1", sink.port(), 4);
    startMailDelivery(4);
    if (!waitFor(sink, static_cast<std::size_t>(files), 600))
        return 3;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("spool drain: %d files in %.2f s (%.1f ms per file at a 50 ms poll)\n", files,
                seconds, seconds * 1000 / files);
    return 0;
}

template <typename Run>
void inChild(const char* what, Run run) {
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        int status = run();
        std::fflush(stdout);
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("%s: failed (status %d)\n", what, status);
}

}  // namespace

int main() {
    if (!createProcessLocks())
        return 1;
    char pattern[] = "/tmp/zarv-mailbench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return 1;
    std::string folder = pattern;
    setLogFilePath("/dev/null");
    setDeliveryPollForTests(50);
    inChild("commit", [&] { return commitOnly(folder + "/commit", 1, 1000); });
    inChild("commit, 8 threads", [&] { return commitOnly(folder + "/commit8", 8, 2000); });
    inChild("1 connection", [&] { return throughput(folder + "/one", 1, 500); });
    inChild("4 connections", [&] { return throughput(folder + "/four", 4, 500); });
    inChild("spool drain", [&] { return drain(folder + "/drain", 500); });
    std::string command = "rm -rf '" + folder + "'";
    return std::system(command.c_str()) == 0 ? 0 : 1;
}

#include "server/net/mail_queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cerrno>
#include <cstdlib>

#include "server/core/dir_iterator.h"
#include "server/core/file_utils.h"
#include "server/core/log.h"
#include "server/core/process_locks.h"
#include "server/core/server_config.h"
#include "server/net/mail_message.h"
#include "server/net/smtp_pool.h"

namespace {

std::mutex spoolNameLock;  // guards the three counters
long tempCounter = 1;
long mailCounter = 1;
long badCounter = 1;

// The spool thread's wake-up and the flag that a message went to disk.
std::mutex spoolLock;  // guards spoolPending and spoolSignals
std::condition_variable spoolCondition;
bool spoolPending = false;
int spoolSignals = 0;

std::atomic<bool> failSpoolRename{false};

// A copy taken under the configuration mutex: a reload may rewrite the
// setting while delivery and spool threads read it.
std::string spoolPath() {
    std::lock_guard<ProcessMutex> guard(configMutex);
    return serverConfig.MailSpoolPath;
}

// A new file that only the server's account can read; none of it leaks into
// programs the scripts run.
FILE* createPrivateFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr)
        ::close(fd);
    return file;
}

FILE* openForReading(const std::string& path) {
    return std::fopen(path.c_str(), "rbe");
}

bool closeWritten(FILE* file, bool written) {
    bool flushed = std::fflush(file) == 0;
    bool closed = std::fclose(file) == 0;
    return written && flushed && closed;
}

}  // namespace

MailQueue& mailQueue() {
    static auto* queue = new MailQueue;
    return *queue;
}

bool enqueueMailMessage(MailMessage* message) {
    MailQueue& queue = mailQueue();
    bool wake = false;
    bool result = true;
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        bool wasEmpty = queue.messages.empty();
        if (static_cast<int>(queue.messages.size()) >= kMailQueueLimit) {
            result = spoolMailMessage(message);
            if (result) {
                recycleMailMessage(message);
                markSpoolPending();
                wake = true;
            }
        } else {
            queue.messages.push_back(message);
            wake = wasEmpty;
        }
    }
    if (wake)
        wakeIdleDeliveryThreads();
    return result;
}

bool requeueMailMessage(MailMessage* message) {
    MailQueue& queue = mailQueue();
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        wasEmpty = queue.messages.empty();
        queue.messages.push_back(message);
    }
    if (wasEmpty)
        wakeIdleDeliveryThreads();
    return true;
}

bool dequeueMailMessage(MailMessage*& message) {
    MailQueue& queue = mailQueue();
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        if (!queue.messages.empty()) {
            message = queue.messages.front();
            queue.messages.pop_front();
            return true;
        }
    }
    wakeSpoolThread();
    return false;
}

int queuedMailCount() {
    std::lock_guard<std::mutex> guard(mailQueue().lock);
    return static_cast<int>(mailQueue().messages.size());
}

bool makeSpoolFileName(const char* prefix, long& counter, std::string& path) {
    std::string folder = spoolPath();
    if (folder.empty())
        return false;
    char name[32];
    for (long attempt = 0; attempt <= kSpoolCounterMax; ++attempt) {
        std::snprintf(name, sizeof name, "%s%08ld.dat", prefix, counter);
        counter = counter >= kSpoolCounterMax ? 1 : counter + 1;
        std::string candidate = folder + "/" + name;
        struct stat info;
        if (::stat(candidate.c_str(), &info) != 0) {
            path = candidate;
            return true;
        }
    }
    return false;
}

bool makeSpoolFileNameLocked(const char* prefix, long& counter, std::string& path) {
    std::lock_guard<std::mutex> guard(spoolNameLock);
    return makeSpoolFileName(prefix, counter, path);
}

bool spoolMailMessage(MailMessage* message) {
    std::string tempPath;
    std::string finalPath;
    if (!makeSpoolFileNameLocked("temp", tempCounter, tempPath) ||
        !makeSpoolFileNameLocked("mail", mailCounter, finalPath))
        return false;
    FILE* file = createPrivateFile(tempPath);
    if (file == nullptr)
        return false;
    if (!closeWritten(file, message->writeRecord(file))) {
        removeFile(tempPath.c_str());
        return false;
    }
    // A message whose file never got its final name is not spooled: the
    // commit fails and the caller keeps the message.
    if (failSpoolRename || renameFile(tempPath.c_str(), finalPath.c_str()) != 0) {
        removeFile(tempPath.c_str());
        return false;
    }
    return true;
}

bool loadSpoolFile(const std::string& path) {
    FILE* file = openForReading(path);
    if (file == nullptr)
        return true;
    MailMessage* message = takePooledMailMessage();
    bool read = message->readRecord(file);
    std::fclose(file);
    if (!read) {
        // An unreadable file would block every spool file behind it: it is
        // moved aside under a name the scan does not pick up again.
        recycleMailMessage(message);
        std::string badPath;
        if (makeSpoolFileNameLocked("bad", badCounter, badPath) &&
            renameFile(path.c_str(), badPath.c_str()) == 0) {
            add_module_log(LOG_LEVEL_ERROR, "MAIL",
                           ("Error: unreadable spool file " + path + " renamed to " + badPath).c_str());
            return true;
        }
        add_module_log(LOG_LEVEL_ERROR, "MAIL", ("Error: unreadable spool file " + path).c_str());
        return false;
    }
    if (enqueueMailMessage(message)) {
        removeFile(path.c_str());
        return true;
    }
    recycleMailMessage(message);
    return false;
}

int scanSpoolDirectory(std::deque<std::string>& pending) {
    std::string folder = spoolPath();
    if (folder.empty())
        return 0;
    CDirIterator directory;
    directory.setPattern("mail*.dat");
    if (!directory.open(folder.c_str()))
        return 0;
    pending.clear();
    vxstring name;
    int kind;
    while (static_cast<int>(pending.size()) < kSpoolScanLimit && (kind = directory.next(name)) != 0) {
        if (kind == 1)
            pending.push_back(folder + "/" + static_cast<const char*>(name));
    }
    return static_cast<int>(pending.size());
}

void wakeSpoolThread() {
    std::lock_guard<std::mutex> guard(spoolLock);
    ++spoolSignals;
    spoolCondition.notify_one();
}

void markSpoolPending() {
    std::lock_guard<std::mutex> guard(spoolLock);
    spoolPending = true;
}

bool takeSpoolPending() {
    std::lock_guard<std::mutex> guard(spoolLock);
    bool was = spoolPending;
    spoolPending = false;
    return was;
}

void* spoolThread(void*) {
    std::deque<std::string> pending;
    int lastScanCount = scanSpoolDirectory(pending);
    for (;;) {
        {
            // Signals are counted, so one sent while the thread was busy
            // is not lost.
            std::unique_lock<std::mutex> guard(spoolLock);
            spoolCondition.wait(guard, [] { return spoolSignals > 0; });
            spoolSignals = 0;
        }
        if (pending.empty()) {
            if (lastScanCount == 0 && !takeSpoolPending())
                continue;
            lastScanCount = scanSpoolDirectory(pending);
            if (pending.empty())
                continue;
        }
        if (loadSpoolFile(pending.front()))
            pending.pop_front();
    }
    return nullptr;
}

std::string mailQueueFilePath() {
    std::string folder = spoolPath();
    return folder.empty() ? std::string("tosendmails.dat") : folder + "/tosendmails.dat";
}

bool writeQueueFile(const std::string& path) {
    MailQueue& queue = mailQueue();
    // The file is written beside its final name and renamed over it, so a
    // failed write leaves the previous file whole; the temporary name never
    // matches a spool file.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0)
        return false;
    FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    bool written = writeRecordInt(file, static_cast<int32_t>(queue.messages.size()));
    for (MailMessage* message : queue.messages) {
        if (!written)
            break;
        written = message->writeRecord(file);
    }
    if (!closeWritten(file, written) || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    for (MailMessage* message : queue.messages)
        delete message;
    queue.messages.clear();
    return true;
}

bool saveMailQueue() {
    std::string path = mailQueueFilePath();
    add_module_log(LOG_LEVEL_ERROR, "SMTP", "Info: to dump cached email packages out");
    wakeIdleDeliveryThreads();
    for (int second = 0; second < 60 && activeDeliveryCount() != 0; ++second)
        ::sleep(1);
    add_module_log(LOG_LEVEL_ERROR, "SMTP", "Info: SMTP delivery threads are paused");
    MailQueue& queue = mailQueue();
    std::lock_guard<std::mutex> guard(queue.lock);
    if (queue.messages.empty()) {
        removeIfExists(path.c_str());
        return true;
    }
    if (writeQueueFile(path))
        return true;
    add_module_log(LOG_LEVEL_ERROR, "MAIL", ("Error: Failed to save mails to " + path).c_str());
    return false;
}

bool readQueueFile(const std::string& path) {
    FILE* file = openForReading(path);
    if (file == nullptr)
        return errno == ENOENT;
    MailQueue& queue = mailQueue();
    int32_t count = 0;
    bool ok = readRecordInt(file, count) && count >= 0;
    for (int32_t n = 0; ok && n < count; ++n) {
        MailMessage* message = takePooledMailMessage();
        ok = message->readRecord(file);
        if (ok)
            queue.messages.push_back(message);
        else
            recycleMailMessage(message);
    }
    std::fclose(file);
    return ok;
}

bool loadSavedMailQueue() {
    std::string path = mailQueueFilePath();
    MailQueue& queue = mailQueue();
    std::lock_guard<std::mutex> guard(queue.lock);
    if (!readQueueFile(path)) {
        add_module_log(LOG_LEVEL_ERROR, "MAIL", ("Error: Failed to load saved mails from " + path).c_str());
        return false;
    }
    removeIfExists(path.c_str());
    return true;
}

std::vector<MailMessage> queuedMailSnapshot() {
    std::lock_guard<std::mutex> guard(mailQueue().lock);
    std::vector<MailMessage> copies;
    for (MailMessage* message : mailQueue().messages)
        copies.push_back(*message);
    return copies;
}

void clearMailQueue() {
    {
        std::lock_guard<std::mutex> guard(mailQueue().lock);
        for (MailMessage* message : mailQueue().messages)
            delete message;
        mailQueue().messages.clear();
    }
    emptyMailMessagePool();
}

void setSpoolRenameFailureForTests(bool fail) {
    failSpoolRename = fail;
}

void resetSpoolCountersForTests() {
    std::lock_guard<std::mutex> guard(spoolNameLock);
    tempCounter = mailCounter = badCounter = 1;
}

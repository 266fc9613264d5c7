#include "server/net/mail_queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

#include "server/core/base/dir_iterator.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/mail_settings.h"
#include "server/net/mail_message.h"
#include "server/net/smtp_pool.h"

namespace {

std::mutex spoolNameLock;  // guards the three counters and heldSpoolFiles
long tempCounter = 1;
long mailCounter = 1;
long badCounter = 1;
// Spool files whose message is in memory (queued, or in a delivery thread's
// hands): the spool thread leaves them alone. Never destroyed, as detached
// threads may still use it while the process exits.
std::set<std::string>& heldSpoolFiles() {
    static auto* held = new std::set<std::string>;
    return *held;
}

// The spool thread's wake-up and the flag that a message went to disk. The
// thread is detached and waits here until the process ends, so the
// condition is never destroyed: exit's destructors would destroy it under
// the wait.
std::mutex spoolLock;  // guards spoolPending and spoolSignals
std::condition_variable& spoolCondition = *new std::condition_variable;
bool spoolPending = false;
int spoolSignals = 0;

std::atomic<bool> failSpoolRename{false};

// A copy taken under the configuration mutex: a reload may rewrite the
// setting while delivery and spool threads read it.
std::string spoolPath() {
    std::lock_guard<ProcessMutex> guard(configMutex);
    return mailSettings.MailSpoolPath;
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

// Closes a written file with its data on the disk, so the rename that
// follows never leaves a named but empty or partial file after a crash.
bool closeWritten(FILE* file, bool written) {
    bool flushed = std::fflush(file) == 0;
    bool synced = flushed && ::fsync(::fileno(file)) == 0;
    bool closed = std::fclose(file) == 0;
    return written && flushed && synced && closed;
}

// The folder of a spool path.
std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A new or renamed name is on the disk only once its folder is.
bool syncFolderOf(const std::string& path) {
    int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// False when a message in memory holds the file already.
bool holdSpoolFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(spoolNameLock);
    return heldSpoolFiles().insert(path).second;
}

void releaseSpoolFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(spoolNameLock);
    heldSpoolFiles().erase(path);
}

bool spoolFileHeld(const std::string& path) {
    std::lock_guard<std::mutex> guard(spoolNameLock);
    return heldSpoolFiles().count(path) != 0;
}

// Caller holds the queue lock. The messages leave memory; their spool files
// stay on disk for the next start.
void dropQueuedMessages(MailQueue& queue) {
    for (MailMessage* message : queue.messages) {
        if (!message->spoolFile.empty())
            releaseSpoolFile(message->spoolFile);
        delete message;
    }
    queue.messages.clear();
}

}  // namespace

MailQueue& mailQueue() {
    static auto* queue = new MailQueue;
    return *queue;
}

bool enqueueMailMessage(MailMessage* message) {
    // The file is on disk before the commit returns, and it is written
    // before the queue lock is taken, so commits flush side by side.
    if (message->spoolFile.empty() && !spoolPath().empty() && !spoolMailMessage(message))
        return false;
    MailQueue& queue = mailQueue();
    bool wake = false;
    bool result = true;
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        bool wasEmpty = queue.messages.empty();
        if (static_cast<int>(queue.messages.size()) >= kMailQueueLimit) {
            if (message->spoolFile.empty()) {
                result = false;  // no spool folder: nowhere to keep it
            } else {
                // Only the file waits; the spool thread loads it when the
                // queue runs empty.
                releaseSpoolFile(message->spoolFile);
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

namespace {

// Why a spool file could not be written: what is wrong with its folder, or
// else the system's word for the failed call (errno at the failure).
std::string spoolFailureCause(const std::string& path, int error) {
    std::string folder = folderOf(path);
    std::string problem = spoolFolderProblem(folder);
    if (!problem.empty())
        return "the spool folder " + folder + " ([SMTP] MailSpoolPath) " + problem;
    return std::error_code(error, std::generic_category()).message() + " (spool folder " + folder +
           ")";
}

}  // namespace

bool spoolMailMessage(MailMessage* message) {
    std::string tempPath;
    std::string finalPath;
    if (!makeSpoolFileNameLocked("temp", tempCounter, tempPath) ||
        !makeSpoolFileNameLocked("mail", mailCounter, finalPath)) {
        add_module_log(LOG_LEVEL_ERROR, "MAIL", "Error: no free spool file name for a mail");
        return false;
    }
    int error = 0;
    FILE* file = createPrivateFile(tempPath);
    bool created = file != nullptr;
    if (!created)
        error = errno;
    bool written = created && closeWritten(file, message->writeRecord(file));
    if (created && !written)
        error = errno;
    // Held before its name appears: the spool thread never loads the file of
    // a message that is queued already.
    if (written)
        holdSpoolFile(finalPath);
    // A message whose file never got its final name, on disk, is not
    // spooled: the commit fails and the caller keeps the message.
    bool placed =
        written && !failSpoolRename && renameFile(tempPath.c_str(), finalPath.c_str()) == 0;
    if (written && !placed)
        error = failSpoolRename ? EIO : errno;
    bool synced = placed && syncFolderOf(finalPath);
    if (placed && !synced)
        error = errno;
    if (!synced) {
        if (created)
            removeIfExists((placed ? finalPath : tempPath).c_str());
        if (written)
            releaseSpoolFile(finalPath);
        add_module_log(LOG_LEVEL_ERROR, "MAIL",
                       ("Error: Failed to write the spool file " + finalPath + ": " +
                        spoolFailureCause(finalPath, error))
                           .c_str());
        return false;
    }
    message->spoolFile = finalPath;
    return true;
}

void finishMailMessage(MailMessage* message) {
    if (!message->spoolFile.empty()) {
        // Removed before it is released, so no scan loads it in between. A
        // crash before this line sends the mail again after the restart.
        removeIfExists(message->spoolFile.c_str());
        releaseSpoolFile(message->spoolFile);
        message->spoolFile.clear();
    }
    recycleMailMessage(message);
}

bool loadSpoolFile(const std::string& path, bool* queued) {
    if (queued != nullptr)
        *queued = false;
    // The file of a message already in memory is not loaded a second time.
    if (!holdSpoolFile(path))
        return true;
    FILE* file = openForReading(path);
    if (file == nullptr) {
        releaseSpoolFile(path);
        return true;
    }
    MailMessage* message = takePooledMailMessage();
    bool read = message->readRecord(file);
    std::fclose(file);
    if (!read) {
        releaseSpoolFile(path);
        // An unreadable file would block every spool file behind it: it is
        // moved aside under a name the scan does not pick up again.
        recycleMailMessage(message);
        std::string badPath;
        if (makeSpoolFileNameLocked("bad", badCounter, badPath) &&
            renameFile(path.c_str(), badPath.c_str()) == 0) {
            add_module_log(
                LOG_LEVEL_ERROR, "MAIL",
                ("Error: unreadable spool file " + path + " renamed to " + badPath).c_str());
            return true;
        }
        add_module_log(LOG_LEVEL_ERROR, "MAIL", ("Error: unreadable spool file " + path).c_str());
        return false;
    }
    // The file stays until the mail is delivered or given up. The spool
    // thread loads only while the queue has room, so no limit applies here.
    message->spoolFile = path;
    requeueMailMessage(message);
    if (queued != nullptr)
        *queued = true;
    return true;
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
    while (static_cast<int>(pending.size()) < kSpoolScanLimit &&
           (kind = directory.next(name)) != 0) {
        std::string path = folder + "/" + static_cast<const char*>(name);
        if (kind == 1 && !spoolFileHeld(path))
            pending.push_back(path);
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

namespace {

// Every committed mail has a spool file, so a restart may find thousands:
// one wake-up loads files while the queue has room, and scans again as long
// as the last scan's files queued anything. A file that cannot be loaded
// stays first and is tried at the next wake-up.
void loadSpoolFiles(std::deque<std::string>& pending, int& lastScanCount) {
    bool progress = true;
    while (queuedMailCount() < kMailQueueLimit) {
        if (pending.empty()) {
            if (!progress || (lastScanCount == 0 && !takeSpoolPending()))
                return;
            lastScanCount = scanSpoolDirectory(pending);
            progress = false;
            if (pending.empty())
                return;
        }
        bool queued = false;
        if (!loadSpoolFile(pending.front(), &queued))
            return;
        pending.pop_front();
        progress = progress || queued;
    }
}

}  // namespace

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
        loadSpoolFiles(pending, lastScanCount);
    }
    return nullptr;
}

namespace {

// A temporary spool name as spoolMailMessage makes it: "temp", eight digits,
// ".dat".
bool isInterruptedSpoolName(const char* name) {
    if (!CDirIterator::matchWildcard(name, "temp????????.dat"))
        return false;
    for (const char* digit = name + 4; digit != name + 12; ++digit) {
        if (*digit < '0' || *digit > '9')
            return false;
    }
    return true;
}

}  // namespace

int removeInterruptedSpoolFiles(const std::string& folder) {
    CDirIterator directory;
    directory.setPattern("temp????????.dat");
    if (folder.empty() || !directory.open(folder.c_str()))
        return 0;
    int removed = 0;
    vxstring name;
    int kind;
    while ((kind = directory.next(name)) != 0) {
        if (kind != 1 || !isInterruptedSpoolName(name))
            continue;
        std::string path = folder + "/" + static_cast<const char*>(name);
        if (removeIfExists(path.c_str()) == 0)
            ++removed;
        else
            add_module_log(LOG_LEVEL_ERROR, "MAIL",
                           ("Error: cannot remove the interrupted spool file " + path).c_str());
    }
    return removed;
}

void checkSpoolFolderAtStart(const std::string& folder, bool delivering) {
    if (folder.empty()) {
        if (delivering)
            add_module_log(LOG_LEVEL_ERROR, "SMTP",
                           "Warning: no [SMTP] MailSpoolPath: queued mail is kept in memory only "
                           "and is lost if the server is killed");
        return;
    }
    int removed = removeInterruptedSpoolFiles(folder);
    if (removed > 0)
        add_module_log(LOG_LEVEL_ERROR, "MAIL",
                       ("Info: removed spool files of interrupted mail commits (temp*.dat) from " +
                        folder + ": " + std::to_string(removed))
                           .c_str());
}

std::string spoolFolderProblem(const std::string& folder) {
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return "does not exist";
        return "cannot be examined: " + std::error_code(errno, std::generic_category()).message();
    }
    if (!S_ISDIR(info.st_mode))
        return "is not a folder";
    // The effective account's rights: the server may have switched to
    // ZarvRunAsUser.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return "is not writable by the server's account";
    return std::string();
}

void checkSpoolFolder(const std::string& folder) {
    if (folder.empty())
        return;
    std::string problem = spoolFolderProblem(folder);
    if (!problem.empty())
        add_module_log(LOG_LEVEL_ERROR, "SMTP",
                       ("Error: the spool folder " + folder + " ([SMTP] MailSpoolPath) " + problem +
                        ": every mail committed fails with error 10230 until it is mended")
                           .c_str());
}

std::string mailQueueFilePath() {
    std::string folder = spoolPath();
    return folder.empty() ? std::string("tosendmails.dat") : folder + "/tosendmails.dat";
}

bool writeQueueFile(const std::string& path) {
    MailQueue& queue = mailQueue();
    // Only messages without a spool file go into it: the others' files stay
    // and are loaded after the next start, so no mail is kept twice.
    int32_t count = 0;
    for (MailMessage* message : queue.messages)
        count += message->spoolFile.empty() ? 1 : 0;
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
    bool written = writeRecordInt(file, count);
    for (MailMessage* message : queue.messages) {
        if (!written)
            break;
        if (message->spoolFile.empty())
            written = message->writeRecord(file);
    }
    if (!closeWritten(file, written) || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    syncFolderOf(path);
    dropQueuedMessages(queue);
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
    bool unspooled = false;
    for (MailMessage* message : queue.messages)
        unspooled = unspooled || message->spoolFile.empty();
    if (!unspooled) {
        dropQueuedMessages(queue);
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
        add_module_log(LOG_LEVEL_ERROR, "MAIL",
                       ("Error: Failed to load saved mails from " + path).c_str());
        return false;
    }
    // With a spool folder the mail read back gets its spool files before the
    // queue file goes, so a crash from here on loses none of it.
    if (!spoolPath().empty()) {
        for (MailMessage* message : queue.messages) {
            if (message->spoolFile.empty())
                spoolMailMessage(message);
        }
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
        dropQueuedMessages(mailQueue());
    }
    emptyMailMessagePool();
}

int heldSpoolFileCount() {
    std::lock_guard<std::mutex> guard(spoolNameLock);
    return static_cast<int>(heldSpoolFiles().size());
}

void setSpoolRenameFailureForTests(bool fail) {
    failSpoolRename = fail;
}

void resetSpoolCountersForTests() {
    std::lock_guard<std::mutex> guard(spoolNameLock);
    tempCounter = mailCounter = badCounter = 1;
}

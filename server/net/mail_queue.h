// The process-wide queue of committed mail, the spool files that take the
// overflow beyond 2500 queued messages, the spool thread that feeds them back
// while the queue runs empty, and the queue file "tosendmails.dat" that keeps
// queued mail across an orderly stop.
//
// Lock order: the queue lock first; under it the spool-name lock, the
// message-pool lock, the spool lock, the file lock and the log lock may be
// taken, never the other way round.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct MailMessage;

// Messages held in memory before the overflow goes to spool files.
constexpr int kMailQueueLimit = 2500;
// Spool files one directory scan hands to the spool thread.
constexpr int kSpoolScanLimit = 50;
// Spool counters run from 1 to this and wrap.
constexpr long kSpoolCounterMax = 79999999;

struct MailQueue {
    std::mutex lock;                 // the queue lock: guards every field
    std::deque<MailMessage*> messages;  // owned
    int idleWaiters = 0;             // delivery threads in their idle wait
    bool deliveryStarted = false;
};
MailQueue& mailQueue();

// Queues a committed message; past the limit it goes to a spool file. True
// when queued or spooled (the queue or the pool owns it then); false when
// spooling failed and the caller still owns it.
bool enqueueMailMessage(MailMessage* message);
// Puts a message back at the end after a failed attempt; no limit applies.
bool requeueMailMessage(MailMessage* message);
// Takes the first message; false when the queue is empty (the spool thread
// is woken then).
bool dequeueMailMessage(MailMessage*& message);
int queuedMailCount();

// Spool files: "<MailSpoolPath>/<prefix>%08ld.dat", names already taken
// skipped. False without MailSpoolPath or when every name is taken.
bool makeSpoolFileName(const char* prefix, long& counter, std::string& path);
bool makeSpoolFileNameLocked(const char* prefix, long& counter, std::string& path);
// Writes one message to a new spool file (called with the queue lock held).
bool spoolMailMessage(MailMessage* message);
// One spool file into the queue; true when it is done with (queued and
// removed, gone, or unreadable and moved aside as "bad%08ld.dat").
bool loadSpoolFile(const std::string& path);
// Refills `pending` with up to 50 "mail*.dat" paths; their number.
int scanSpoolDirectory(std::deque<std::string>& pending);
void* spoolThread(void* unused);
void wakeSpoolThread();
void markSpoolPending();
bool takeSpoolPending();

// The orderly stop's save and the start-up's reload of the queue file.
bool saveMailQueue();
bool loadSavedMailQueue();
bool writeQueueFile(const std::string& path);
bool readQueueFile(const std::string& path);
std::string mailQueueFilePath();

// --- For tests.
// Copies of the queued messages, first first.
std::vector<MailMessage> queuedMailSnapshot();
// Deletes every queued message and empties the pool.
void clearMailQueue();
// While set, renaming a finished spool file fails.
void setSpoolRenameFailureForTests(bool fail);
// Starts the spool counters at 1 again.
void resetSpoolCountersForTests();

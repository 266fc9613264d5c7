// The process-wide queue of committed mail, the spool files that keep it
// through a crash, the spool thread that feeds spool files back into the
// queue while it runs empty, and the queue file "tosendmails.dat" that keeps
// queued mail across an orderly stop when no spool folder is configured.
//
// With `[SMTP] MailSpoolPath` set, a committed message is written to its own
// spool file (complete, flushed to disk, then renamed to its "mail" name)
// before the commit returns, so a page that was told its mail was sent never
// loses it; the file goes only once the mail has been delivered or given up.
// At most 2500 messages wait in memory, each naming its file; beyond that the
// file alone waits until the spool thread loads it. A file whose message is
// in memory (queued or being sent) is held, and neither the spool thread nor
// a second load takes it, so a mail is sent once. A crash between a server's
// acceptance and the removal of the file sends that mail again after the
// restart: delivery is at least once. Without a spool folder mail waits in
// memory only (up to 2500, then commits fail) and a crash loses it.
//
// Lock order: the queue lock first; under it the spool-name lock, the
// message-pool lock, the spool lock, the file lock, the log lock and the
// stopping mutex (a delivery thread's wait for mail looks at the stopping
// flag) may be taken, never the other way round.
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
    std::mutex lock;                    // the queue lock: guards every field
    std::deque<MailMessage*> messages;  // owned
    int idleWaiters = 0;                // delivery threads waiting for mail
    bool deliveryStarted = false;
};
MailQueue& mailQueue();

// Queues a committed message, first writing its spool file when a spool
// folder is set; past the limit only the file waits. True when queued or
// spooled (the queue or the pool owns it then); false when it could not be
// kept (no spool file could be written, or the queue is full and there is
// no spool folder) and the caller still owns it.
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
// Writes one message to a new spool file, flushed to disk and renamed into
// place, and records it as the message's held spoolFile.
bool spoolMailMessage(MailMessage* message);
// A delivered or given-up message: its spool file is removed and released,
// then the message goes back into the pool.
void finishMailMessage(MailMessage* message);
// One spool file into the queue; true when it is done with (queued, held by
// a message already in memory, gone, or unreadable and moved aside as
// "bad%08ld.dat"). `queued` tells whether a message was queued.
bool loadSpoolFile(const std::string& path, bool* queued = nullptr);
// Refills `pending` with up to 50 "mail*.dat" paths that no message in
// memory holds; their number.
int scanSpoolDirectory(std::deque<std::string>& pending);
void* spoolThread(void* unused);
void wakeSpoolThread();
void markSpoolPending();
bool takeSpoolPending();

// At start, once the log is open, with `[SMTP] MailSpoolPath` (empty when
// not set): removes the "temp%08ld.dat" files that commits cut short by a
// crash left in the spool folder (their mail was never acknowledged) and
// says how many; without a spool folder, when mail is delivered, warns that
// queued mail lives in memory only.
void checkSpoolFolderAtStart(const std::string& folder, bool delivering);
// At every load, with `[SMTP] MailSpoolPath` (empty when not set): an error
// line naming the folder when it is missing, no folder, or not writable, as
// every committed mail is written there first and would fail.
void checkSpoolFolder(const std::string& folder);
// What is wrong with the spool folder for writing mail: "does not exist",
// "is not a folder", ...; empty when nothing is.
std::string spoolFolderProblem(const std::string& folder);
// Removes the interrupted commits' files from the folder (no other file);
// how many went.
int removeInterruptedSpoolFiles(const std::string& folder);

// The orderly stop's save and the start-up's reload of the queue file.
bool saveMailQueue();
bool loadSavedMailQueue();
bool writeQueueFile(const std::string& path);
bool readQueueFile(const std::string& path);
std::string mailQueueFilePath();

// --- For tests.
// Copies of the queued messages, first first.
std::vector<MailMessage> queuedMailSnapshot();
// Deletes every queued message (releasing their spool files, which stay on
// disk) and empties the pool.
void clearMailQueue();
// How many spool files messages in memory hold.
int heldSpoolFileCount();
// While set, renaming a finished spool file fails.
void setSpoolRenameFailureForTests(bool fail);
// Starts the spool counters at 1 again.
void resetSpoolCountersForTests();

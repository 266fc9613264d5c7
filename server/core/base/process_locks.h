// The process-wide locks, each guarding one shared resource for the whole
// life of the process, and the program directory.
//
// createProcessLocks() runs once at start-up, before any other thread exists;
// nothing may take these locks before it has succeeded. Tests that use code
// which takes them call it first (further calls are harmless).
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstddef>

// A mutex with default attributes. It has lock()/unlock()/try_lock(), so
// std::lock_guard<ProcessMutex> and std::unique_lock<ProcessMutex> work.
class ProcessMutex {
public:
    ProcessMutex() = default;
    ProcessMutex(const ProcessMutex&) = delete;
    ProcessMutex& operator=(const ProcessMutex&) = delete;

    // Initialises the mutex; false when the system refuses.
    bool init();
    void lock();
    void unlock();
    bool try_lock();
    pthread_mutex_t* native() { return &m_native; }

private:
    pthread_mutex_t m_native;
};

// A condition variable with default attributes, waited on with a ProcessMutex
// held by the caller.
class ProcessCondition {
public:
    ProcessCondition() = default;
    ProcessCondition(const ProcessCondition&) = delete;
    ProcessCondition& operator=(const ProcessCondition&) = delete;

    // Deadlines are read on `clock` (CLOCK_MONOTONIC for waits that a
    // change of the wall clock must not stretch or cut).
    bool init(clockid_t clock = CLOCK_REALTIME);
    // The caller holds `mutex`; it is held again when the call returns.
    // Wakes may be spurious: callers wait in a loop on their own condition.
    void wait(ProcessMutex& mutex);
    // As wait(), until the absolute deadline on the condition's clock; false
    // when the deadline passed.
    bool waitUntil(ProcessMutex& mutex, const timespec& deadline);
    // As waitUntil, for at most `milliseconds` from now.
    bool waitFor(ProcessMutex& mutex, long milliseconds);
    void signal();
    void broadcast();
    pthread_cond_t* native() { return &m_native; }

private:
    pthread_cond_t m_native;
    clockid_t m_clock = CLOCK_REALTIME;
};

// The mutexes in the order in which they are initialised.
enum ProcessMutexId {
    PM_BUSY_COUNT,       // busy-request count; the stop thread keeps it until exit
    PM_CONFIG,           // ServerConfig: "/temp" lookups, datasources and rights,
                         // template paths, the reload
    PM_FILE,             // log and trace log, counted file open/close, rename,
                         // unique temporary names, the file built-ins
    PM_CONNECTION_LIST,  // connection lists of the datasources
    PM_RANDOM_SEED,      // seed of the random-number built-in
    PM_HOST_LOOKUP,      // time, inet_ntoa, gethostbyname, gethostbyaddr
    PM_CLIENT_STATE,     // client and session variable stores
    PM_SPOOL_NAME,       // numbering of mail spool files
    PM_STOPPING,         // the stopping flag
    PM_MAILBOX,          // table of claimed mail boxes
    PM_INI,              // every read and write of an INI file
    PM_SHELL_COMMAND,    // count of running shell commands, saved signal state
    PM_SCHEDULER,        // the scheduler's task map
    PM_DRIVER_CACHE,     // cache of loaded database drivers
    PM_IMAGE_PROBE,      // the image size probe
    PM_BUSY_LEVEL,       // busy level published by the load sampler
    PM_NATIVE_CALLBACK,  // the lock native libraries take through their callbacks
    PM_NATIVE_LIBRARY,   // cache of native library functions
    PM_SCHEMA_USE,       // use counts of XML schema objects
    PM_MAIL_POOL,        // pool of recycled mail message records
    PM_MAIL_QUEUE,       // outgoing mail queue and its spool
    PM_COUNT
};

constexpr int kProcessMutexCount = PM_COUNT;

ProcessMutex& processMutex(ProcessMutexId id);

// The same mutexes by what they guard.
extern ProcessMutex& busyCountMutex;
extern ProcessMutex& configMutex;
extern ProcessMutex& fileMutex;
extern ProcessMutex& connectionListMutex;
extern ProcessMutex& randomSeedMutex;
extern ProcessMutex& hostLookupMutex;
extern ProcessMutex& clientStateMutex;
extern ProcessMutex& spoolNameMutex;
extern ProcessMutex& stoppingMutex;
extern ProcessMutex& mailboxMutex;
extern ProcessMutex& iniMutex;
extern ProcessMutex& shellCommandMutex;
extern ProcessMutex& schedulerMutex;
extern ProcessMutex& driverCacheMutex;
extern ProcessMutex& imageProbeMutex;
extern ProcessMutex& busyLevelMutex;
extern ProcessMutex& nativeCallbackMutex;
extern ProcessMutex& nativeLibraryMutex;
extern ProcessMutex& schemaUseMutex;
extern ProcessMutex& mailPoolMutex;
extern ProcessMutex& mailQueueMutex;

// Signalled when a datasource connection is given back; requests waiting for
// a connection wait on it holding connectionListMutex. Its deadlines are on
// CLOCK_MONOTONIC.
extern ProcessCondition connectionFreeCondition;

// Initialises the mutexes in the order above, then the condition. False when
// one fails (those before it stay initialised; a later call goes on from the
// one that failed). After success further calls do nothing and return true.
bool createProcessLocks();

// The directory that holds the program file: at most 1024 bytes of text.
// Written once at start-up by the main thread, read without a lock.
constexpr size_t kProgramDirMax = 1024;
extern char programDir[kProgramDirMax + 1];

// Sets programDir to `text`; false, leaving it unchanged, when `text` is null
// or longer than kProgramDirMax bytes.
bool assignProgramDir(const char* text);

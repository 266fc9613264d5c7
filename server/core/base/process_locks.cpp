/*
 * Defines the process-wide mutexes as one array indexed by ProcessMutexId, with a named reference
 * to each slot, plus the connection-free condition and the program directory buffer.
 * createProcessLocks initialises the slots in order and counts how many succeeded, so a retry
 * resumes at the one that failed. It then initialises the condition on the monotonic clock.
 * ProcessCondition remembers its clock, so waitFor builds its absolute deadline on the same clock
 * that pthread_cond_timedwait compares against.
 */
#include "server/core/base/process_locks.h"

#include <cstring>
#include <mutex>

bool ProcessMutex::init() {
    return pthread_mutex_init(&m_native, nullptr) == 0;
}

void ProcessMutex::lock() {
    pthread_mutex_lock(&m_native);
}

void ProcessMutex::unlock() {
    pthread_mutex_unlock(&m_native);
}

bool ProcessMutex::try_lock() {
    return pthread_mutex_trylock(&m_native) == 0;
}

// The clock attribute must be set before pthread_cond_init. m_clock changes only on success, so
// waitFor keeps reading the clock the condition actually uses.
bool ProcessCondition::init(clockid_t clock) {
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0)
        return false;
    bool ok = pthread_condattr_setclock(&attributes, clock) == 0 &&
              pthread_cond_init(&m_native, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    if (ok)
        m_clock = clock;
    return ok;
}

void ProcessCondition::wait(ProcessMutex& mutex) {
    pthread_cond_wait(&m_native, mutex.native());
}

bool ProcessCondition::waitUntil(ProcessMutex& mutex, const timespec& deadline) {
    // Any nonzero result, a timeout or an error, returns false.
    return pthread_cond_timedwait(&m_native, mutex.native(), &deadline) == 0;
}

bool ProcessCondition::waitFor(ProcessMutex& mutex, long milliseconds) {
    timespec deadline{};
    clock_gettime(m_clock, &deadline);
    // The delay is split into seconds and nanoseconds: 2500 ms added to 10 s 800000000 ns gives 12
    // s 1300000000 ns, which the carry below turns into 13 s 300000000 ns.
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return waitUntil(mutex, deadline);
}

void ProcessCondition::signal() {
    pthread_cond_signal(&m_native);
}

void ProcessCondition::broadcast() {
    pthread_cond_broadcast(&m_native);
}

namespace {
ProcessMutex processMutexes[kProcessMutexCount];
// The number of slots initialised so far; createProcessLocks resumes from it.
int mutexesInitialised = 0;
bool conditionInitialised = false;
}  // namespace

ProcessMutex& processMutex(ProcessMutexId id) {
    return processMutexes[id];
}

// These references bind to the array slots before any init runs. They are usable only after
// createProcessLocks succeeds.
ProcessMutex& busyCountMutex = processMutexes[PM_BUSY_COUNT];
ProcessMutex& configMutex = processMutexes[PM_CONFIG];
ProcessMutex& fileMutex = processMutexes[PM_FILE];
ProcessMutex& connectionListMutex = processMutexes[PM_CONNECTION_LIST];
ProcessMutex& randomSeedMutex = processMutexes[PM_RANDOM_SEED];
ProcessMutex& hostLookupMutex = processMutexes[PM_HOST_LOOKUP];
ProcessMutex& clientStateMutex = processMutexes[PM_CLIENT_STATE];
ProcessMutex& spoolNameMutex = processMutexes[PM_SPOOL_NAME];
ProcessMutex& stoppingMutex = processMutexes[PM_STOPPING];
ProcessMutex& mailboxMutex = processMutexes[PM_MAILBOX];
ProcessMutex& iniMutex = processMutexes[PM_INI];
ProcessMutex& shellCommandMutex = processMutexes[PM_SHELL_COMMAND];
ProcessMutex& schedulerMutex = processMutexes[PM_SCHEDULER];
ProcessMutex& driverCacheMutex = processMutexes[PM_DRIVER_CACHE];
ProcessMutex& imageProbeMutex = processMutexes[PM_IMAGE_PROBE];
ProcessMutex& busyLevelMutex = processMutexes[PM_BUSY_LEVEL];
ProcessMutex& nativeCallbackMutex = processMutexes[PM_NATIVE_CALLBACK];
ProcessMutex& nativeLibraryMutex = processMutexes[PM_NATIVE_LIBRARY];
ProcessMutex& schemaUseMutex = processMutexes[PM_SCHEMA_USE];
ProcessMutex& mailPoolMutex = processMutexes[PM_MAIL_POOL];
ProcessMutex& mailQueueMutex = processMutexes[PM_MAIL_QUEUE];

ProcessCondition connectionFreeCondition;

bool createProcessLocks() {
    // Start-up calls this once on the main thread; tests may call it again,
    // so a mutex is never initialised twice (another thread may use it).
    static std::mutex progressGuard;
    std::lock_guard<std::mutex> hold(progressGuard);
    while (mutexesInitialised < kProcessMutexCount) {
        if (!processMutexes[mutexesInitialised].init()) {
            return false;
        }
        ++mutexesInitialised;
    }
    if (!conditionInitialised) {
        if (!connectionFreeCondition.init(CLOCK_MONOTONIC)) {
            return false;
        }
        conditionInitialised = true;
    }
    return true;
}

char programDir[kProgramDirMax + 1] = "";

bool assignProgramDir(const char* text) {
    if (!text) {
        return false;
    }
    const size_t length = std::strlen(text);
    if (length > kProgramDirMax) {
        return false;
    }
    // Copies the terminator too: length is at most kProgramDirMax, so length + 1 bytes fit the
    // buffer.
    std::memcpy(programDir, text, length + 1);
    return true;
}

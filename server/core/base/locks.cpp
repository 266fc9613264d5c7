/*
 * Each lock type keeps its holds and waiting threads in counters behind its own std::mutex, and
 * every wait sleeps on a condition variable until a test of those counters passes. Named locks are
 * CRWLocks lent out by a table that reuses entries given back. A detached thread gets its function
 * and argument through a heap record that it frees itself. The process-wide instances are
 * allocated on first use and never deleted.
 */
#include "server/core/base/locks.h"

#include <atomic>
#include <new>

// ---- CRecursiveLock --------------------------------------------------------

void CRecursiveLock::lock() {
    std::unique_lock<std::mutex> guard(m_mutex);
    const pthread_t self = pthread_self();
    // Only another thread's hold makes the caller wait; a repeat call by the owner just deepens
    // the count, so depth 2 needs two unlocks.
    if (m_depth > 0 && !pthread_equal(m_owner, self)) {
        ++m_waiting;
        m_freed.wait(guard, [this] { return m_depth == 0; });
        --m_waiting;
    }
    // Reached either with the lock free or already owned by this thread, so in the second case
    // recording the owner changes nothing.
    m_owner = self;
    ++m_depth;
}

void CRecursiveLock::unlock() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_depth == 0) {
        return;
    }
    // Only the hold that brings the depth to 0 wakes a waiter; the waiter checks depth == 0 again
    // under m_mutex.
    if (--m_depth == 0) {
        m_freed.notify_one();
    }
}

int CRecursiveLock::depth() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_depth;
}

int CRecursiveLock::waiting() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_waiting;
}

// ---- CRWLock ---------------------------------------------------------------

int CRWLock::lockRead() {
    std::unique_lock<std::mutex> guard(m_mutex);
    waitFor(guard, [this] { return m_writer == 0; });
    ++m_readers;
    return 1;
}

int CRWLock::lockWrite() {
    std::unique_lock<std::mutex> guard(m_mutex);
    waitFor(guard, [this] { return m_writer == 0 && m_readers == 0; });
    m_writer = 1;
    return 1;
}

bool CRWLock::lockWriteFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(m_mutex);
    // wait_for with a predicate returns the predicate's last value, so false means readers or a
    // writer were still in when the limit passed, and m_writer stays untouched.
    if (!waitFor(guard, limit, [this] { return m_writer == 0 && m_readers == 0; })) {
        return false;
    }
    m_writer = 1;
    return true;
}

void CRWLock::unlock() {
    std::lock_guard<std::mutex> guard(m_mutex);
    // m_readers is 0 while a writer holds, so at most one of the two branches can apply to a call.
    if (m_writer) {
        m_writer = 0;
        // Readers and writers may both wait; let them all compete.
        m_changed.notify_all();
    } else if (m_readers > 0) {
        // While readers hold the lock only writers can be waiting, and only
        // one of them can enter.
        if (--m_readers == 0) {
            m_changed.notify_one();
        }
    }
}

void CRWLock::setName(const vxstring& name) {
    m_name = name;
}

const vxstring& CRWLock::name() const {
    return m_name;
}

// The use count and name are changed without m_mutex; CNamedLockTable calls these only under its
// own mutex.
void CRWLock::addUse() {
    ++m_useCount;
}

int CRWLock::dropUse() {
    return --m_useCount;
}

int CRWLock::readers() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_readers;
}

bool CRWLock::writerHolds() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_writer != 0;
}

int CRWLock::useCount() const {
    return m_useCount;
}

int CRWLock::waiting() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_waiting;
}

// ---- CRWLockGuard ----------------------------------------------------------

CRWLockGuard::~CRWLockGuard() {
    // A null lock makes every member a no-op.
    if (m_lock && m_locked) {
        m_lock->unlock();
    }
}

void CRWLockGuard::lockRead() {
    // A second lock call on the same guard does nothing, so the guard holds the lock at most once.
    if (m_lock && !m_locked) {
        m_lock->lockRead();
        m_locked = true;
    }
}

void CRWLockGuard::lockWrite() {
    if (m_lock && !m_locked) {
        m_lock->lockWrite();
        m_locked = true;
    }
}

// ---- CNamedLockTable -------------------------------------------------------

CNamedLockTable::~CNamedLockTable() {
    for (auto& entry : m_byName) {
        delete entry.second;
    }
    for (CRWLock* lock : m_free) {
        delete lock;
    }
}

CRWLock* CNamedLockTable::acquire(const char* name) {
    // The key shares its buffer with the table's copies, whose share count
    // only the table mutex guards: it must be made and dropped under it.
    std::lock_guard<std::mutex> guard(m_mutex);
    // A null or empty name is looked up as the empty key.
    const vxstring key(name);
    if (name && *name && key.empty()) {
        return nullptr;  // no memory for the key
    }
    auto found = m_byName.find(key);
    if (found != m_byName.end()) {
        found->second->addUse();
        return found->second;
    }
    CRWLock* lock = nullptr;
    // The oldest lock given back is taken from the front, but it is popped only after the map
    // insert succeeds, so a failed insert leaves the free list unchanged.
    const bool fromFreeList = !m_free.empty();
    if (fromFreeList) {
        lock = m_free.front();
    } else {
        lock = new (std::nothrow) CRWLock;
        if (!lock) {
            return nullptr;
        }
    }
    try {
        m_byName.emplace(key, lock);
    } catch (const std::bad_alloc&) {
        if (!fromFreeList) {
            delete lock;  // never handed out
        }
        return nullptr;
    }
    if (fromFreeList) {
        m_free.pop_front();
    }
    // The name is stored so that release can erase the entry by it; a reused lock gets its old
    // name replaced here.
    lock->setName(key);
    lock->addUse();
    return lock;
}

void CNamedLockTable::release(CRWLock* lock) {
    if (!lock) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    // Only the release that drops the count to 0 removes the name; the lock is not unlocked here,
    // so it must already be free when it joins the free list.
    if (lock->dropUse() > 0) {
        return;
    }
    m_byName.erase(lock->name());
    m_free.push_back(lock);
}

size_t CNamedLockTable::namesHeld() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_byName.size();
}

size_t CNamedLockTable::freeLocks() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_free.size();
}

// ---- Threads ---------------------------------------------------------------

namespace {

// pthread_create passes a single pointer, so the function and its argument travel together in this
// heap record.
struct ThreadStartArgs {
    void* (*function)(void*);
    void* argument;
};

std::atomic<int> liveStartRecords{0};

void freeStartRecord(ThreadStartArgs* record) {
    delete record;
    liveStartRecords.fetch_sub(1);
}

extern "C" void* runStartedThread(void* raw) {
    auto* record = static_cast<ThreadStartArgs*>(raw);
    // The function's return value is dropped, and the record is freed only after the function
    // returns.
    record->function(record->argument);
    freeStartRecord(record);
    return nullptr;
}

}  // namespace

pthread_t startDetachedThread(void* (*function)(void*), void* argument) {
    auto* record = new (std::nothrow) ThreadStartArgs{function, argument};
    if (!record) {
        return 0;
    }
    // Counted before creation so that each freeStartRecord, including those on the failure paths
    // below, has a matching increment.
    liveStartRecords.fetch_add(1);

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        freeStartRecord(record);
        return 0;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t id{};
    const int failed = pthread_create(&id, &attributes, runStartedThread, record);
    pthread_attr_destroy(&attributes);
    // A thread that failed to start never saw the record, so it is freed here and 0 is returned.
    if (failed) {
        freeStartRecord(record);
        return 0;
    }
    return id;
}

pthread_t currentThreadId() {
    return pthread_self();
}

int liveThreadStartRecords() {
    return liveStartRecords.load();
}

// ---- Process-wide instances ------------------------------------------------

CNamedLockTable& namedLockTable() {
    // Allocated and never deleted, so no destructor of the table runs at exit.
    static CNamedLockTable* table = new CNamedLockTable;
    return *table;
}

CRecursiveLock& sharedObjectRefLock() {
    static CRecursiveLock* lock = new CRecursiveLock;
    return *lock;
}

CRWLock& sharedObjectLock() {
    static CRWLock* lock = new CRWLock;
    return *lock;
}

namespace {
// Make the instances before main, while only one thread runs.
const bool processLocksMade = (namedLockTable(), sharedObjectRefLock(), sharedObjectLock(), true);
}  // namespace

// Synchronisation types shared by every subsystem of the server, and the one
// way background threads are started.
//
// A thread waits for as long as the holder keeps the lock; only the writer
// side of CRWLock has a wait that may end (lockWriteFor).
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "common/vxstring.h"

// A re-entrant lock. The owner may take it again; other threads wait until
// every one of the owner's holds has been given back.
//
// It has lock()/unlock(), so std::lock_guard<CRecursiveLock> works with it.
class CRecursiveLock {
public:
    CRecursiveLock() = default;
    CRecursiveLock(const CRecursiveLock&) = delete;
    CRecursiveLock& operator=(const CRecursiveLock&) = delete;

    // Free or already ours: one hold more. Otherwise wait until it is free.
    void lock();
    // One hold less (nothing when it is free); the last one wakes a waiter.
    // The caller is not compared with the owner.
    void unlock();

    // Snapshots for diagnostics and tests: holds counted (0 = free) and
    // threads waiting for the lock.
    int depth() const;
    int waiting() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    pthread_t m_owner{};
    int m_depth = 0;
    int m_waiting = 0;
};

// A readers/writer lock without preference for writers: a reader enters
// whenever no writer holds the lock, even while writers wait.
//
// It also serves as an entry of CNamedLockTable, which is what the name and
// the use count are for; a lock standing alone leaves both untouched.
class CRWLock {
public:
    CRWLock() = default;
    CRWLock(const CRWLock&) = delete;
    CRWLock& operator=(const CRWLock&) = delete;

    // Waits while a writer holds the lock. Always returns 1.
    int lockRead();
    // Waits while a writer or any reader holds the lock. Always returns 1.
    int lockWrite();
    // As lockWrite, waiting at most `limit`: false, the lock untouched, when
    // the limit passed first.
    bool lockWriteFor(std::chrono::milliseconds limit);
    // Gives back a writer's hold (waking every waiter) or one reader's hold
    // (the last reader wakes one waiter). Nothing when the lock is free.
    void unlock();

    void setName(const vxstring& name);
    const vxstring& name() const;
    void addUse();
    // One use less; returns the new count.
    int dropUse();

    // Snapshots for diagnostics and tests.
    int readers() const;
    bool writerHolds() const;
    int useCount() const;
    int waiting() const;

private:
    template <typename Ready>
    void waitFor(std::unique_lock<std::mutex>& guard, Ready ready) {
        if (!ready()) {
            ++m_waiting;
            m_changed.wait(guard, ready);
            --m_waiting;
        }
    }

    template <typename Ready>
    bool waitFor(std::unique_lock<std::mutex>& guard, std::chrono::milliseconds limit,
                 Ready ready) {
        if (ready()) {
            return true;
        }
        ++m_waiting;
        const bool entered = m_changed.wait_for(guard, limit, ready);
        --m_waiting;
        return entered;
    }

    int m_readers = 0;
    int m_writer = 0;    // 1 while held exclusively; then m_readers is 0
    int m_waiting = 0;   // threads inside lockRead/lockWrite(For) that must wait
    int m_useCount = 0;  // guarded by the owning table's mutex, not m_mutex
    vxstring m_name;     // the table key; guarded like m_useCount
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
};

// Holds one CRWLock (possibly none) for a scope: construct with the lock, call
// lockRead() or lockWrite(), leave the scope.
class CRWLockGuard {
public:
    explicit CRWLockGuard(CRWLock* lock) : m_lock(lock) {}
    ~CRWLockGuard();
    CRWLockGuard(const CRWLockGuard&) = delete;
    CRWLockGuard& operator=(const CRWLockGuard&) = delete;

    void lockRead();
    void lockWrite();

private:
    CRWLock* m_lock;
    // The destructor gives back only a hold this guard took; unlocking a lock
    // the guard never locked would release somebody else's hold.
    bool m_locked = false;
};

// CRWLocks created on demand by name (case-sensitive), for scripts that want
// to exclude each other by a name of their choice. An entry stays in the table
// while somebody holds it; entries given back wait on a free list (oldest
// reused first), so the number of locks never exceeds the largest number of
// names held at one time. No lock is ever deleted.
class CNamedLockTable {
public:
    CNamedLockTable() = default;
    // Frees every lock the table made, named or free: no holder may use one
    // past the table.
    ~CNamedLockTable();
    CNamedLockTable(const CNamedLockTable&) = delete;
    CNamedLockTable& operator=(const CNamedLockTable&) = delete;

    // The entry of the name with one use more, created or taken from the
    // free list when the name has none. Null only when memory is exhausted.
    // The caller then locks it shared or exclusive.
    CRWLock* acquire(const char* name);
    // One use less; at none the name leaves the table and the lock goes to
    // the end of the free list. The caller unlocks before releasing. Null is
    // ignored.
    void release(CRWLock* lock);

    // Sizes for diagnostics and tests.
    size_t namesHeld() const;
    size_t freeLocks() const;

private:
    mutable std::mutex m_mutex;             // guards both containers and the entries' use counts
    std::map<vxstring, CRWLock*> m_byName;  // byte-wise order: names are case-sensitive
    std::deque<CRWLock*> m_free;
};

// Starts a detached thread that runs function(argument). Returns the new
// thread's id, or 0 when it cannot be started. Background threads are never
// joined.
pthread_t startDetachedThread(void* (*function)(void*), void* argument);

// The calling thread's id.
pthread_t currentThreadId();

// Thread start records not yet freed (each started thread frees its own after
// its function returns). For diagnostics and tests.
int liveThreadStartRecords();

// The process-wide instances. They are made before main runs and are never
// destroyed, so detached threads still running while the process exits cannot
// touch a destroyed lock.
//
// The table behind the script's synchronized block.
CNamedLockTable& namedLockTable();
// Taken around every change of a shared script object's reference count and
// the destruction that follows its last release.
CRecursiveLock& sharedObjectRefLock();
// The readers/writer lock of shared script objects.
CRWLock& sharedObjectLock();

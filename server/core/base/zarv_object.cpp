// The counting, locking and locked entry points of CZarvObject, which the
// value type uses on whatever object it holds. The base results of the
// virtual operations, with the constructor and the text form's reader, are
// in server/objects/zarv_object.cpp beside the kinds of object.
#include "server/core/base/zarv_object.h"

#include <mutex>

#include "server/core/base/string_helpers.h"

bool MemberNameLess::operator()(const char* a, const char* b) const {
    return str_icmp(a, b) < 0;
}

// ---------------------------------------------------------------------------
// Reference counting and locks

namespace {

// Objects whose count reached zero while destructions were already nested
// deeply on this thread. A script can chain structures a million deep;
// destroying such a chain recursively (each destructor releasing the next
// object) would overflow the worker's stack, so below a modest depth nested
// deletions are queued and the outermost release deletes them in turn.
constexpr int kMaxNestedDestruction = 64;
thread_local int t_destructionDepth = 0;
thread_local std::vector<CZarvObject*> t_pendingDeletes;

void destroyObject(CZarvObject* object) {
    if (t_destructionDepth >= kMaxNestedDestruction) {
        t_pendingDeletes.push_back(object);
        return;
    }
    ++t_destructionDepth;
    delete object;
    if (t_destructionDepth == 1) {
        while (!t_pendingDeletes.empty()) {
            CZarvObject* next = t_pendingDeletes.back();
            t_pendingDeletes.pop_back();
            delete next;
        }
    }
    --t_destructionDepth;
}

}  // namespace

void CZarvObject::addRef() {
    if (!m_shared) {
        ++m_refCount;
        return;
    }
    std::lock_guard<CRecursiveLock> hold(ObjectRefLock());
    ++m_refCount;
}

void CZarvObject::release() {
    if (!m_shared) {
        if (--m_refCount == 0)
            destroyObject(this);
        return;
    }
    // The deletion happens under the lock too; a destructor that releases
    // further shared objects takes it again in this same thread.
    std::lock_guard<CRecursiveLock> hold(ObjectRefLock());
    if (--m_refCount == 0)
        destroyObject(this);
}

void CZarvObject::writeLock() {
    if (m_lock)
        m_lock->lockWrite();
}

void CZarvObject::readLock() {
    if (m_lock)
        m_lock->lockRead();
}

void CZarvObject::unlock() {
    if (m_lock)
        m_lock->unlock();
}

void CZarvObject::createOwnLock() {
    if (!m_lock)
        m_lock = new CRWLock;
}

ObjectLockGuard::ObjectLockGuard(CZarvObject* object, bool exclusive)
    : m_object(object && object->ownLock() ? object : nullptr) {
    if (!m_object)
        return;
    if (exclusive) {
        m_object->writeLock();
    } else {
        m_object->readLock();
    }
}

ObjectLockGuard::~ObjectLockGuard() {
    if (m_object)
        m_object->unlock();
}

// ---------------------------------------------------------------------------
// Locked entry points of the value type

CZarvObject* lockedClone(CZarvObject* object, int flag) {
    if (!object)
        return nullptr;
    CRWLockGuard guard(object->isShared() ? &SharedScopeLock() : nullptr);
    guard.lockRead();
    return object->clone(flag);
}

int lockedSerialize(CZarvObject* object, vxstring& out) {
    if (!object)
        return 0;
    CRWLockGuard guard(object->isShared() ? &SharedScopeLock() : nullptr);
    guard.lockRead();
    return object->serialize(out) ? 1 : 0;
}

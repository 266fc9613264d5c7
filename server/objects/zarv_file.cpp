/*
 * Runs the file object's lifetime: open records the request, opens the stream and takes the lock,
 * while close flushes, unlocks and closes. The destructor calls close, so giving back the last
 * reference releases both the stream and the lock. newFileObject builds and opens in one step and
 * deletes the object when either fails.
 */
#include "server/objects/zarv_file.h"

#include <new>

#include "server/core/base/file_utils.h"
#include "server/core/base/ini_file.h"

namespace {

// lockStream's modes.
constexpr int kLockShared = 0;
constexpr int kLockExclusive = 1;
constexpr int kUnlock = 2;

}  // namespace

CZarvFile::CZarvFile(bool shared) : CZarvObject(OBJ_FILE, nullptr, shared) {}

CZarvFile::~CZarvFile() {
    close();
}

bool CZarvFile::open(const char* path, const char* mode, int lockCode, int option,
                     unsigned long owner) {
    if (path == nullptr || mode == nullptr)
        return false;
    m_path = path;
    m_lockCode = lockCode;
    m_option = option;
    m_owner = owner;
    m_stream = openFile(path, mode);
    if (m_stream == nullptr)
        return false;
    if (lockCode == FILE_LOCK_NONE)
        return true;
    // Only FILE_LOCK_SHARED takes the shared lock; both exclusive codes, and any other value, take
    // the exclusive one.
    int lockMode = lockCode == FILE_LOCK_SHARED ? kLockShared : kLockExclusive;
    return lockStream(m_stream, lockMode);
}

void CZarvFile::close() {
    if (m_stream == nullptr)
        return;
    if (m_lockCode != FILE_LOCK_NONE) {
        // Written data reaches the file before others may read it.
        std::fflush(m_stream);
        lockStream(m_stream, kUnlock);
    }
    closeFile(m_stream);
    // A null stream marks the file closed, so a second close and the destructor do nothing.
    m_stream = nullptr;
}

CZarvFile* asFileObject(CZarvObject* object) {
    if (object == nullptr || object->kind() != OBJ_FILE)
        return nullptr;
    return dynamic_cast<CZarvFile*>(object);
}

CZarvFile* newFileObject(CZarvObject* ownerScope, const char* path, const char* mode, int lockCode,
                         int option, unsigned long owner) {
    CZarvFile* file = new (std::nothrow) CZarvFile(ownerScope != nullptr && ownerScope->isShared());
    if (file == nullptr)
        return nullptr;
    if (!file->open(path, mode, lockCode, option, owner)) {
        delete file;  // never referenced: its destructor closes what was opened
        return nullptr;
    }
    return file;
}

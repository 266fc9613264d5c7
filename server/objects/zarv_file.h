// The file object: a file a script opened with kelfileopen, held in a
// variable between the file tags. The object owns its stream and the lock it
// took on it; a script that forgets kelfileclose still has the file closed
// when the last reference goes (at the end of the request, or when a shared
// variable holding it is removed).
#pragma once

#include <cstdio>

#include "common/vxstring.h"
#include "server/core/base/zarv_object.h"

// Lock codes of the file tags: how the stream is locked while it is open.
enum FileLockCode : int {
    FILE_LOCK_EXCLUSIVE_RW = 0x10,  // "Read Write": exclusive
    FILE_LOCK_SHARED = 0x20,        // "Write": shared (others may not write)
    FILE_LOCK_EXCLUSIVE = 0x30,     // "Read": exclusive
    FILE_LOCK_NONE = 0x40,
};

class CZarvFile : public CZarvObject {
public:
    explicit CZarvFile(bool shared);
    ~CZarvFile() override;

    // Opens `path` with the fopen mode through the counted file open and
    // locks it as `lockCode` says (waiting until the lock is granted). False
    // when the open or the lock fails; a stream whose lock failed stays held
    // and is closed with the object.
    bool open(const char* path, const char* mode, int lockCode, int option, unsigned long owner);
    // Unlocks and closes the stream; a closed file stays closed.
    void close();

    FILE* stream() const { return m_stream; }
    const vxstring& path() const { return m_path; }
    int lockCode() const { return m_lockCode; }
    int option() const { return m_option; }
    void setOption(int option) { m_option = option; }
    // The variable the opening tag's Ret named, as a name text: the read
    // tags report the end of the file in it ("EOF" / "NOEOF"). Empty: none.
    const vxstring& retName() const { return m_retName; }
    void setRetName(const vxstring& name) { m_retName = name; }

private:
    vxstring m_path;
    FILE* m_stream = nullptr;
    int m_lockCode = FILE_LOCK_NONE;
    int m_option = 0;
    unsigned long m_owner = 0;
    vxstring m_retName;
};

// The file object behind an object, or null when it is none.
CZarvFile* asFileObject(CZarvObject* object);

// A new file object with the file open (and locked), shared when the owner
// scope is; null when the file cannot be opened or locked (nothing stays
// open then). The caller's value or variable takes the first reference.
CZarvFile* newFileObject(CZarvObject* ownerScope, const char* path, const char* mode, int lockCode,
                         int option, unsigned long owner);

#include "server/executors/synchronized_exec.h"

#include <strings.h>

#include <string>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/synchronized.h"
#include "server/core/base/locks.h"
#include "server/core/base/log.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/script_context.h"

using exec_slots::slotText;

namespace {

// Holds a name of the table for one block: the lock taken in the mode
// asked, the request's record of it, and both given back when the block is
// left, whichever way.
class SynchronizedHold {
public:
    SynchronizedHold(CScriptContext* root, CRWLock* lock, const std::string& name, int mode)
        : m_root(root), m_lock(lock), m_name(name) {
        if (mode == SYNC_SHARED)
            m_lock->lockRead();
        else
            m_lock->lockWrite();
        m_root->synchronizedHolds[m_name] = mode;
    }
    ~SynchronizedHold() {
        m_root->synchronizedHolds.erase(m_name);
        m_lock->unlock();
        namedLockTable().release(m_lock);
    }
    SynchronizedHold(const SynchronizedHold&) = delete;
    SynchronizedHold& operator=(const SynchronizedHold&) = delete;

private:
    CScriptContext* m_root;
    CRWLock* m_lock;
    std::string m_name;
};

}  // namespace

int execKelSynchronized(CScriptContext* context, Instruction* instruction, int printLoop,
                        PrintLoopState* loopState) {
    vxstring name, type, timeout;
    if (!slotText(context, instruction, SynchronizedSlot::Name, name) ||
        !slotText(context, instruction, SynchronizedSlot::Type, type) ||
        !slotText(context, instruction, SynchronizedSlot::Timeout, timeout))
        return 0;
    const int mode = strcasecmp(type, "Shared") == 0 ? SYNC_SHARED : SYNC_EXCLUSIVE;
    const std::string key(static_cast<const char*>(name), name.length());
    CScriptContext* root = context->rootContext();

    auto held = root->synchronizedHolds.find(key);
    if (held != root->synchronizedHolds.end()) {
        // The request already holds the name: an exclusive hold covers
        // anything, a shared one only shared; taking it exclusively now
        // would wait for this very request.
        if (held->second == SYNC_SHARED && mode == SYNC_EXCLUSIVE) {
            add_log_file(static_cast<int>(context->logId), 3,
                         ("kelsynchronized: lock " + key +
                          " is held shared by this request and cannot be taken exclusively\n")
                             .c_str());
            return 0;
        }
        return executeInstructions(context, instruction->body, printLoop, loopState);
    }

    CRWLock* lock = namedLockTable().acquire(key.c_str());
    if (lock == nullptr)
        return 0;
    SynchronizedHold hold(root, lock, key, mode);
    return executeInstructions(context, instruction->body, printLoop, loopState);
}

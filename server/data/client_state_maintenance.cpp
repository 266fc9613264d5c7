// The file store's maintenance: removing expired clients and sessions and
// clients left without a session, and rewriting changed files whole (data
// files grow by appends, and touches reach them only at a rewrite).

#include "server/core/busy_count.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/client_state_settings.h"
#include "server/data/client_state_file_store.h"

namespace {

// Cap on cleanup passes: if every pass is cut short by a busy store, cleanup gives up after 100
// passes and still reports 1, leaving the rest for a later call.
const int kMaxCleanupPasses = 100;

}  // namespace

// Removes one expired session per scan, then rescans from the start, because erasing invalidates
// the loop's iterator. With yielding set, it returns -1 as soon as inUse() reports another user
// and leaves the remaining sessions for a later pass. It returns 1 once a full scan finds nothing
// expired.
int clientStateClass::purgeExpiredSessions(ClientRecord& client, bool yielding) {
    bool removed = true;
    while (removed) {
        removed = false;
        for (auto session = client.sessions.begin(); session != client.sessions.end(); ++session) {
            if (yielding && inUse() != 0)
                return -1;
            if (isRecordExpired(session->second->timeout, session->second->lastAccess)) {
                const std::string name = session->first;
                // The session's files are removed while its record is still in the map.
                removeSessionFiles(client, name);
                client.sessions.erase(session);
                removed = true;
                break;
            }
        }
    }
    return 1;
}

// Same rescan-after-erase pattern over clients. A client is removed when its own time-out has
// passed, or when it has not but no session remains after purging. For example, a live client
// whose two sessions both expired loses them and is then removed too. A -1 from the session purge
// is passed up unchanged.
int clientStateClass::purgeExpired(bool yielding) {
    bool removed = true;
    while (removed) {
        removed = false;
        for (auto client = clients_.begin(); client != clients_.end(); ++client) {
            if (yielding && inUse() != 0)
                return -1;
            ClientRecord& record = *client->second;
            if (!isRecordExpired(record.timeout, record.lastAccess)) {
                if (purgeExpiredSessions(record, yielding) < 0)
                    return -1;
                // A client lives on only through a session, whatever its
                // own time-out.
                if (!record.sessions.empty())
                    continue;
            }
            removeClient(client);
            removed = true;
            break;
        }
    }
    return 1;
}

// For each dirty client, rewrites its dirty session files and then its client file, checking
// inUse() before every write and returning -1 to give way. A session file is reached only when its
// client is dirty too. `written` is in-out, so cleanup's retries remember a client file written by
// an earlier, interrupted pass.
int clientStateClass::rewriteDirtyYielding(bool& written) {
    for (auto& client : clients_) {
        if (inUse() != 0)
            return -1;
        ClientRecord& record = *client.second;
        if (!record.dirty)
            continue;
        for (auto& session : record.sessions) {
            if (inUse() != 0)
                return -1;
            if (session.second->dirty)
                rewriteSessionFile(*session.second);
        }
        if (inUse() != 0)
            return -1;
        if (rewriteClientFile(record, clientStateSettings.MapNameToDir))
            written = true;
    }
    // The lookup file is rewritten when any client file was written, or on every call while there
    // are no clients; its result is returned.
    if (!written && !clients_.empty())
        return 1;
    return rewriteLookupFile(rootDir(), clientNameMap_, clientStateSettings.MapNameToDir);
}

int clientStateClass::rewriteAllDirty() {
    bool written = false;
    for (auto& client : clients_) {
        ClientRecord& record = *client.second;
        // Unlike the yielding variant, a client's dirty sessions are rewritten only after its own
        // file write succeeds.
        if (!record.dirty || !rewriteClientFile(record, clientStateSettings.MapNameToDir))
            continue;
        for (auto& session : record.sessions) {
            if (session.second->dirty)
                rewriteSessionFile(*session.second);
        }
        written = true;
    }
    if (written) {
        lookupRewrittenWhileEmpty_ = false;
        return rewriteLookupFile(rootDir(), clientNameMap_, clientStateSettings.MapNameToDir);
    }
    // With no clients and nothing written, the lookup file is written once.
    // lookupRewrittenWhileEmpty_ skips it on later calls until a write or a client resets the
    // flag, so two shutdowns of an empty store write it only the first time.
    if (clients_.empty()) {
        if (lookupRewrittenWhileEmpty_)
            return 1;
        lookupRewrittenWhileEmpty_ = true;
        return rewriteLookupFile(rootDir(), clientNameMap_, clientStateSettings.MapNameToDir);
    }
    lookupRewrittenWhileEmpty_ = false;
    return 1;
}

int clientStateClass::purgeAndRewriteAll() {
    // Holding InUse makes a concurrent yielding cleanup give way. With yielding false,
    // purgeExpired cannot return -1, so its result is not checked.
    InUse hold(*this);
    purgeExpired(false);
    return rewriteAllDirty();
}

int clientStateClass::shutdown() {
    return purgeAndRewriteAll();
}

int clientStateClass::cleanup() {
    // purged and written carry over between passes: once the purge completes, later passes only
    // retry the rewrite.
    int purged = -1;
    int rewritten = -1;
    bool written = false;
    for (int pass = 0; pass < kMaxCleanupPasses; ++pass) {
        {
            // Taken without raising inUseCount: this pass is what gives way.
            std::lock_guard<ProcessMutex> hold(clientStateMutex);
            if (purged < 0)
                purged = purgeExpired(true);
            if (purged >= 0)
                rewritten = rewriteDirtyYielding(written);
        }
        // Stops when both steps finished or shutdown began; otherwise it pauses outside the mutex
        // so the busy user can proceed.
        if (isShuttingDown() || (purged >= 0 && rewritten >= 0))
            break;
        cleanupPause_();
    }
    return 1;
}

// The database store's upkeep: purging what expired, re-reading variables
// from the database, and the wait for the write queue at the stop.

#include <chrono>
#include <thread>

#include "server/core/busy_count.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/data/client_state_db_store.h"

namespace {

// Callers pause only after leaving their lock scope, so requests and the writer keep running
// during the sleep.
void pauseMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A null pointer and an empty string both count as absent, which selects the whole store or the
// client's own variables.
bool hasText(const char* value) {
    return value != nullptr && *value != '\0';
}

}  // namespace

// Removes each session that isRecordExpired reports, from the database and from memory. After an
// erase the walk restarts at the first session, so sessions already kept are checked again. With
// interruptible set, it returns -1 as soon as a request raises the in-use count and leaves the
// rest for a later round; otherwise it returns 1.
int clientStateDbClass::purgeExpiredSessions(ClientRecord& record, bool interruptible) {
    for (auto session = record.sessions.begin(); session != record.sessions.end();) {
        if (interruptible && inUse() != 0)
            return -1;
        if (isRecordExpired(session->second->timeout, session->second->lastAccess)) {
            removeSessionFromDb(session->first, record, *session->second);
            record.sessions.erase(session);
            session = record.sessions.begin();
            continue;
        }
        ++session;
    }
    return 1;
}

// Returns 1 when the caller must erase the client from clients (its rows are already removed), 0
// when it stays, and -1 when a request interrupted the session purge. An expired client's sessions
// are dropped from memory before removeClientFromDb runs.
int clientStateDbClass::purgeClient(const std::string& name, ClientRecord& record,
                                    bool interruptible) {
    if (isRecordExpired(record.timeout, record.lastAccess)) {
        record.sessions.clear();
        removeClientFromDb(name, record);
        return 1;
    }
    if (purgeExpiredSessions(record, interruptible) < 0)
        return -1;
    // A client left without sessions goes too, whatever its own time-out.
    if (record.sessions.empty() && record.dirty) {
        removeClientFromDb(name, record);
        return 1;
    }
    return 0;
}

// Erases each client that purgeClient gives up, restarting at the first client after each erase;
// -1 passes an interruption up to cleanup.
int clientStateDbClass::purgeExpired(bool interruptible) {
    for (auto client = clients.begin(); client != clients.end();) {
        if (interruptible && inUse() != 0)
            return -1;
        int purged = purgeClient(client->first, *client->second, interruptible);
        if (purged < 0)
            return -1;
        if (purged == 1) {
            clients.erase(client);
            client = clients.begin();
            continue;
        }
        ++client;
    }
    return 1;
}

// Each round holds clientStateMutex without raising the in-use count, so any request that arrives
// makes it give up. A store that is not ready counts as done. With defaults, an interrupted round
// is retried up to 100 times, 5 s apart, until a shutdown begins. The result is 1 in every case.
int clientStateDbClass::cleanup() {
    for (int attempt = 0; attempt < waits.cleanupAttempts; ++attempt) {
        int purged = 0;
        {
            std::lock_guard<ProcessMutex> hold(clientStateMutex);
            purged = ready ? purgeExpired(true) : 1;
        }
        if (isShuttingDown() || purged != -1)
            break;
        pauseMs(waits.cleanupPauseMs);
    }
    return 1;
}

// The session name is ignored. Returns 0 when the store is not ready or after a whole-store purge,
// and 1 after a single client was checked.
int clientStateDbClass::flushVars(const char* clientId, const char*) {
    InUse hold(*this);
    if (!ready)
        return 0;
    if (!hasText(clientId)) {
        // Not interruptible: this call raised the in-use count itself, so an interruptible purge
        // would give up at once.
        purgeExpired(false);
        return 0;
    }
    auto client = clients.find(clientId);
    if (client != clients.end() && purgeClient(client->first, *client->second, false) == 1)
        clients.erase(client);
    return 1;
}

// The client's own variables are always reloaded. Of its sessions, only dirty ones are: the named
// one, or all of them, stopping with 0 at the first that fails. A named session that is unknown or
// not dirty returns 1 after only the client was reread.
int clientStateDbClass::rereadClient(ClientRecord& client, const char* sessionName) {
    client.vars.clear();
    loadClientVarsLocked(client);
    if (hasText(sessionName)) {
        auto session = client.sessions.find(sessionName);
        if (session == client.sessions.end() || !session->second->dirty)
            return 1;
        session->second->vars.clear();
        return requestAccess->loadSessionVars(*this, *session->second);
    }
    for (auto& session : client.sessions) {
        if (!session.second->dirty)
            continue;
        session.second->vars.clear();
        if (!requestAccess->loadSessionVars(*this, *session.second))
            return 0;
    }
    return 1;
}

// Reloads each dirty client, then each dirty session of every client, whether or not its client is
// dirty; load results are not checked.
int clientStateDbClass::rereadAll() {
    for (auto& client : clients) {
        if (!client.second->dirty)
            continue;
        client.second->vars.clear();
        loadClientVarsLocked(*client.second);
    }
    for (auto& client : clients)
        for (auto& session : client.second->sessions) {
            if (!session.second->dirty)
                continue;
            session.second->vars.clear();
            requestAccess->loadSessionVars(*this, *session.second);
        }
    return 1;
}

int clientStateDbClass::refreshVars(const char* clientId, const char* sessionName) {
    // Re-reading waits for an empty queue, so that no queued change is
    // overwritten by an older value from the database.
    for (int check = 0; check < waits.refreshChecks; ++check) {
        {
            // The hold is released before each pause, so requests and the writer can empty the
            // queue meanwhile. With defaults, the call gives up with 0 after 1000 checks 1 s
            // apart.
            InUse hold(*this);
            if (!ready)
                return 0;
            if (queueLength() == 0) {
                if (!hasText(clientId))
                    return rereadAll();
                auto client = clients.find(clientId);
                // A client not in memory, or not dirty, has nothing to reread and counts as
                // success.
                if (client == clients.end() || !client->second->dirty)
                    return 1;
                return rereadClient(*client->second, sessionName);
            }
        }
        pauseMs(waits.refreshPauseMs);
    }
    return 0;
}

int clientStateDbClass::shutdown() {
    // Everything queued is written first: the writer signals each batch it
    // stores, and the wait is bounded (stopChecks pauses of stopPauseMs) for a
    // database that does not answer.
    size_t left = 0;
    {
        std::unique_lock<std::mutex> hold(writerMutex);
        // The writer is woken first so it takes whatever is queued. The predicate holds only when
        // nothing is queued and no batch is in flight.
        writerWake.notify_all();
        // The product is taken in long long; with defaults, 401 × 1000 ms gives a limit of 401 s.
        auto giveUp =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(static_cast<long long>(waits.stopChecks) * waits.stopPauseMs);
        writerWake.wait_until(hold, giveUp, [this] { return writeQueue.empty() && inFlight == 0; });
        left = writeQueue.size() + inFlight;
    }
    {
        // This is the lock that every public operation holds while it runs.
        std::lock_guard<ProcessMutex> hold(clientStateMutex);
        if (requestAccess)
            requestAccess->disconnect();
    }
    if (left == 0) {
        // Nothing left to write: the writer goes, then its connection.
        {
            std::unique_lock<std::mutex> hold(writerMutex);
            writerStop = true;
            writerWake.notify_all();
            // This wait has no time limit: it ends when writerLoop leaves its loop and clears
            // writerRunning.
            writerWake.wait(hold, [this] { return !writerRunning; });
        }
        if (writerAccess)
            writerAccess->disconnect();
        return 1;
    }
    // left, counted at the end of the bounded wait, is the number reported as lost.
    add_module_log(3, "ClientVar",
                   ("Warning: Shutting down Zarvel server lost about " + std::to_string(left) +
                    " client variable's changes")
                       .c_str());
    return 1;
}

#pragma once
// The client-state store in files under [ClientVar] RootDir (layout and
// formats in client_state_files.h). Every client met since start stays in
// memory with its sessions; a client or session is read from its file at
// its first touch, every change is appended to the file at once, and the
// maintenance (cleanup, shutdown, full flush) removes what expired and
// rewrites changed files whole.
//
// Every public operation raises inUseCount under inUseMutex, then holds
// clientStateMutex for its work. cleanup takes clientStateMutex without
// raising the count and gives way as soon as it sees the count non-zero.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/data/client_state.h"
#include "server/data/client_state_files.h"

class clientStateClass : public virtualClassStateClass {
public:
    clientStateClass();

    void setDataSource(const char*, const char*, const char*, const char*, const char*, const char*,
                       const char*, int) override {}
    int initialize() override { return 1; }
    int newClientId(vxstring& out) override;
    int touchReg(const char* clientId, const char* sessionName, int& isNew, int timeout) override;
    int setVar(const char* clientId, const char* sessionName, const char* name,
               const char* value) override;
    int getVar(const char* clientId, const char* sessionName, const char* name,
               vxstring& out) override;
    int deleteVar(const char* clientId, const char* sessionName, const char* name) override;
    void printVarsHtml(const char* clientId, const char* sessionName, cgiClass* request) override;
    void printVarsText(const char* clientId, const char* sessionName, vxstring& out) override;
    int listVarNames(const char* clientId, const char* sessionName, vxstring& out) override;
    int deleteAllVars(const char* clientId, const char* sessionName) override;
    int refreshVars(const char* clientId, const char* sessionName) override;
    int flushVars(const char* clientId, const char* sessionName) override;
    int shutdown() override;
    void loadNameMap() override;
    int cleanup() override;
    int eraseEntry(ClientVarTable& vars, const char* name) override;
    int loadClientItem(ClientRecord& record, const char* name, const char* value) override;
    int loadSessionItem(SessionRecord& record, const char* name, const char* value) override;

    // What a cleanup does between two passes (sleep 5 seconds); tests set
    // their own.
    void setCleanupPause(std::function<void()> pause) { cleanupPause_ = std::move(pause); }
    // The count of operations under way or waiting, which a cleanup pass
    // gives way to; every public operation raises it for its duration.
    void raiseInUse();
    void lowerInUse();
    // Clients in memory; for tests and the debug listing.
    size_t clientCountForTest();
    bool hasClientInMemory(const std::string& clientId);

private:
    using Clients = std::map<std::string, std::unique_ptr<ClientRecord>>;

    // Raised around each public operation so that a cleanup pass gives way.
    class InUse {
    public:
        explicit InUse(clientStateClass& store);
        ~InUse();

    private:
        clientStateClass& store_;
    };
    int inUse();

    ClientRecord* findClient(const char* clientId);
    // The record the variable operations work on: the client, or with a
    // session name the session; nullptr when not in memory.
    ClientVarTable* findVars(const char* clientId, const char* sessionName,
                             std::string* file = nullptr);

    bool lookupClientDir(const std::string& clientId, std::string& dirName);
    bool lookupSessionDir(ClientRecord& client, const std::string& sessionName,
                          std::string& dirName);
    static std::string rootDir();
    static std::string sessionsDir(const ClientRecord& client);
    bool loadClient(const std::string& clientId);
    bool loadSession(const std::string& sessionName, ClientRecord& client);
    bool loadSessionNameMap(ClientRecord& client);
    bool createClientDir(const std::string& clientId, ClientRecord& client);
    bool createSessionDir(ClientRecord& client, const std::string& sessionName,
                          SessionRecord& session);
    int removeClientFiles(const std::string& clientId, ClientRecord& client);
    int removeSessionFiles(ClientRecord& client, const std::string& sessionName);
    void removeClient(Clients::iterator client);
    int touchSession(ClientRecord& client, const std::string& sessionName, int& isNew, int timeout,
                     const std::string& now);
    int refreshClientIfChanged(ClientRecord& client);
    int refreshSessionIfChanged(SessionRecord& session);
    void refreshAllUnlocked();
    void loadNameMapUnlocked();

    // Maintenance. The yielding forms answer -1 once a request waits.
    int purgeExpiredSessions(ClientRecord& client, bool yielding);
    int purgeExpired(bool yielding);
    int rewriteDirtyYielding(bool& written);
    int rewriteAllDirty();
    int purgeAndRewriteAll();

    Clients clients_;
    NameMap clientNameMap_;
    bool lookupRewrittenWhileEmpty_ = true;
    int inUseCount_ = 0;
    std::mutex inUseMutex_;  // guards inUseCount_ alone
    std::function<void()> cleanupPause_;
};

#pragma once
// The client-state store in database tables (layout in client_db_access.h).
// Every client and session that requests touch stays in memory; reads are
// answered from memory, and every change is applied to memory at once and
// queued for one writer thread, which has a connection of its own. The
// writer takes everything queued as one batch and writes the last change of
// each row of it in one transaction, so it keeps up with pages however fast
// they change values; a change counts as queued until its batch is
// committed, so an empty queue means everything is stored.
// Creating, loading and removing clients and sessions go to the database on
// the request's path.
//
// Locks: every public operation raises inUseCount (under inUseMutex), then
// holds clientStateMutex; cleanup holds clientStateMutex without raising
// the count and gives way when it sees it non-zero. writeQueue is guarded
// by writerMutex (with the batch in flight and the writer's figures), always
// taken after clientStateMutex when both are held; the writer never holds
// writerMutex while it writes.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/data/client_db_access.h"
#include "server/data/client_state.h"

// One queued change of a variables table.
struct WriteQueueEntry {
    int kind = 1;       // 1 set a variable, 2 delete it
    std::string table;  // quoted, as "CD_C" or "SD_S"
    std::string name;
    std::string value;  // empty for a delete
    std::chrono::steady_clock::time_point queuedAt{};
};

// What the writer has done since the store was made (the benchmark and the
// tests read it).
struct ClientDbWriterStats {
    unsigned long long queued = 0;        // changes queued
    unsigned long long stored = 0;        // changes whose row now holds them (or a later value)
    unsigned long long transactions = 0;  // transactions the writer committed
    double longestWaitMs = 0;             // longest time from queueing a change to its commit
};

// The waits of the store, in milliseconds; tests shorten them.
struct ClientDbWaits {
    int writerRetryMs = 5000;  // a change that failed is tried again after
    int writerAttempts = 5;    // a change failing this often on a live link is dropped
    int stopChecks = 401;      // shutdown: checks of the queue, one per pause
    int stopPauseMs = 1000;
    int refreshChecks = 1000;  // refreshVars: waits for an empty queue
    int refreshPauseMs = 1000;
    int cleanupAttempts = 100;  // cleanup: purges interrupted by requests
    int cleanupPauseMs = 5000;
};

class clientStateDbClass : public virtualClassStateClass {
public:
    clientStateDbClass();
    ~clientStateDbClass() override;

    void setDataSource(const char* driverFile, const char* dataSourceType, const char* dsn,
                       const char* user, const char* password, const char* database,
                       const char* host, int port) override;
    int initialize() override;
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
    void loadNameMap() override {}
    int cleanup() override;
    int eraseEntry(ClientVarTable& vars, const char* name) override;
    int loadClientItem(ClientRecord& record, const char* name, const char* value) override;
    int loadSessionItem(SessionRecord& record, const char* name, const char* value) override;

    // For tests and the benchmark.
    size_t queueLength();
    // restartLongest: longestWaitMs counts from this call on.
    ClientDbWriterStats writerStats(bool restartLongest = false);
    bool isReady() const { return ready; }
    bool hasClientInMemory(const std::string& clientId);
    static ClientDbWaits waits;

    // The settings setDataSource was given (the configuration test reads them).
    std::string driverFile, dataSourceType, dataSourceName, userName, database, host;
    int port = 0;

private:
    using Clients = std::map<std::string, std::unique_ptr<ClientRecord>>;

    class InUse {
    public:
        explicit InUse(clientStateDbClass& store);
        ~InUse();

    private:
        clientStateDbClass& store_;
    };
    int inUse();

    // Records and start-up.
    bool acceptedName(const char* name) const;
    bool nameCanBeTableId(const std::string& name, size_t room) const;
    int loadClientFromDb(const std::string& name);
    int createClientInDb(const std::string& name, ClientRecord& record);
    int removeClientFromDb(const std::string& name, ClientRecord& record);
    int loadSessionFromDb(const std::string& sessionName, ClientRecord& client);
    int createSessionInDb(const std::string& sessionName, ClientRecord& client,
                          SessionRecord& session);
    int removeSessionFromDb(const std::string& sessionName, ClientRecord& client,
                            SessionRecord& session);
    int createTable(const std::string& sql, bool& existed);
    void dropTables(std::initializer_list<std::string> ids);
    int startWriter();
    bool makeAccess();

    // Requests.
    void queueChange(int kind, const std::string& table, const std::string& name,
                     const std::string& value);
    void queueNumber(const std::string& table, const char* name, int number);
    ClientVarTable* findVars(const char* clientId, const char* sessionName, std::string* table);
    int touchSession(ClientRecord& client, const std::string& sessionName, int& isNew, int timeout,
                     const std::string& now);
    void loadClientVarsLocked(ClientRecord& client);

    // The writer.
    enum class BatchWrite { written, linkDown, refused };
    static void* writerMain(void* store);
    void writerLoop();
    bool takeBatch(std::deque<WriteQueueEntry>& batch);
    void retireBatch(const std::deque<WriteQueueEntry>& batch, size_t dropped,
                     unsigned long transactions);
    BatchWrite writeBatch(std::vector<const WriteQueueEntry*>& rows);
    bool applyEntry(const WriteQueueEntry& entry);

    // Upkeep.
    int purgeClient(const std::string& name, ClientRecord& record, bool interruptible);
    int purgeExpiredSessions(ClientRecord& record, bool interruptible);
    int purgeExpired(bool interruptible);
    int rereadClient(ClientRecord& client, const char* sessionName);
    int rereadAll();

    std::string password;
    Clients clients;
    int inUseCount = 0;
    std::unique_ptr<CClientNativeDbAccess> requestAccess;
    std::unique_ptr<CClientNativeDbAccess> writerAccess;
    std::string variablesColumns;
    std::string sessionMapColumns;
    std::string keyTableCreate;
    bool noDriver = true;
    int maxNumericClientId = 0;
    bool ready = false;
    std::deque<WriteQueueEntry> writeQueue;
    size_t inFlight = 0;        // changes the writer took and has not yet stored
    ClientDbWriterStats stats;  // under writerMutex
    std::mutex inUseMutex;      // guards inUseCount
    std::mutex writerMutex;     // guards writeQueue and the writer's run state
    std::condition_variable writerWake;
    bool writerRunning = false;
    bool writerStop = false;
};

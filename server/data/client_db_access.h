#pragma once
// Database access for the client-state store in database tables: the SQL it
// sends, in each dialect, and one driver connection per access object.
//
// Tables: UID_ClientTable_Map (one row per client: its name, its table id
// C, and DirectNameMap 1 when C is the name itself), "CD_" + C (the
// client's variables), "CM_" + C (its sessions: name, session id,
// DirectNameMap) and "SD_" + C + "_" + session id (a session's variables).
// Variables tables also hold the rows "__TIMEOUT", "HITCOUNT" and
// "__ACCESSTIME" of their record.
//
// Values and names go into single-quoted literals with "'" doubled. Table
// ids are written between the dialect's identifier quotes; the store only
// makes ids of ASCII letters, digits and "_", so the quotes never need more.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct DbDriverTable;
struct DbConnection;
struct ClientRecord;
struct SessionRecord;
class virtualClassStateClass;

enum : int { kAccessDialect = 1, kStandardDialect = 2, kOracleDialect = 3 };

// x with every "'" doubled, for a single-quoted SQL literal.
std::string sqlQuoted(const std::string& text);
// The statement with every single-quoted literal shown as '?', so that
// visitors' values never reach the log.
std::string maskSqlLiterals(const std::string& sql);

// One row of a variables table as a write leaves it.
struct VarRowWrite {
    const std::string* name;
    const std::string* value;  // null: the row is deleted
};

// The statement catalogue of one dialect. Until a connection tells the DBMS
// name it is the standard dialect with double-quoted table names.
struct ClientDbSql {
    int dialect = kStandardDialect;
    std::string tableOpenQuote = "\"";
    std::string tableCloseQuote = "\"";
    // The key table's key column ("UID"; "UID_" in the Oracle dialect, where
    // UID is a reserved word).
    std::string keyColumn = "UID";

    // From GetDBMSName: "ORACLE" and "ACCESS" (exactly) pick their dialects;
    // the identifier quotes follow the name ("[" "]" for ACCESS, "`" for
    // MySQL in any case, double quotes otherwise).
    void detectDialect(const char* dbmsName);
    // Longest table name the dialect accepts, in bytes.
    size_t identifierLimit() const;

    // The table id between the identifier quotes.
    std::string table(const std::string& id) const;
    std::string variablesColumns() const;
    std::string sessionMapColumns() const;

    std::string probeKeyTable() const;                                  // 1
    std::string selectMaxClientId() const;                              // 2
    std::string selectMaxSessionId(const std::string& clientId) const;  // 3
    std::string selectSessionMap(const std::string& clientId) const;    // 4
    std::string selectClientId(const std::string& name) const;          // 5
    std::string selectSessionId(const std::string& clientId,
                                const std::string& sessionName) const;              // 6
    std::string selectVars(const std::string& table) const;                         // 7
    std::string countVar(const std::string& table, const std::string& name) const;  // 8
    std::string updateVar(const std::string& table, const std::string& name,
                          const std::string& value) const;  // 9
    std::string insertVar(const std::string& table, const std::string& name,
                          const std::string& value) const;                              // 10
    std::string deleteVarRow(const std::string& table, const std::string& name) const;  // 11
    std::string createKeyTable() const;                                                 // 12
    std::string createVarsTable(const std::string& id) const;                           // 13
    std::string createSessionMap(const std::string& clientId) const;                    // 14
    std::string deleteClientRow(const std::string& name) const;                         // 15
    std::string insertClientRow(const std::string& name, const std::string& clientId,
                                int directNameMap) const;  // 16
    std::string deleteSessionRow(const std::string& clientId,
                                 const std::string& sessionName) const;  // 17
    std::string insertSessionRow(const std::string& clientId, const std::string& sessionName,
                                 const std::string& sessionId, int directNameMap) const;  // 18
    std::string dropTable(const std::string& id) const;                                   // 19

    // The statements that leave a variables table (quoted name) with each
    // of the rows holding its value, or without it: the rows' names are
    // deleted, then the rows that stay inserted again, many to a statement
    // where the dialect allows. Each name appears once in `rows`. Run them
    // in one transaction.
    std::vector<std::string> rewriteVarRows(const std::string& quotedTable,
                                            const std::vector<VarRowWrite>& rows) const;
};

// The operations the store needs of one connection. Results are 1 for
// success and 0 for failure unless noted.
class CClientDbAccess : public ClientDbSql {
public:
    CClientDbAccess(const char* dbmsName, const char* dataSourceName, const char* userName,
                    const char* password, const char* database);
    virtual ~CClientDbAccess() = default;
    CClientDbAccess(const CClientDbAccess&) = delete;
    CClientDbAccess& operator=(const CClientDbAccess&) = delete;

    virtual int connect() = 0;
    virtual void disconnect() = 0;
    virtual int beginTransaction() = 0;
    virtual int rollback() = 0;
    // 0 when the database did not take the commit.
    virtual int commit() = 0;
    virtual int execute(const std::string& sql) = 0;
    // The highest numeric table id; `out` unchanged when there is none.
    virtual int maxClientId(int& out) = 0;
    virtual int maxSessionId(const std::string& clientId, int& out) = 0;
    // The session table ids (C + "_" + session id) of the client.
    virtual int loadSessionMap(const std::string& clientId, std::vector<std::string>& out) = 0;
    // First column of the first row; 0 for no row or an empty value.
    virtual int queryString(const std::string& sql, std::string& out) = 0;
    virtual int loadClientVars(virtualClassStateClass& store, ClientRecord& record) = 0;
    virtual int loadSessionVars(virtualClassStateClass& store, SessionRecord& record) = 0;
    // Insert or update one row of a variables table (quoted name).
    virtual int saveVar(const std::string& table, const std::string& name,
                        const std::string& value) = 0;

    std::string dbmsName;
    std::string dataSourceName;
    std::string userName;
    std::string password;
    std::string database;
    bool tableMissing = false;  // the last execution named a table that is gone
    bool tableExists = false;   // the last execution created a table that exists
    bool inTransaction = false;
};

// Access over a driver library and one connection of it.
class CClientNativeDbAccess : public CClientDbAccess {
public:
    // Loads the driver (empty path: none). With an ODBC data-source type the
    // database value is "host:name".
    CClientNativeDbAccess(const char* driverFile, const char* dataSourceType,
                          const char* dataSourceName, const char* userName, const char* password,
                          const char* database, const char* host, int port);
    ~CClientNativeDbAccess() override;

    int connect() override;
    void disconnect() override;
    int beginTransaction() override;
    int rollback() override;
    int commit() override;
    int execute(const std::string& sql) override;
    int maxClientId(int& out) override;
    int maxSessionId(const std::string& clientId, int& out) override;
    int loadSessionMap(const std::string& clientId, std::vector<std::string>& out) override;
    int queryString(const std::string& sql, std::string& out) override;
    int loadClientVars(virtualClassStateClass& store, ClientRecord& record) override;
    int loadSessionVars(virtualClassStateClass& store, SessionRecord& record) override;
    int saveVar(const std::string& table, const std::string& name,
                const std::string& value) override;
    int deleteVar(const std::string& table, const std::string& name);

    // Runs the statement, reconnecting once when it fails for another reason
    // than a table that exists or is missing. With 1 the statement stays
    // open in `statement` for the caller to read and free.
    int executeWithRetry(const std::string& sql, void*& statement);
    // One number from the open statement; isEmpty for an empty value.
    int fetchLong(void* statement, long& value, bool& isEmpty);

    bool connected() const { return connection != nullptr; }
    // Opens a closed connection, at most once per reconnect interval; true
    // when one is open.
    bool ensureConnected();
    // Connections made so far: a statement that ran on a new one ran
    // outside the transaction begun on the old one.
    unsigned long connectCount() const { return connects; }

    DbDriverTable* driver = nullptr;
    DbConnection* connection = nullptr;
    std::string driverFile;
    std::string host;
    int port = 0;
    // The gateway SetConnectGateHost is given, when the type names one.
    std::string gateHost;
    int gatePort = 0;
    // A closed connection is opened again by the next statement at most this
    // often.
    static int reconnectIntervalSeconds;

private:
    // Hands every (VarName, VarValue) row of the table to `row`.
    int loadVars(const std::string& tableId,
                 const std::function<void(const std::string&, const std::string&)>& row);
    // One number (a MAX) into out; out unchanged when the value is empty.
    int readMax(const std::string& sql, int& out);
    void freeStatement(void* statement);
    void logFailure(const std::string& sql);

    std::chrono::steady_clock::time_point lastConnectAttempt{};
    bool connectTried = false;
    unsigned long connects = 0;
};

// Default of CClientNativeDbAccess::reconnectIntervalSeconds.
constexpr int kClientDbReconnectSeconds = 5;

// The run context of one page, subroutine or call.
//
// Every request has one root context; each kelcall, subroutine call and
// asynchronous subroutine runs in a child whose links point back to its
// caller and to the root. A context belongs to the thread that runs it:
// nothing in it is locked.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/vxstring.h"
#include "server/core/settings/datasource_map.h"
#include "server/objects/attr_object.h"
#include "server/runtime/eval_expr.h"  // evaluateExpression, for the context's users
#include "server/runtime/param_map.h"

class CScriptValue;
class cgiClass;
class httpClient;
class CDebugSession;
class CachedScriptRef;
struct ExprNode;
struct Instruction;
class CZarvRecordset;
struct DbConnection;
struct DataSource;

// One query the page ran, kept for the debug footer and the error mail.
struct QueryDebugEntry {
    int kind = 0;  // 1 an SQL query or statement, 4 a query shown by its text
    vxstring name;
    vxstring dataSource;
    vxstring sql;
    int recordCount = -1;   // -1 unknown
    long elapsedTicks = 0;  // clock() ticks, 0 unknown
};
using QueryDebugList = std::vector<QueryDebugEntry>;

// One session parameter: the name (an expression) and how it is passed.
struct SessionParam {
    vxstring name;
    vxstring passBy;
};

// Where the local scope holds the elements of the variables that compiled
// nodes named, keyed by the node's stamp: a read or write of a plain local
// variable then skips the name lookup. An entry counts only while the scope
// has freed no element array since it was made (removedMembers).
struct LocalSlotCache {
    struct Entry {
        uint64_t stamp = 0;
        uint64_t removedMembers = 0;
        ValueArray* array = nullptr;
    };
    static constexpr unsigned kEntries = 64;
    Entry entries[kEntries];
};

struct PrintLoopState;
class CScriptContext {
public:
    CScriptContext();
    ~CScriptContext();
    CScriptContext(const CScriptContext&) = delete;
    CScriptContext& operator=(const CScriptContext&) = delete;

    unsigned char isChild = 0;
    CScriptContext* caller = nullptr;
    CScriptContext* root;  // a root points to itself

    // The request's root context; a context made on its own (root unset)
    // is its own root.
    CScriptContext* rootContext() { return root != nullptr ? root : this; }
    const CScriptContext* rootContext() const { return root != nullptr ? root : this; }
    CScriptContext* transactionOwner = nullptr;
    cgiClass* output = nullptr;   // owned by the root
    char* scriptPath = nullptr;   // owned
    CZarvAttrObject localScope;   // VARIABLES.
    LocalSlotCache localSlots;    // of localScope
    CZarvAttrObject systemScope;  // holds ERROR (the root's is used)
    int mailTarget = 0;
    int printLoopDepth = 0;
    // Why the last element lookup failed (setLookupError): the index, and
    // whether it lay beyond the element count (1) or the name was absent (0).
    int lookupErrorIndex = 0;
    unsigned char lookupErrorOutOfRange = 0;
    unsigned char stopRequested = 0;
    unsigned char inErrorHandling = 0;
    unsigned char allowFileRead = 1;
    unsigned char allowFileWrite = 1;
    unsigned char allowReserved1 = 1;
    unsigned char allowRunProgram = 1;
    unsigned char allowReserved2 = 1;
    unsigned char holdsMailboxClaims = 0;
    uint32_t logId = 0;

    // Per-request state of the data layer and the data tags.
    // The root's: the connection the running transaction holds per datasource.
    std::map<DataSource*, DbConnection*> transactionConnections;
    // The transaction context's: each enlisted connection and its datasource.
    std::map<DbConnection*, DataSource*> enlistedConnections;
    DbConnection* currentConnection = nullptr;  // set by acquireDbLease
    DataSourceMap* pageDataSources = nullptr;   // owned; kelDbSet
    int pageDataSourceCount = 0;
    int transactionIsolation = 0;
    // keldbtransaction blocks open in this context, and the rollback mark
    // keldbrollback sets on the transaction's owner.
    int transactionDepth = 0;
    int transactionFailed = 0;
    std::vector<DbConnection*> connectionsToFinish;
    long totalSqlTicks = 0;
    std::list<vxstring> pendingMailRecords;
    // Records of the output loops (print_loop.h): those running, those of
    // nested tags parked between executions, and free ones for reuse. Owned.
    PrintLoopState* activeLoops = nullptr;
    PrintLoopState* parkedLoops = nullptr;
    PrintLoopState* freeLoops = nullptr;

    ::httpClient* httpClient = nullptr;  // owned; the running kelhttp
    // How the net layer frees what it leaves with the request: the kelhttp
    // client (set with it) and the root's mail box claims (set with
    // holdsMailboxClaims, the owner being the root's threadId).
    void (*httpClientRelease)(::httpClient* client) = nullptr;
    void (*mailboxClaimsRelease)(unsigned long owner) = nullptr;
    QueryDebugList* queryDebugList = nullptr;  // owned
    int pushState = 0;
    int runningGlobalScript = 0;
    char scriptDir[1024] = {};
    vxstring currentScript;
    vxstring logicalDir;
    // kelChDir's directory, kept on the root for the request: the process's
    // working directory is shared by every request and never changes. Empty:
    // the server's start directory.
    vxstring workingDir;
    vxstring documentRoot;
    vxstring* pendingAuthenticate = nullptr;  // owned
    vxstring* pendingLocation = nullptr;      // owned
    vxstring* pendingCookies = nullptr;       // owned
    vxstring* pendingContentType = nullptr;   // owned
    unsigned char pushClosed = 0;
    vxstring validationCode;
    unsigned char scriptLibraryFlags[4] = {};
    char* errorTemplate = nullptr;     // owned
    char* errorMailAddress = nullptr;  // owned
    unsigned char clientStateOn = 0;
    unsigned char quoteDoubling = 0;
    unsigned char quietLookups = 0;
    int formCounter = 1;
    vxstring clientName;
    vxstring clientUcid;
    int clientTouchValue = -1;
    int clientTouchPending = 0;
    unsigned char clientRefreshNeeded = 0;
    unsigned char errorsSuppressed = 0;
    // The query the innermost output loop walks; null outside such loops.
    CZarvRecordset* currentRow = nullptr;
    std::deque<CachedScriptRef*> subroutineSets;       // owned
    ParamMap* outgoingParams = nullptr;                // owned
    ParamMap* customTagParams = nullptr;               // owned
    std::list<SessionParam>* sessionParams = nullptr;  // owned
    std::list<vxstring>* attachmentNames = nullptr;    // owned
    // The MIME parser's boundary lines of the message it reads (storage
    // only between messages: each parse starts by emptying it).
    std::vector<std::string> boundaryStack;
    std::map<std::string, int> recursionCounts;
    // The kelsynchronized names this request holds (kept on the root), with
    // their modes: a nested block of a held name must not wait for itself.
    std::map<std::string, int> synchronizedHolds;
    // Script runs nested in this request now (kept on the root); bounded
    // so that self-including or self-calling pages cannot exhaust the stack.
    int nestedScriptRuns = 0;
    // Set (on the root) when that bound refused a run: every run still
    // open fails as it ends; cleared when the outermost one has ended.
    unsigned char scriptNestingOverflow = 0;
    // Errors raised in this request so far (kept on the root), shown or not:
    // a step that failed tells by it whether it has reported its failure.
    uint32_t raisedErrors = 0;
    // The failed variable lookups of this request already shown and logged
    // (kept on the root), each as script, line and name: a loop that misses
    // a variable in every round reports it once.
    std::set<std::string> reportedLookupFailures;
    Instruction* currentInstruction = nullptr;
    CDebugSession* debugSession = nullptr;  // owned by the root
    int nativeLibraryActive = 0;
    int remoteCallRequest = 0;
    // Set on the root once a SOAP reply head has been prepared: the first
    // SOAP reply (response or fault) of a request is its only one.
    unsigned char soapReplyWritten = 0;

    // What the server core keeps on a context: the thread that runs it and
    // the script name as the request gave it.
    unsigned long threadId = 0;
    vxstring requestedScript;
};

// Prepares a freshly constructed child for a call from `parent`.
void initChildContext(CScriptContext* parent, CScriptContext* child, const char* scriptPath);

// The process-wide scope of shared variables is the object model's
// GlobalScope (server/objects).

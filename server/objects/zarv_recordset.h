// The query object: a CZarvRecordset on the object base. Its rows come from
// a datasource query (kind 1, run lazily at its first use), a mailbox
// listing (kinds 3 and 5) or the program (kind 4: directory listings,
// QueryNew, ...). Scripts read the current row's columns and RECORDCOUNT as
// members; the cursor moves through its RowList.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "common/vxstring.h"
#include "server/objects/row_list.h"
#include "server/objects/mailbox_session.h"
#include "server/core/base/zarv_object.h"

// The query run refuses more than kMaxResultColumns result columns; the
// per-column arrays have room for one more.
constexpr int kMaxResultColumns = 511;
constexpr int kColumnSlots = 512;

class CScriptContext;

// Runs the SELECT of a kind-1 query that has not run yet, for the page whose
// context is given: 1, or 0 with the error raised. The runtime runs queries
// (it leases the connection and keeps the debug list), so the one that makes
// a query object gives it its run function.
using QueryRunner = int (*)(CScriptContext* context, CZarvObject* query);

// A lock one thread may take again while it holds it; a wait for it may
// end after a while.
class QueryLoopLock {
public:
    // Waits until the lock is free or this thread's (for ever without a
    // limit); false when the limit passed first.
    bool lock(const std::chrono::milliseconds* limit);
    void unlock();
    bool heldByThisThread();
    // Whether any thread holds it (a snapshot, for tests).
    bool held();

private:
    std::mutex m_mutex;               // guards the two fields below
    std::condition_variable m_freed;  // signalled when the last hold goes
    std::thread::id m_owner;          // the holder, or none
    int m_holds = 0;                  // the holder's holds
};

class CZarvRecordset : public CZarvObject {
public:
    // kind: OBJ_QUERY, OBJ_POP3_LIST, OBJ_BUILT_RECORDSET or OBJ_IMAP_LIST.
    // A shared record set gets its own lock, which is held while its cursor
    // moves or its rows change.
    CZarvRecordset(int kind, const char* name, int columnCount, bool shared);
    ~CZarvRecordset() override;

    // A query of kind 1: copies of the datasource name, the DSN password
    // (kept only when not empty) and the SQL text, the limits, and the
    // statement kind from the SQL text's first word. False on no memory.
    bool initQuery(const char* dataSource, const char* password, const char* sql, int maximumRows,
                   int firstRow, int timeoutValue);
    // A mailbox listing: kind 3 (POP3, port -1 -> 110) or kind 5 (IMAP, port
    // -1 -> 143); time-out -1 -> 60 seconds. No connection yet.
    bool initPop3(const char* server, int portNumber, const char* user, const char* password,
                  int timeoutValue);
    bool initImap(const char* server, int portNumber, const char* user, const char* password,
                  int timeoutValue);
    // Rows the program builds: kind 4 with `columnCount` unnamed columns.
    bool initBuilt(int columnCount);

    // A column of the current row (running a pending query first), or
    // RECORDCOUNT as a number; false otherwise. No lock is taken here.
    bool getMember(CScriptContext* context, const char* name, bool wholeArray, int index,
                   CScriptValue& out) override;
    // (resolveObject keeps the base form: only the empty path, the record set.)
    // A record set becoming shared takes its own lock first.
    void makeShared() override;

    // The statement of a kind-1 query; "" for the other kinds.
    const char* sqlText() const;

    RowList& rows() { return *rowList; }
    ColumnMap& columns() { return columnTable; }
    int columnCount() const { return fieldCount; }
    void setColumnCount(int count) { fieldCount = static_cast<short>(count < 0 ? 0 : count); }

    // Whether the query of a kind-1 object has run; objects of the other kinds
    // hold their rows from the start.
    bool executed() const { return executedFlag != 0; }
    void setExecuted(bool executed) { executedFlag = executed ? 1 : 0; }
    // Runs a kind-1 query that has not run yet with the runner its maker
    // gave; 1 at once when it has run or is of another kind, 0 when it has
    // no runner.
    int runIfPending(CScriptContext* context);

    short fieldCount = 0;     // result columns
    int rowsFetched = -1;     // -1 until the first row is counted
    int maxRows = -1;         // -1: all rows
    int startRow = 1;         // 1: from the first row
    long executionTicks = 0;  // microseconds spent running the query (EchoSQL)
    int timeout = 0;
    // Kind 1: datasource, DSN password (null when none), statement.
    // Kinds 3 and 5: mail server, user name, password.
    char* dataSourceName = nullptr;  // owned
    char* dsnPassword = nullptr;     // owned
    char* sqlStatement = nullptr;    // owned
    unsigned char statementKind = 0;
    // Mailbox listings: the server's port and the mail clients' session.
    int port = 0;
    MailboxSession mailbox;
    int columnSizes[kColumnSlots] = {};    // per column: the fetch buffer width
    short columnFixed[kColumnSlots] = {};  // per column: the fixed-buffer flag
    ColumnMap columnTable;                 // column name -> index
    int executedFlag = 0;
    QueryRunner runner = nullptr;  // kind 1: what runs the query at its first use
    RowList* rowList = nullptr;    // owned
    // Held for the whole of a page's loop over the rows of a shared record
    // set (QueryLoopGuard).
    QueryLoopLock loopLock;
    // How long a loop nested in another loop waits for this record set's
    // loop lock, and a change inside a loop for its writer lock, before it
    // gives up (QueryLoopGuard, QueryChangeGuard).
    std::chrono::milliseconds nestedLoopWait{20000};
    // Whether the calling thread holds the loop lock: its own loop then has
    // the reader lock, which the thread cannot turn into the writer lock.
    bool loopedByThisThread() { return loopLock.heldByThisThread(); }

private:
    bool initMailbox(int kind, const char* server, int portNumber, const char* user,
                     const char* password, int timeoutValue);
    void freeTexts();
};

// Held by a loop over a record set's rows for the whole loop, taken before
// the record set's reader lock. A loop moves the one cursor while it holds
// only the reader lock (reading a column takes the reader lock again, so the
// writer lock would shut out the loop's own reads); a second request looping
// the same shared record set would move that cursor under the first, which
// then skips or repeats rows. So a loop in another request waits for this
// one to end, and a loop nested in it in the same request takes it again. A
// record set of one request (no own lock) is not locked.
//
// Two requests nesting loops over two record sets in opposite orders would
// wait for each other for ever; so a thread that already holds a loop lock
// waits for a further one only for the record set's nestedLoopWait.
class QueryLoopGuard {
public:
    QueryLoopGuard() = default;
    ~QueryLoopGuard();
    QueryLoopGuard(const QueryLoopGuard&) = delete;
    QueryLoopGuard& operator=(const QueryLoopGuard&) = delete;
    // Takes the loop lock of a shared record set (null: nothing); once.
    // False only when a nested wait gave up: the loop must not run.
    [[nodiscard]] bool hold(CZarvRecordset* recordset);

private:
    CZarvRecordset* m_held = nullptr;
};

// Holds the writer side of a shared record set's own lock for a change to
// its rows or its cursor. A loop over a shared record set holds the reader
// side for the whole loop, so two requests each looping over one shared
// record set and changing the other's inside would wait for each other for
// ever. A thread that holds a loop lock (it may be one of the two) therefore
// waits for the writer side only for the record set's nestedLoopWait; a
// thread outside any loop waits as long as it takes.
class QueryChangeGuard {
public:
    QueryChangeGuard() = default;
    ~QueryChangeGuard();
    QueryChangeGuard(const QueryChangeGuard&) = delete;
    QueryChangeGuard& operator=(const QueryChangeGuard&) = delete;
    // Takes the writer side of a shared record set (null, or a record set of
    // one request: nothing); once. False only when a wait inside a loop gave
    // up: the change must not happen.
    [[nodiscard]] bool hold(CZarvRecordset* recordset);

private:
    CZarvRecordset* m_held = nullptr;
};

// The statement kind of an SQL text by its first word: select 0, insert 1,
// update, create and drop 2, delete 3, anything else 4.
int classifySql(const char* sql);

// 1 for the four record-set kinds.
bool isRecordsetKind(int kind);

// The record set behind an object, or null when the object is none.
CZarvRecordset* asRecordset(CZarvObject* object);

// The factories. Each gives a record set without references (the caller's
// value or variable takes the first), shared when the owner scope is, or
// null; a record set whose initialiser fails is deleted. A query's first use
// runs it with `runner` when it has not run yet.
CZarvRecordset* newRecordsetForQuery(CZarvObject* ownerScope, const char* name,
                                     const char* dataSource, const char* password, const char* sql,
                                     int maximumRows, int firstRow, int timeoutValue,
                                     QueryRunner runner);
// Kind 3 when `pop3` is set, else kind 5.
CZarvRecordset* newRecordsetForPop(CZarvObject* ownerScope, const char* name, const char* server,
                                   int portNumber, const char* user, const char* password,
                                   int timeoutValue, bool pop3);
// Kind 4 with `columnCount` unnamed columns and no rows.
CZarvRecordset* newRecordset(CZarvObject* ownerScope, const char* name, int columnCount);

// --- Row and column helpers of program-built record sets (also what native
// libraries get through their callback table).

// Appends a row of empty cells (one per column), which becomes the current
// row; the row count becomes 1 when it was 0 or less, else grows by 1. The
// row, or null for a null record set, one without columns, or no memory.
RowNode* addRecordsetRow(CZarvRecordset* recordset);
// Names a column (number from 1, clamped into 1 .. column count); a column
// may carry several names, and a name already present is re-pointed. 1, or 0
// for a null record set or name.
int setRecordsetColumnName(CZarvRecordset* recordset, int column, const char* name);
// Sets the cell of column `column` (from 1) of the row to a copy of text.
int setRowCell(RowNode* row, int column, const char* text);
// Sets cell `index` (from 0, clamped into the row) to a copy of text; a null
// text leaves it. 1, or 0 for a null row, a row without cells or no memory.
int setRowCellAt(RowNode* row, int index, const char* text);
// Replaces the statement text with a copy (null: unchanged). 1 or 0.
int setRecordsetQueryText(CZarvRecordset* recordset, const char* text);
// Stores the query's total time. 1, or 0 for a null record set.
int setRecordsetTotalTime(CZarvRecordset* recordset, int total);

/*
 * Builds, fills and tears down record sets of three sorts: SQL queries that run lazily on their
 * first read, mailbox listings, and rows built by the program. Script reads of the current row and
 * of RECORDCOUNT go through getMember, which first runs a pending query through the runner its
 * factory stored. The factories construct an object, run the kind's init and delete the object if
 * that fails. The row and column helpers then fill program-built sets. The three owned text fields
 * are reused by every kind, and freeTexts releases them before each init and in the destructor.
 * The loop and change guards share a per-thread count of loop locks held, which decides whether a
 * lock wait is bounded.
 */
#include "server/objects/zarv_recordset.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "server/compiler/script_lexer.h"
#include "server/core/base/script_value.h"

namespace {

// A null text becomes an empty copy, so an owned field is null only when strdup fails, which the
// init functions report as false.
char* copyText(const char* text) {
    return strdup(text != nullptr ? text : "");
}

}  // namespace

// Only a query starts unexecuted, so only a query makes runIfPending call its runner on the first
// read; a negative column count is stored as 0.
CZarvRecordset::CZarvRecordset(int kind, const char* name, int columnCount, bool shared)
    : CZarvObject(kind, name, shared),
      fieldCount(static_cast<short>(columnCount < 0 ? 0 : columnCount)),
      executedFlag(kind != OBJ_QUERY ? 1 : 0),
      rowList(new RowList) {
    if (shared)
        createOwnLock();
}

CZarvRecordset::~CZarvRecordset() {
    // A mailbox listing still holding its connection logs out and closes it:
    // a dropped variable leaves no session behind.
    if ((kind() == OBJ_POP3_LIST || kind() == OBJ_IMAP_LIST) && mailbox.endConnection != nullptr)
        mailbox.endConnection(this);
    freeTexts();
    columnTable.clear();
    delete rowList;
}

// Pointers are nulled after freeing, so the next init or the destructor can call this again
// without a double free.
void CZarvRecordset::freeTexts() {
    std::free(dataSourceName);
    std::free(dsnPassword);
    std::free(sqlStatement);
    dataSourceName = nullptr;
    dsnPassword = nullptr;
    sqlStatement = nullptr;
}

// rowsFetched, fieldCount and executedFlag are reset, so re-initialising an object makes its new
// statement run again on the next read.
bool CZarvRecordset::initQuery(const char* dataSource, const char* password, const char* sql,
                               int maximumRows, int firstRow, int timeoutValue) {
    setKind(OBJ_QUERY);
    freeTexts();
    dataSourceName = copyText(dataSource);
    // An empty password is kept as null rather than as an empty copy.
    dsnPassword = password != nullptr && *password != '\0' ? strdup(password) : nullptr;
    sqlStatement = copyText(sql);
    maxRows = maximumRows;
    startRow = firstRow;
    timeout = timeoutValue;
    rowsFetched = -1;
    fieldCount = 0;
    executedFlag = 0;
    statementKind = static_cast<unsigned char>(classifySql(sqlStatement));
    // A null or empty password may leave dsnPassword null, so only a failed copy of a non-empty
    // password counts as failure.
    return dataSourceName != nullptr && sqlStatement != nullptr &&
           (password == nullptr || *password == '\0' || dsnPassword != nullptr);
}

bool CZarvRecordset::initMailbox(int kind, const char* server, int portNumber, const char* user,
                                 const char* password, int timeoutValue) {
    setKind(kind);
    freeTexts();
    // Port -1 picks the protocol default: POP3 gets 110 and IMAP gets 143, while an explicit port
    // such as 993 is kept. Time-out -1 becomes 60.
    port = portNumber != -1 ? portNumber : (kind == OBJ_POP3_LIST ? 110 : 143);
    timeout = timeoutValue != -1 ? timeoutValue : 60;
    // For mailbox kinds the three query fields hold server, user and password in that order.
    dataSourceName = copyText(server);
    dsnPassword = copyText(user);
    sqlStatement = copyText(password);
    rowsFetched = -1;
    executedFlag = 1;
    // Any earlier session state is replaced with a default-constructed session.
    mailbox = MailboxSession();
    return dataSourceName != nullptr && dsnPassword != nullptr && sqlStatement != nullptr;
}

bool CZarvRecordset::initPop3(const char* server, int portNumber, const char* user,
                              const char* password, int timeoutValue) {
    return initMailbox(OBJ_POP3_LIST, server, portNumber, user, password, timeoutValue);
}

bool CZarvRecordset::initImap(const char* server, int portNumber, const char* user,
                              const char* password, int timeoutValue) {
    return initMailbox(OBJ_IMAP_LIST, server, portNumber, user, password, timeoutValue);
}

// Marked executed, so getMember never calls a runner for built rows; false only when the row list
// is missing.
bool CZarvRecordset::initBuilt(int columnCount) {
    setKind(OBJ_BUILT_RECORDSET);
    rowsFetched = -1;
    setColumnCount(columnCount);
    columnTable.clear();
    executedFlag = 1;
    return rowList != nullptr;
}

bool CZarvRecordset::getMember(CScriptContext* context, const char* name, bool, int,
                               CScriptValue& out) {
    if (rowList == nullptr || name == nullptr)
        return false;
    // A shared query's cursor is moved (MoveNext) and its columns are added
    // under its writer lock by other requests: the current row is read under
    // the reader side. A page looping over the query holds the reader side
    // already, and a reader may enter again while no writer holds it.
    ObjectLockGuard guard(this, false);
    // The run must come before the column lookup, because running the query is what fills
    // columnTable.
    if (!runIfPending(context))
        return false;
    auto found = columnTable.find(vxstring(name));
    if (found != columnTable.end()) {
        // The cursor is read once: another request's loop may move it past
        // the last row between two reads, and the cell of no row is empty.
        const RowNode* row = rowList->cursor.load(std::memory_order_relaxed);
        if (row == nullptr)
            return false;
        const char* cell =
            found->second < rowList->columnCount ? RowList::cellOf(row, found->second) : "";
        out.setString(cell != nullptr ? cell : "");
        return true;
    }
    if (strcasecmp(name, "RECORDCOUNT") == 0) {
        // While a loop is running (inLoop set), RECORDCOUNT is the loop's current row number;
        // otherwise it is rowsFetched, which stays -1 until a row is counted.
        out.setDouble(rowList->inLoop.load() != 0 ? rowList->rowNumber.load() : rowsFetched);
        return true;
    }
    return false;
}

// Returns 0 for an unrun query that has no runner, so getMember fails rather than reading an empty
// result.
int CZarvRecordset::runIfPending(CScriptContext* context) {
    if (kind() != OBJ_QUERY || executed())
        return 1;
    return runner != nullptr ? runner(context, this) : 0;
}

const char* CZarvRecordset::sqlText() const {
    return kind() == OBJ_QUERY && sqlStatement != nullptr ? sqlStatement : "";
}

void CZarvRecordset::makeShared() {
    // Called while the object is still reachable from one request only (it is
    // on its way into the shared scope), so the lock can be made without one.
    try {
        // The lock is created before the base makeShared call, so it is already in place when the
        // base marks the object shared.
        createOwnLock();
    } catch (const std::bad_alloc&) {
        // Without its lock the object is shared unlocked, as objects of other
        // kinds are.
    }
    CZarvObject::makeShared();
}

// Reentrant: the wait ends when no one holds the lock or when this thread already does. Each
// successful call adds one hold, so a thread that locks twice must unlock twice. When the limit
// passes, no hold is taken and the call returns false.
bool QueryLoopLock::lock(const std::chrono::milliseconds* limit) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(m_mutex);
    auto free = [&] { return m_holds == 0 || m_owner == self; };
    if (limit == nullptr) {
        m_freed.wait(guard, free);
    } else if (!m_freed.wait_for(guard, *limit, free)) {
        return false;
    }
    m_owner = self;
    ++m_holds;
    return true;
}

void QueryLoopLock::unlock() {
    std::lock_guard<std::mutex> guard(m_mutex);
    // An unlock with no holds is ignored; only the release of the last hold clears the owner and
    // wakes waiters.
    if (m_holds == 0 || --m_holds > 0)
        return;
    m_owner = std::thread::id();
    m_freed.notify_all();
}

bool QueryLoopLock::heldByThisThread() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_holds > 0 && m_owner == std::this_thread::get_id();
}

bool QueryLoopLock::held() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_holds > 0;
}

namespace {

// Loop locks the calling thread holds, over every record set.
thread_local int t_loopLocksHeld = 0;

}  // namespace

bool QueryLoopGuard::hold(CZarvRecordset* recordset) {
    // A repeat hold on the same guard, a null record set or one without its own lock succeeds
    // without locking, so the destructor has nothing to release.
    if (m_held != nullptr || recordset == nullptr || recordset->ownLock() == nullptr)
        return true;
    // The thread's first loop lock waits without limit. A nested one waits only nestedLoopWait
    // (20000 ms by default); for example, a thread looping over A that asks for B held elsewhere
    // gets false after 20 s.
    if (!recordset->loopLock.lock(t_loopLocksHeld > 0 ? &recordset->nestedLoopWait : nullptr))
        return false;
    ++t_loopLocksHeld;
    m_held = recordset;
    return true;
}

QueryLoopGuard::~QueryLoopGuard() {
    if (m_held == nullptr)
        return;
    // The count is lowered before unlocking, so it matches the locks this thread actually holds.
    --t_loopLocksHeld;
    m_held->loopLock.unlock();
}

bool QueryChangeGuard::hold(CZarvRecordset* recordset) {
    if (m_held != nullptr || recordset == nullptr || recordset->ownLock() == nullptr)
        return true;
    // Outside any loop the writer wait is unbounded; inside a loop it is bounded by the record
    // set's nestedLoopWait.
    if (t_loopLocksHeld == 0) {
        recordset->ownLock()->lockWrite();
    } else if (!recordset->ownLock()->lockWriteFor(recordset->nestedLoopWait)) {
        return false;
    }
    m_held = recordset;
    return true;
}

QueryChangeGuard::~QueryChangeGuard() {
    if (m_held != nullptr)
        m_held->unlock();
}

// Null input gives 4. A leading double-quote token is skipped by a second nextToken call, and the
// word is compared case-insensitively, so "SELECT ..." gives 0 and "Drop table" gives 2.
int classifySql(const char* sql) {
    if (sql == nullptr)
        return 4;
    ScriptLexer lexer;
    lexer.hashMode = -1;
    vxstring token;
    nextToken(lexer, sql, token);
    if (std::strcmp(token, "\"") == 0)
        nextToken(lexer, sql, token);
    const char* word = token;
    if (strcasecmp(word, "select") == 0)
        return 0;
    if (strcasecmp(word, "insert") == 0)
        return 1;
    if (strcasecmp(word, "update") == 0 || strcasecmp(word, "create") == 0 ||
        strcasecmp(word, "drop") == 0)
        return 2;
    if (strcasecmp(word, "delete") == 0)
        return 3;
    return 4;
}

bool isRecordsetKind(int kind) {
    return kind == OBJ_QUERY || kind == OBJ_POP3_LIST || kind == OBJ_BUILT_RECORDSET ||
           kind == OBJ_IMAP_LIST;
}

CZarvRecordset* asRecordset(CZarvObject* object) {
    // Checking the kind first means dynamic_cast is attempted only on the four record-set kinds;
    // null or any other kind gives null.
    if (!object || !isRecordsetKind(object->kind()))
        return nullptr;
    return dynamic_cast<CZarvRecordset*>(object);
}

namespace {

template <typename Init>
CZarvRecordset* makeRecordset(CZarvObject* ownerScope, int kind, const char* name, Init init) {
    CZarvRecordset* made = nullptr;
    try {
        // The object starts with no columns (the init sets them) and gets its own lock when the
        // owner scope is shared; a bad_alloc from construction yields null.
        made = new CZarvRecordset(kind, name, 0, ownerScope != nullptr && ownerScope->isShared());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!init(*made)) {
        delete made;  // no reference was ever taken
        return nullptr;
    }
    return made;
}

}  // namespace

CZarvRecordset* newRecordsetForQuery(CZarvObject* ownerScope, const char* name,
                                     const char* dataSource, const char* password, const char* sql,
                                     int maximumRows, int firstRow, int timeoutValue,
                                     QueryRunner runner) {
    return makeRecordset(ownerScope, OBJ_QUERY, name, [&](CZarvRecordset& rs) {
        // The runner is stored before initQuery, which does not touch it.
        rs.runner = runner;
        return rs.initQuery(dataSource, password, sql, maximumRows, firstRow, timeoutValue);
    });
}

CZarvRecordset* newRecordsetForPop(CZarvObject* ownerScope, const char* name, const char* server,
                                   int portNumber, const char* user, const char* password,
                                   int timeoutValue, bool pop3) {
    return makeRecordset(
        ownerScope, pop3 ? OBJ_POP3_LIST : OBJ_IMAP_LIST, name, [&](CZarvRecordset& rs) {
            return pop3 ? rs.initPop3(server, portNumber, user, password, timeoutValue)
                        : rs.initImap(server, portNumber, user, password, timeoutValue);
        });
}

CZarvRecordset* newRecordset(CZarvObject* ownerScope, const char* name, int columnCount) {
    return makeRecordset(ownerScope, OBJ_BUILT_RECORDSET, name,
                         [&](CZarvRecordset& rs) { return rs.initBuilt(columnCount); });
}

RowNode* addRecordsetRow(CZarvRecordset* recordset) {
    if (recordset == nullptr || recordset->columnCount() <= 0)
        return nullptr;
    RowList& rows = recordset->rows();
    if (!rows.appendEmptyRow(recordset->columnCount()))
        return nullptr;
    // rowsFetched becomes 1 from -1 or 0, and otherwise grows by one, e.g. 3 becomes 4.
    recordset->rowsFetched = recordset->rowsFetched <= 0 ? 1 : recordset->rowsFetched + 1;
    // The new row becomes the current one, so the caller fills its cells.
    rows.moveLast();
    return rows.tail;
}

int setRecordsetColumnName(CZarvRecordset* recordset, int column, const char* name) {
    if (recordset == nullptr || name == nullptr)
        return 0;
    int count = recordset->columnCount();
    // Clamping example: with 3 columns, column 5 maps to index 2 and column 0 to index 0. With no
    // columns every name maps to index 0.
    if (column > count)
        column = count;
    if (column < 1)
        column = 1;
    // operator[] adds a new name or re-points an existing one.
    recordset->columns()[vxstring(name)] = column - 1;
    return 1;
}

int setRowCellAt(RowNode* row, int index, const char* text) {
    if (row == nullptr || row->cellCount <= 0 || row->cells == nullptr)
        return 0;
    if (text == nullptr)
        return 1;
    // Clamping example: with 5 cells, index -2 becomes 0 and index 7 becomes 4.
    if (index < 0)
        index = 0;
    if (index >= row->cellCount)
        index = row->cellCount - 1;
    // The copy is made before the old cell is freed, so a failed strdup leaves the cell unchanged.
    char* copy = strdup(text);
    if (copy == nullptr)
        return 0;
    std::free(row->cells[index]);
    row->cells[index] = copy;
    return 1;
}

int setRowCell(RowNode* row, int column, const char* text) {
    // Column 0 becomes index -1, which setRowCellAt clamps to 0.
    return setRowCellAt(row, column - 1, text);
}

int setRecordsetQueryText(CZarvRecordset* recordset, const char* text) {
    if (recordset == nullptr)
        return 0;
    if (text == nullptr)
        return 1;
    char* copy = strdup(text);
    if (copy == nullptr)
        return 0;
    // statementKind is not recomputed; it keeps the value set by initQuery.
    std::free(recordset->sqlStatement);
    recordset->sqlStatement = copy;
    return 1;
}

int setRecordsetTotalTime(CZarvRecordset* recordset, int total) {
    if (recordset == nullptr)
        return 0;
    recordset->executionTicks = total;
    return 1;
}

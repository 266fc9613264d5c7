/*
 * Serves one gateway client. serveGatewayConnection puts a session on the socket and runs its
 * loop, which reads a command number and hands it to a handler. Each handler reads its own
 * argument packets and then writes its reply. The session holds at most one driver connection
 * (driver_, connection_) and a table of statement slots numbered from 1; handlers check
 * connected() or validSlot() before calling into the driver. Failure replies are -1 followed by a
 * text, and the loop ends only when a socket or memory exception leaves it.
 */
#include "dbgate/db_gate_session.h"

#include <cstring>
#include <new>
#include <string>

#include "server/data/datasource.h"

namespace {

// Catalogue answers are asked for at most this many rows.
constexpr int kCatalogueRows = 512;
// The buffer GetDBMSName writes into.
constexpr int kDbmsNameSize = 128;

// A catalogue row of the caller's array as a text of at most 128 bytes.
std::string catalogueRow(const std::vector<char>& rows, int k) {
    // Rows are ZARV_NAME_ROW bytes apart; a row without a NUL is cut at ZARV_NAME_ROW - 1 bytes.
    const char* row = rows.data() + static_cast<size_t>(k) * ZARV_NAME_ROW;
    return std::string(row, strnlen(row, ZARV_NAME_ROW - 1));
}

// A driver's row count, kept within the rows it was given.
int keptCatalogueCount(int count) {
    // Example: 600 becomes 512 and -3 becomes 0, so the reply loops stay within the vectors sized
    // for kCatalogueRows.
    if (count < 0)
        return 0;
    return count > kCatalogueRows ? kCatalogueRows : count;
}

}  // namespace

// The loop returns only after the stream is gone, and 1 is returned however it ended.
int serveGatewayConnection(GateSocket socket) {
    CDbGateSession session;
    session.setSocket(socket);
    session.gatewayCommandLoop();
    return 1;
}

CDbGateSession::~CDbGateSession() {
    // Statements and the connection are freed before the last output is flushed. A socket failure
    // in that flush is swallowed, since the destructor must not throw.
    closeConnection();
    try {
        flushPending();
    } catch (const CSocketException&) {
    }
}

int CDbGateSession::gatewayCommandLoop() {
    try {
        // The loop never ends normally; only an exception leaves it.
        for (;;) {
            GatePacket command;
            Get_Reply(command);
            // The reply waits in the send buffer while more commands are
            // already in: it leaves with theirs when this side next waits.
            serveCommand(command.number());
        }
    } catch (const CSocketException&) {
        // The stream is gone; nothing more can be said on it.
        dropPending();
    } catch (const std::bad_alloc&) {
        // A memory failure ends the session the same way, and its unsent output is discarded.
        dropPending();
    }
    return 0;
}

void CDbGateSession::serveCommand(int code) {
    // Each handler reads all its argument packets before any check that may reply early, so the
    // stream stays on the next command.
    switch (code) {
        case kGateConnect:
            connect();
            break;
        case kGateClose:
            close();
            break;
        case kGateDirectExecute:
            directExecute();
            break;
        case kGateBeginTransact:
            beginTransact();
            break;
        case kGateEndTransact:
            endTransact();
            break;
        case kGateAllocStatement:
            allocStatement();
            break;
        case kGateFreeStatement:
            freeStatement();
            break;
        case kGateExecuteQuery:
            executeQuery();
            break;
        case kGateDescribeResult:
            describeResult();
            break;
        case kGateFetchRow:
            fetchRow();
            break;
        case kGateSkipRow:
            skipRow();
            break;
        case kGateTableColumns:
            tableColumns();
            break;
        case kGatePrimaryKeys:
            primaryKeys();
            break;
        case kGateDbmsName:
            dbmsName();
            break;
        default:
            break;  // unknown codes are dropped without a reply
    }
}

bool CDbGateSession::connected() const {
    // A driver alone is not enough: connect() also made the connection object and its handle.
    return driver_ != nullptr && connection_ != nullptr && connection_->handle != nullptr;
}

// A number 1006 handed out and not freed since.
CDbGateSession::Slot* CDbGateSession::validSlot(int number) {
    // Slot numbers are index + 1. A freed slot keeps its place with a null handle, and its number
    // is handed out again.
    if (number < 1 || number > static_cast<int>(statements_.size()))
        return nullptr;
    Slot& slot = statements_[static_cast<size_t>(number - 1)];
    return slot.handle != nullptr ? &slot : nullptr;
}

void CDbGateSession::sendFailure(const char* text) {
    // A failure reply is always the integer -1 followed by one text.
    Send_Integer(-1);
    Send_String(text);
}

void CDbGateSession::sendConnectionError() {
    // Prefers the driver's message on the open connection; otherwise sends the text that connect()
    // left.
    if (connected())
        sendFailure(driver_->GetErrorMsg(connection_->handle, nullptr));
    else
        sendFailure(errorText_);
}

void CDbGateSession::sendStatementError(Slot* slot) {
    // Without a slot or a connection, the message is empty.
    if (connected() && slot != nullptr)
        sendFailure(driver_->GetErrorMsg(connection_->handle, slot->handle));
    else
        sendFailure("");
}

void CDbGateSession::releaseRowBuffers(Slot& slot) {
    // Values come from the driver and are freed with driverMemDealloc. fieldCount -1 marks the
    // columns as unknown, so they are asked for again.
    for (char*& value : slot.values) {
        if (value != nullptr)
            driverMemDealloc(value);
        value = nullptr;
    }
    slot.values.clear();
    slot.sizes.clear();
    slot.lengths.clear();
    slot.fixed.clear();
    slot.fieldCount = -1;
}

void CDbGateSession::freeStatements() {
    for (Slot& slot : statements_) {
        // Every slot is dropped and the table is cleared, so numbering starts again from 1.
        if (slot.handle != nullptr && driver_ != nullptr)
            driver_->FreeStatement(slot.handle);
        releaseRowBuffers(slot);
    }
    statements_.clear();
}

void CDbGateSession::closeConnection() {
    // The statements go first because they were allocated from this connection's handle.
    freeStatements();
    if (connected())
        driver_->FreeConnect(connection_->handle);
    // driver_ stays set; only the connection object goes.
    delete connection_;
    connection_ = nullptr;
}

// 1001: data-source name, host, port, DBMS name, user, password, database.
int CDbGateSession::connect() {
    GatePacket source, host, port, dbms, user, password, database;
    for (GatePacket* p : {&source, &host, &port, &dbms, &user, &password, &database})
        Get_Reply(*p);
    // One connection per session: an open one goes first, with its
    // statements, rather than being left behind unreachable.
    closeConnection();
    DbDriverTable* table = nullptr;
    // After closeConnection() nothing is connected, so sendConnectionError sends errorText_.
    if (!findGatewayDriver(dbms.text(), table)) {
        errorText_ = kGateNoImplementation;
        sendConnectionError();
        return 0;
    }
    driver_ = table;
    errorText_ = "";
    void* handle = driver_->AllocConnect();
    if (handle == nullptr) {
        errorText_ = kGateNoConnectionHandle;
        sendConnectionError();
        return 0;
    }
    if (driver_->SetDataSourceName != nullptr)
        driver_->SetDataSourceName(handle, source.text());
    if (!driver_->Connect(handle, host.text(), port.number(), "", user.text(), password.text(),
                          database.text())) {
        // The driver's message is read before the handle is freed.
        const char* why = driver_->GetErrorMsg(handle, nullptr);
        errorText_ = why != nullptr ? why : "";
        driver_->FreeConnect(handle);
        sendConnectionError();
        return 0;
    }
    connection_ = new DbConnection;
    connection_->driver = driver_;
    connection_->handle = handle;
    connection_->state = 1;
    sendSuccess();
    return 1;
}

// 1002: always "0"; the session stays open for a new 1001.
int CDbGateSession::close() {
    // No argument packets are read.
    closeConnection();
    sendSuccess();
    return 1;
}

int CDbGateSession::directExecute() {
    GatePacket sql;
    Get_Reply(sql);
    // Without a connection, the reply carries the text connect() left.
    if (!connected() || !driver_->DirectExecuteSQL(connection_->handle, sql.text())) {
        sendConnectionError();
        return 0;
    }
    sendSuccess();
    return 1;
}

int CDbGateSession::beginTransact() {
    // Without a connection, nothing is asked of the driver and success is sent.
    if (connected() && !driver_->BeginTransact(connection_->handle)) {
        sendConnectionError();
        return 0;
    }
    sendSuccess();
    return 1;
}

int CDbGateSession::endTransact() {
    GatePacket commit;
    Get_Reply(commit);
    // The packet's number goes to the driver's EndTransact unchanged.
    if (connected() && !driver_->EndTransact(connection_->handle, commit.number())) {
        sendConnectionError();
        return 0;
    }
    sendSuccess();
    return 1;
}

int CDbGateSession::allocStatement() {
    void* handle = connected() ? driver_->AllocStatement(connection_->handle) : nullptr;
    if (handle == nullptr) {
        sendConnectionError();
        return 0;
    }
    size_t k = 0;
    // The first free slot is reused. Example: with slot 2 freed out of 1..3, the next statement
    // gets 2.
    while (k < statements_.size() && statements_[k].handle != nullptr)
        ++k;
    if (k == statements_.size()) {
        try {
            statements_.emplace_back();
        } catch (const std::bad_alloc&) {
            // The driver's statement is freed before the failure reply, so no handle is left
            // without a slot.
            driver_->FreeStatement(handle);
            sendConnectionError();
            return 0;
        }
    }
    statements_[k].handle = handle;
    statements_[k].fieldCount = -1;
    // Success here is the slot number, always 1 or more, instead of the usual success reply.
    Send_Integer(static_cast<int>(k + 1));
    return 1;
}

int CDbGateSession::freeStatement() {
    GatePacket number;
    Get_Reply(number);
    Slot* slot = validSlot(number.number());
    if (slot == nullptr) {
        sendConnectionError();
        return 0;
    }
    // The slot is emptied even when the driver reports failure, so its number is free either way.
    int freed = driver_->FreeStatement(slot->handle);
    releaseRowBuffers(*slot);
    slot->handle = nullptr;
    if (!freed) {
        sendConnectionError();
        return 0;
    }
    sendSuccess();
    return 1;
}

int CDbGateSession::executeQuery() {
    GatePacket number, sql;
    Get_Reply(number);
    Get_Reply(sql);
    Slot* slot = validSlot(number.number());
    if (slot == nullptr) {
        sendStatementError(nullptr);
        return 0;
    }
    // A new result: its columns are learnt afresh.
    releaseRowBuffers(*slot);
    if (!driver_->ExecuteSQL(slot->handle, sql.text())) {
        sendStatementError(slot);
        return 0;
    }
    sendSuccess();
    return 1;
}

// 1009: every column is described first, so that a failure sends only the
// failure reply and the client never reads a "-1" among column packets.
int CDbGateSession::describeResult() {
    GatePacket number;
    Get_Reply(number);
    Slot* slot = validSlot(number.number());
    if (slot == nullptr) {
        sendStatementError(nullptr);
        return 0;
    }
    // The column count is asked for once per result and kept in the slot.
    if (slot->fieldCount == -1)
        slot->fieldCount = driver_->ResultFieldNum(slot->handle);
    struct Column {
        std::string name;
        int type;
        int size;
    };
    std::vector<Column> columns;
    // Columns are numbered from 1 for the driver.
    for (int i = 1; i <= slot->fieldCount; ++i) {
        char* name = nullptr;
        int type = 0;
        int size = 0;
        if (!driver_->FieldInfo(slot->handle, i, &name, &type, &size)) {
            sendStatementError(slot);
            return 0;
        }
        // Each name is copied at once, before the next FieldInfo call.
        columns.push_back({name != nullptr ? name : "", type, size});
    }
    // The reply is the count, then a name, type and size for each column; a negative count is sent
    // as 0.
    Send_Integer(slot->fieldCount < 0 ? 0 : slot->fieldCount);
    for (const Column& column : columns) {
        Send_String(column.name.c_str());
        Send_Integer(column.type);
        Send_Integer(column.size);
    }
    return 1;
}

// Row buffers of the slot's result, made by its first fetch: no fixed
// buffers, the driver hands each value over in one of its own.
bool CDbGateSession::setUpRowBuffers(Slot& slot) {
    if (slot.fieldCount == -1)
        slot.fieldCount = driver_->ResultFieldNum(slot.handle);
    size_t count = slot.fieldCount > 0 ? static_cast<size_t>(slot.fieldCount) : 0;
    // Buffers already sized for this result are kept, so later fetches reuse them.
    if (slot.values.size() == count && slot.fixed.size() == count)
        return true;
    try {
        slot.values.assign(count, nullptr);
        slot.sizes.assign(count, 0);
        slot.lengths.assign(count, 0);
        slot.fixed.assign(count, 0);
    } catch (const std::bad_alloc&) {
        // fieldCount is restored because releaseRowBuffers resets it to -1.
        int known = slot.fieldCount;
        releaseRowBuffers(slot);
        slot.fieldCount = known;
        return false;
    }
    return true;
}

int CDbGateSession::fetchRow() {
    GatePacket number;
    Get_Reply(number);
    Slot* slot = validSlot(number.number());
    if (slot == nullptr) {
        sendStatementError(nullptr);
        return 0;
    }
    if (!setUpRowBuffers(*slot)) {
        sendFailure(kGateRowMemory);
        return 0;
    }
    int fetched = driver_->ResultFetchRow(slot->handle, slot->values.data(), slot->sizes.data(),
                                          slot->lengths.data(), slot->fixed.data());
    // 0 means no more rows, and the reply is a lone 0.
    if (fetched == 0) {
        Send_Integer(0);
        return 1;
    }
    if (fetched < 0) {
        sendStatementError(slot);
        return 0;
    }
    // A row is 1 followed by one binary packet per column, in column order.
    Send_Integer(1);
    for (size_t i = 0; i < slot->values.size(); ++i) {
        int length = slot->lengths[i];
        // A null value or a negative length goes out as an empty packet.
        if (slot->values[i] == nullptr || length < 0)
            length = 0;
        Send_Bin_Pkt(slot->values[i], static_cast<uint32_t>(length));
    }
    return 1;
}

int CDbGateSession::skipRow() {
    GatePacket number;
    Get_Reply(number);
    Slot* slot = validSlot(number.number());
    // Always one integer: 1 when a row was skipped, otherwise 0, with no failure text even for an
    // unknown slot.
    Send_Integer(slot != nullptr && driver_->ResultSkipRow(slot->handle) != 0 ? 1 : 0);
    return 1;
}

bool CDbGateSession::readCatalogueRequest(GatePacket& table, GatePacket& owner) {
    // Both packets are read before the connection check, so the stream stays on the next command.
    Get_Reply(table);
    Get_Reply(owner);
    if (connected())
        return true;
    sendFailure(kGateNoConnection);
    return false;
}

int CDbGateSession::tableColumns() {
    GatePacket table, owner;
    if (!readCatalogueRequest(table, owner))
        return 0;
    std::vector<char> names(static_cast<size_t>(kCatalogueRows) * ZARV_NAME_ROW, '\0');
    std::vector<char> typeNames(names.size(), '\0');
    std::vector<short> types(kCatalogueRows, 0);
    int count = 0;
    int ok = 0;
    // TableColumns001 is preferred because it also gives type names. With neither function, `ok`
    // stays 0 and the reply is a failure.
    bool withTypeNames = driver_->TableColumns001 != nullptr;
    if (withTypeNames)
        ok = driver_->TableColumns001(connection_->handle, table.text(), owner.text(), names.data(),
                                      types.data(), typeNames.data(), kCatalogueRows, &count);
    else if (driver_->TableColumns != nullptr)
        ok = driver_->TableColumns(connection_->handle, table.text(), owner.text(), names.data(),
                                   types.data(), kCatalogueRows, &count);
    if (!ok) {
        sendConnectionError();
        return 0;
    }
    count = keptCatalogueCount(count);
    Send_Integer(count);
    for (int k = 0; k < count; ++k) {
        Send_String(catalogueRow(names, k).c_str());
        Send_Integer(types[static_cast<size_t>(k)]);
        // Without driver type names, each column is sent with the type name "unknown".
        Send_String(withTypeNames ? catalogueRow(typeNames, k).c_str() : "unknown");
    }
    return 1;
}

int CDbGateSession::primaryKeys() {
    GatePacket table, owner;
    if (!readCatalogueRequest(table, owner))
        return 0;
    std::vector<char> names(static_cast<size_t>(kCatalogueRows) * ZARV_NAME_ROW, '\0');
    int count = 0;
    if (driver_->TablePrimaryKeys == nullptr ||
        !driver_->TablePrimaryKeys(connection_->handle, table.text(), owner.text(), names.data(),
                                   kCatalogueRows, &count)) {
        sendConnectionError();
        return 0;
    }
    count = keptCatalogueCount(count);
    Send_Integer(count);
    for (int k = 0; k < count; ++k)
        Send_String(catalogueRow(names, k).c_str());
    return 1;
}

int CDbGateSession::dbmsName() {
    if (!connected()) {
        sendFailure(kGateNoConnection);
        return 0;
    }
    // The buffer starts zeroed, and the last byte is forced to NUL after the call, whatever the
    // driver wrote.
    char name[kDbmsNameSize] = {0};
    if (driver_->GetDBMSName == nullptr ||
        !driver_->GetDBMSName(connection_->handle, name, kDbmsNameSize)) {
        sendFailure(kGateNoDbmsName);
        return 0;
    }
    name[kDbmsNameSize - 1] = '\0';
    // Success is 0 followed by the name.
    Send_Integer(0);
    Send_String(name);
    return 1;
}

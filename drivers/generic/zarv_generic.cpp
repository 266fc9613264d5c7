// zarv_generic: the driver that reaches a database through a database
// gateway. Every entry of the driver interface becomes one or two commands
// of the gateway protocol (dbgate/gate_packet.h) on a stream of its own per
// connection handle: the unix socket "./zarvdbgate.sock" of the working
// directory when the gate port is 0 (the gateway child of zarvsvr), else
// TCP to the gate host and port (the gateway service zarvdbgate).
//
// A communication failure is caught at every entry: the entry fails and
// records no text, and the handle fails the same way until it is freed.
//
// Rows are asked for ahead: a fetch that finds nothing read ahead sends
// several 1010 commands at once (2 at first, twice as many each time up to
// kMostAhead, topped up before the replies run out) and the next fetches
// read their replies, so a result of many rows costs a round trip per batch
// rather than per row, and the gateway fetches while this side reads. The replies arrive
// in the order asked; before any other command on the stream the replies
// still due are read and kept with their statement, which hands them out
// first. A fetch past the last row answers "0" again, so asking ahead past
// the end changes no answer.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/vxstring.h"
#include "dbgate/gate_packet.h"
#include "drivers/zarv_driver.h"

extern "C" {
// Serialises host-name look-ups (the resolver's answer is shared state).
pthread_mutex_t H_SocketSec;
}

namespace {

ZarvMemAllocFn MemAlloc = nullptr;
ZarvMemDeallocFn MemDealloc = nullptr;

const char* const kGatewaySocket = "./zarvdbgate.sock";
const char* const kNoGateway = "Cannot connect to the database gateway";
// Catalogue rows are cut to this many characters.
constexpr int kRowText = ZARV_NAME_ROW - 1;
// The most 1010 commands sent ahead at once: their bytes stay well inside
// the send buffer and any stream's, so sending them never waits on the
// replies.
constexpr int kMostAhead = 64;

char* copyText(const char* text) {
    size_t length = std::strlen(text);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy != nullptr)
        std::memcpy(copy, text, length + 1);
    return copy;
}

void setText(char*& slot, const char* text) {
    delete[] slot;
    slot = copyText(text != nullptr ? text : "");
}

void copyRow(char* rows, int k, const char* text) {
    std::snprintf(rows + static_cast<size_t>(k) * ZARV_NAME_ROW, ZARV_NAME_ROW, "%.*s", kRowText,
                  text);
}

}  // namespace

struct GENERIC_STATEMENT;

// The client of the gateway protocol for one connection handle.
class CGenericDB : public CGatePacketIo {
public:
    ~CGenericDB() { closeStream(); }

    vxstring gateHost = "localhost";
    int gatePort = -1;
    vxstring dataSourceName;
    vxstring errorText;

    // Opens a new stream to the gateway; throws when it cannot.
    void openStream();
    void closeStream() {
        if (socket() >= 0)
            close(static_cast<int>(socket()));
        setSocket(kNoGateSocket);
        dropPending();
        aheadOwner = nullptr;
        aheadReplies = 0;
    }
    // Every command but 1001 and 1002 needs an open stream.
    void requireStream() const {
        if (socket() < 0)
            throw CSocketException();
    }
    // Reads a reply's first packet; a "-1" is followed by the error text,
    // which is kept. True unless the reply was "-1".
    bool readOutcome(GatePacket& first) {
        Get_Reply(first);
        if (first.number() != -1)
            return true;
        GatePacket text;
        Get_Reply(text);
        errorText = text.text();
        return false;
    }
    bool readOutcome() {
        GatePacket first;
        return readOutcome(first);
    }
    void sendCommand(int code) {
        requireStream();
        settleAhead();
        Send_Integer(code);
    }

    // The fetch replies asked for ahead and not read yet: all of one
    // statement, each a row of aheadColumns values.
    GENERIC_STATEMENT* aheadOwner = nullptr;
    int aheadReplies = 0;
    int aheadColumns = 0;
    // Reads the replies still due and keeps them with their statement.
    void settleAhead();
    // Reads the replies still due and drops them (their statement goes).
    void dropAhead();

private:
    int connectTcp();
};

struct GENERIC_CONNECT {
    CGenericDB* client = nullptr;
    int connected = 0;
    char* errorText = nullptr;
};

struct _describe {
    char* name = nullptr;
    short type = 0;
    int size = 0;
    _describe* next = nullptr;
};

// A fetch reply read ahead of its fetch.
struct AheadRow {
    int outcome = 0;                  // 1 a row, 0 no row left, -1 failure
    std::vector<std::string> values;  // the row, or the failure's text
};

struct GENERIC_STATEMENT {
    int number = 0;
    char* errorText = nullptr;
    int fieldCount = 0;
    _describe* fields = nullptr;
    GENERIC_CONNECT* connection = nullptr;
    std::deque<AheadRow> ahead;  // replies read ahead, oldest first
    int batch = 2;               // the 1010 commands the next batch sends
};

// Reads one 1010 reply: 1, each value handed to take(column, bytes, length)
// while it is in the receive buffer; 0 when no row is left; -1 with the
// failure's text kept as the client's error text.
template <typename Take>
int readFetchReply(CGenericDB& db, int columns, Take take) {
    GatePacket first;
    if (!db.readOutcome(first))
        return -1;
    if (first.number() == 0)
        return 0;
    for (int i = 0; i < columns; ++i) {
        const char* bytes = nullptr;
        uint32_t length = 0;
        db.Get_Reply_View(bytes, length);
        take(i, bytes, length);
    }
    return 1;
}

void CGenericDB::settleAhead() {
    while (aheadReplies > 0) {
        AheadRow row;
        row.outcome =
            readFetchReply(*this, aheadColumns, [&](int, const char* bytes, uint32_t length) {
                row.values.emplace_back(bytes, length);
            });
        --aheadReplies;
        if (row.outcome < 0)
            row.values.assign(1, std::string(errorText));
        aheadOwner->ahead.push_back(std::move(row));
    }
    aheadOwner = nullptr;
}

void CGenericDB::dropAhead() {
    while (aheadReplies > 0) {
        readFetchReply(*this, aheadColumns, [](int, const char*, uint32_t) {});
        --aheadReplies;
    }
    aheadOwner = nullptr;
}

namespace {

void freeFields(GENERIC_STATEMENT* s) {
    while (s->fields != nullptr) {
        _describe* next = s->fields->next;
        delete[] s->fields->name;
        delete s->fields;
        s->fields = next;
    }
    s->fieldCount = 0;
}

bool usable(GENERIC_CONNECT* c) {
    return c != nullptr && c->connected && c->client != nullptr;
}

// The connection's copy of the client's last error text.
void keepConnectionError(GENERIC_CONNECT* c) {
    setText(c->errorText, c->client->errorText);
}

}  // namespace

int CGenericDB::connectTcp() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw CSocketException();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(gatePort));
    if (inet_aton(gateHost, &address.sin_addr) == 0) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        pthread_mutex_lock(&H_SocketSec);
        int failed = getaddrinfo(gateHost, nullptr, &hints, &found);
        if (failed == 0 && found != nullptr)
            address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        if (found != nullptr)
            freeaddrinfo(found);
        pthread_mutex_unlock(&H_SocketSec);
        if (failed != 0) {
            close(fd);
            throw CSocketException();
        }
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        throw CSocketException();
    }
    // Each request is written in several packets and waits for the reply:
    // without this the last packet waits for the gateway's delayed
    // acknowledgement of the first.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

void CGenericDB::openStream() {
    closeStream();
    int fd = -1;
    if (gatePort == 0) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            throw CSocketException();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", kGatewaySocket);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            throw CSocketException();
        }
    } else {
        fd = connectTcp();
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setSocket(fd);
}

extern "C" {

int Onload(ZarvMemAllocFn alloc, ZarvMemDeallocFn dealloc) {
    MemAlloc = alloc;
    MemDealloc = dealloc;
    return pthread_mutex_init(&H_SocketSec, nullptr) == 0 ? 1 : 0;
}

void* AllocConnect(void) {
    auto* c = new (std::nothrow) GENERIC_CONNECT;
    if (c == nullptr)
        return nullptr;
    c->client = new (std::nothrow) CGenericDB;
    if (c->client == nullptr) {
        delete c;
        return nullptr;
    }
    return c;
}

int SetConnectGateHost(void* handle, const char* host, int port) {
    auto* c = static_cast<GENERIC_CONNECT*>(handle);
    if (c == nullptr)
        return 0;
    if (host != nullptr)
        c->client->gateHost = host;
    c->client->gatePort = port;
    return 1;
}

int SetDataSourceName(void* handle, const char* name) {
    auto* c = static_cast<GENERIC_CONNECT*>(handle);
    if (c == nullptr)
        return 0;
    c->client->dataSourceName = name != nullptr ? name : "";
    return 1;
}

int Connect(void* handle, const char* host, int port, const char* dbmsName, const char* user,
            const char* password, const char* database) {
    auto* c = static_cast<GENERIC_CONNECT*>(handle);
    if (c == nullptr)
        return 0;
    CGenericDB& db = *c->client;
    if (db.gatePort != 0 && (db.gatePort < 1 || db.gatePort > 65535)) {
        char text[96];
        std::snprintf(text, sizeof text, "Invalid database gateway port %d", db.gatePort);
        setText(c->errorText, text);
        return 0;
    }
    try {
        db.openStream();
    } catch (const CSocketException&) {
        db.closeStream();
        setText(c->errorText, kNoGateway);
        return 0;
    }
    try {
        db.Send_Integer(1001);
        db.Send_String(db.dataSourceName);
        db.Send_String(host);
        db.Send_Integer(port);
        db.Send_String(dbmsName);
        db.Send_String(user);
        db.Send_String(password);
        db.Send_String(database);
        GatePacket reply;
        db.Get_Reply(reply);
        if (reply.length == 1 && reply.text()[0] == '0') {
            c->connected = 1;
            db.errorText = "";
            setText(c->errorText, "");
            return 1;
        }
        GatePacket text;
        db.Get_Reply(text);
        db.errorText = text.text();
        keepConnectionError(c);
    } catch (const CSocketException&) {
    }
    return 0;
}

int FreeConnect(void* handle) {
    auto* c = static_cast<GENERIC_CONNECT*>(handle);
    if (c == nullptr)
        return 1;
    if (c->connected && c->client->socket() >= 0) {
        try {
            c->client->dropAhead();
            c->client->Send_Integer(1002);
            GatePacket reply;
            c->client->Get_Reply(reply);
        } catch (const CSocketException&) {
        }
    }
    delete c->client;
    delete[] c->errorText;
    delete c;
    return 1;
}

namespace {

// A command without a result but its outcome, on a connected handle.
int simpleCommand(void* handle, int code, const char* text, const int* number) {
    auto* c = static_cast<GENERIC_CONNECT*>(handle);
    if (!usable(c))
        return 0;
    try {
        c->client->sendCommand(code);
        if (text != nullptr)
            c->client->Send_String(text);
        if (number != nullptr)
            c->client->Send_Integer(*number);
        if (c->client->readOutcome())
            return 1;
        keepConnectionError(c);
    } catch (const CSocketException&) {
    }
    return 0;
}

}  // namespace

int DirectExecuteSQL(void* handle, const char* sql) {
    return simpleCommand(handle, 1003, sql != nullptr ? sql : "", nullptr);
}

int BeginTransact(void* handle) {
    return simpleCommand(handle, 1004, nullptr, nullptr);
}

int EndTransact(void* handle, int commit) {
    return simpleCommand(handle, 1005, nullptr, &commit);
}

void* AllocStatement(void* handle) {
    auto* c = static_cast<GENERIC_CONNECT*>(handle);
    if (c == nullptr)
        return nullptr;
    auto* s = new (std::nothrow) GENERIC_STATEMENT;
    if (s == nullptr)
        return nullptr;
    s->connection = c;
    try {
        c->client->sendCommand(1006);
        GatePacket reply;
        if (!c->client->readOutcome(reply)) {
            keepConnectionError(c);
        } else if (reply.number() != 0) {
            s->number = reply.number();
            return s;
        }
    } catch (const CSocketException&) {
    }
    delete s;
    return nullptr;
}

int FreeStatement(void* handle) {
    auto* s = static_cast<GENERIC_STATEMENT*>(handle);
    if (s == nullptr)
        return 1;
    delete[] s->errorText;
    freeFields(s);
    CGenericDB& client = *s->connection->client;
    if (client.aheadOwner == s) {
        try {
            client.dropAhead();
        } catch (const CSocketException&) {
        }
        // The stream is out of step after a failure; the statement goes
        // either way and must not be written to.
        client.aheadOwner = nullptr;
        client.aheadReplies = 0;
    }
    if (s->number != 0) {
        try {
            CGenericDB& db = *s->connection->client;
            db.sendCommand(1007);
            db.Send_Integer(s->number);
            db.readOutcome();
        } catch (const CSocketException&) {
        }
    }
    delete s;
    return 1;
}

int ExecuteSQL(void* handle, const char* sql) {
    auto* s = static_cast<GENERIC_STATEMENT*>(handle);
    if (s == nullptr || !usable(s->connection))
        return 0;
    CGenericDB& db = *s->connection->client;
    try {
        db.sendCommand(1008);
        // Rows read ahead belong to the statement's earlier result.
        s->ahead.clear();
        s->batch = 2;
        db.Send_Integer(s->number);
        db.Send_String(sql != nullptr ? sql : "");
        if (!db.readOutcome()) {
            setText(s->errorText, db.errorText);
            return 0;
        }
        db.sendCommand(1009);
        db.Send_Integer(s->number);
        GatePacket count;
        if (!db.readOutcome(count)) {
            setText(s->errorText, db.errorText);
            return 0;
        }
        freeFields(s);
        _describe** tail = &s->fields;
        int n = count.number();
        for (int i = 0; i < n; ++i) {
            GatePacket name, type, size;
            db.Get_Reply(name);
            db.Get_Reply(type);
            db.Get_Reply(size);
            auto* field = new (std::nothrow) _describe;
            if (field == nullptr)
                continue;  // read on, so the stream stays in step
            field->name = copyText(name.text());
            field->type = static_cast<short>(type.number());
            field->size = size.number();
            *tail = field;
            tail = &field->next;
            ++s->fieldCount;
        }
        return 1;
    } catch (const CSocketException&) {
    }
    return 0;
}

int ResultFieldNum(void* handle) {
    auto* s = static_cast<GENERIC_STATEMENT*>(handle);
    return s != nullptr ? s->fieldCount : 0;
}

int FieldInfo(void* handle, int column, char** name, int* type, int* size) {
    auto* s = static_cast<GENERIC_STATEMENT*>(handle);
    if (s == nullptr || column < 1 || column > s->fieldCount)
        return 0;
    _describe* field = s->fields;
    for (int i = 1; i < column && field != nullptr; ++i)
        field = field->next;
    if (field == nullptr)
        return 0;
    *name = field->name != nullptr ? field->name : const_cast<char*>("");
    *type = field->type;
    *size = field->size;
    return 1;
}

}  // extern "C"

namespace {

// Puts one value into the caller's fetch arrays; false when its buffer could
// not be allocated (the value reads as empty).
bool storeValue(int i, const char* bytes, uint32_t size, char** values, int* sizes, int* lengths,
                const short* fixed) {
    int length = static_cast<int>(size);
    bool stored = true;
    if (fixed[i] != 0) {
        // A fixed buffer keeps what fits; the length is what it holds.
        if (length > sizes[i])
            length = sizes[i] > 0 ? sizes[i] : 0;
        std::memcpy(values[i], bytes, static_cast<size_t>(length));
        values[i][length] = '\0';
    } else {
        if (values[i] != nullptr)
            MemDealloc(values[i]);
        values[i] = static_cast<char*>(MemAlloc(length + 1));
        if (values[i] == nullptr) {
            stored = false;
            length = 0;
        } else {
            std::memcpy(values[i], bytes, static_cast<size_t>(length));
            values[i][length] = '\0';
        }
    }
    lengths[i] = length;
    return stored;
}

// Asks for `count` more rows of the statement.
void askForRows(CGenericDB& db, GENERIC_STATEMENT* s, int count) {
    for (int k = 0; k < count; ++k) {
        db.Send_Integer(1010);
        db.Send_Integer(s->number);
    }
    db.aheadReplies += count;
}

// The next reply of the statement's fetches: the oldest one kept, else the
// next one due on the stream, else (a new batch asked for) the first of it.
// While rows keep coming, more are asked for once fewer than half the batch
// are still due, so the gateway fetches the next rows while this side takes
// the last ones. Each value goes to take(column, bytes, length); the
// client's error text holds a failure's text.
template <typename Take>
int nextFetchReply(GENERIC_STATEMENT* s, Take take) {
    CGenericDB& db = *s->connection->client;
    if (!s->ahead.empty()) {
        AheadRow row = std::move(s->ahead.front());
        s->ahead.pop_front();
        if (row.outcome < 0)
            db.errorText = row.values.empty() ? "" : row.values[0].c_str();
        else
            for (size_t i = 0; i < row.values.size(); ++i)
                take(static_cast<int>(i), row.values[i].data(),
                     static_cast<uint32_t>(row.values[i].size()));
        return row.outcome;
    }
    try {
        if (db.aheadOwner != s || db.aheadReplies == 0) {
            db.requireStream();
            db.settleAhead();
            db.aheadOwner = s;
            db.aheadColumns = s->fieldCount;
            askForRows(db, s, s->batch);
        }
        int outcome = readFetchReply(db, db.aheadColumns, take);
        --db.aheadReplies;
        if (outcome == 1 && db.aheadReplies < s->batch / 2) {
            s->batch = std::min(s->batch * 2, kMostAhead);
            askForRows(db, s, s->batch - db.aheadReplies);
            // Sent now, not when this side next waits: the gateway works on
            // them while the replies already here are taken.
            db.flushPending();
        }
        if (db.aheadReplies == 0)
            db.aheadOwner = nullptr;
        return outcome;
    } catch (const CSocketException&) {
        db.aheadOwner = nullptr;  // nothing more can be read in step
        db.aheadReplies = 0;
        throw;
    }
}

}  // namespace

extern "C" {

int ResultFetchRow(void* handle, char** values, int* sizes, int* lengths, short* fixed) {
    auto* s = static_cast<GENERIC_STATEMENT*>(handle);
    if (s == nullptr)
        return -1;
    try {
        bool complete = true;
        int outcome = nextFetchReply(s, [&](int i, const char* bytes, uint32_t length) {
            // Read on after a failed allocation, so the stream stays in step.
            if (i < s->fieldCount && !storeValue(i, bytes, length, values, sizes, lengths, fixed))
                complete = false;
        });
        if (outcome == 1)
            return complete ? 1 : -1;
        // The end or a failure: the next fetch asks for one row at a time
        // again.
        s->batch = 1;
        if (outcome < 0)
            setText(s->errorText, s->connection->client->errorText);
        return outcome;
    } catch (const CSocketException&) {
    }
    return -1;
}

int ResultSkipRow(void* handle) {
    auto* s = static_cast<GENERIC_STATEMENT*>(handle);
    if (s == nullptr)
        return -1;
    try {
        CGenericDB& db = *s->connection->client;
        // A row already asked for is skipped here: the gateway is past it.
        // A failure counts as a skipped row, as the gateway's skip has it.
        if (!s->ahead.empty() || (db.aheadOwner == s && db.aheadReplies > 0)) {
            int outcome = nextFetchReply(s, [](int, const char*, uint32_t) {});
            return outcome == 0 ? 0 : 1;
        }
        db.sendCommand(1011);
        db.Send_Integer(s->number);
        GatePacket reply;
        db.Get_Reply(reply);
        return reply.number();
    } catch (const CSocketException&) {
    }
    return -1;
}

namespace {

// The catalogue requests (columns, primary keys) send the table and its owner
// and get back an outcome whose number counts the rows that follow. False
// (the connection's error kept) when the gateway refused the request.
bool askTableCatalogue(GENERIC_CONNECT* c, int command, const char* table, const char* owner,
                       GatePacket& total) {
    CGenericDB& db = *c->client;
    db.sendCommand(command);
    db.Send_String(table);
    db.Send_String(owner);
    if (db.readOutcome(total))
        return true;
    keepConnectionError(c);
    return false;
}

}  // namespace

int TableColumns001(void* handle, const char* table, const char* owner, char* names, short* types,
                    char* typeNames, int max, int* count) {
    auto* c = static_cast<GENERIC_CONNECT*>(handle);
    if (count != nullptr)
        *count = 0;
    if (!usable(c))
        return 0;
    try {
        CGenericDB& db = *c->client;
        GatePacket total;
        if (!askTableCatalogue(c, 1012, table, owner, total))
            return 0;
        int kept = 0;
        for (int i = 0; i < total.number(); ++i) {
            GatePacket name, type, typeName;
            db.Get_Reply(name);
            db.Get_Reply(type);
            db.Get_Reply(typeName);
            if (kept >= max)
                continue;
            copyRow(names, kept, name.text());
            copyRow(typeNames, kept, typeName.text());
            types[kept] = static_cast<short>(type.number());
            ++kept;
        }
        if (count != nullptr)
            *count = kept;
        return 1;
    } catch (const CSocketException&) {
    }
    return 0;
}

int TablePrimaryKeys(void* handle, const char* table, const char* owner, char* names, int max,
                     int* count) {
    auto* c = static_cast<GENERIC_CONNECT*>(handle);
    if (count != nullptr)
        *count = 0;
    if (!usable(c))
        return 0;
    try {
        CGenericDB& db = *c->client;
        GatePacket total;
        if (!askTableCatalogue(c, 1013, table, owner, total))
            return 0;
        int kept = 0;
        for (int i = 0; i < total.number(); ++i) {
            GatePacket name;
            db.Get_Reply(name);
            if (kept < max)
                copyRow(names, kept++, name.text());
        }
        if (count != nullptr)
            *count = kept;
        return 1;
    } catch (const CSocketException&) {
    }
    return 0;
}

const char* GetErrorMsg(void* connection, void* statement) {
    if (statement != nullptr) {
        const char* text = static_cast<GENERIC_STATEMENT*>(statement)->errorText;
        return text != nullptr ? text : "";
    }
    if (connection != nullptr) {
        const char* text = static_cast<GENERIC_CONNECT*>(connection)->errorText;
        return text != nullptr ? text : "";
    }
    return "";
}

int GetDBMSName(void* handle, char* buffer, int size) {
    auto* c = static_cast<GENERIC_CONNECT*>(handle);
    if (!usable(c) || buffer == nullptr || size <= 0)
        return 0;
    try {
        CGenericDB& db = *c->client;
        db.sendCommand(1014);
        if (!db.readOutcome()) {
            keepConnectionError(c);
            return 0;
        }
        GatePacket name;
        db.Get_Reply(name);
        std::snprintf(buffer, static_cast<size_t>(size), "%s", name.text());
        return 1;
    } catch (const CSocketException&) {
    }
    return 0;
}

}  // extern "C"

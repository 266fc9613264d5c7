// zarv_generic: the driver that reaches a database through a database
// gateway. Every entry of the driver interface becomes one or two commands
// of the gateway protocol (dbgate/gate_packet.h) on a stream of its own per
// connection handle: the unix socket "./zarvdbgate.sock" of the working
// directory when the gate port is 0 (the gateway child of zarvsvr), else
// TCP to the gate host and port (the gateway service zarvdbgate).
//
// Each command's whole reply is read before the next command is sent: a
// gateway serves one command at a time and sends nothing unasked, so a
// fetch asks for exactly the row it returns. A reply of many packets still
// usually arrives in one read of the receive buffer.
//
// A communication failure is caught at every entry: the entry fails and
// records no text, and the handle fails the same way until it is freed.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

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
        Send_Integer(code);
    }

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

struct GENERIC_STATEMENT {
    int number = 0;
    char* errorText = nullptr;
    int fieldCount = 0;
    _describe* fields = nullptr;
    GENERIC_CONNECT* connection = nullptr;
};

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

int ResultFetchRow(void* handle, char** values, int* sizes, int* lengths, short* fixed) {
    auto* s = static_cast<GENERIC_STATEMENT*>(handle);
    if (s == nullptr)
        return -1;
    try {
        CGenericDB& db = *s->connection->client;
        db.sendCommand(1010);
        db.Send_Integer(s->number);
        GatePacket reply;
        if (!db.readOutcome(reply)) {
            setText(s->errorText, db.errorText);
            return -1;
        }
        if (reply.number() == 0)
            return 0;
        bool complete = true;
        for (int i = 0; i < s->fieldCount; ++i) {
            // The value is copied straight out of the receive buffer.
            const char* bytes = nullptr;
            uint32_t size = 0;
            db.Get_Reply_View(bytes, size);
            int length = static_cast<int>(size);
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
                    complete = false;  // read on, so the stream stays in step
                    length = 0;
                } else {
                    std::memcpy(values[i], bytes, static_cast<size_t>(length));
                    values[i][length] = '\0';
                }
            }
            lengths[i] = length;
        }
        return complete ? 1 : -1;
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

// The gateway session: serves one client stream of the gateway protocol on
// the drivers of the gateway registry. The gateway child of zarvsvr runs one
// per process, the gateway service zarvdbgate one per thread.
//
// Commands 1001-1014 map onto the driver interface of the driver chosen by
// the last 1001. Every handler computes a result first: positive, the
// success reply follows; 0, the failure reply ("-1" and a text); negative,
// nothing is sent. A communication failure ends the session without a
// reply; driver failures become error replies and the session goes on.
//
// Each statement slot keeps its own result's field count and row buffers,
// so a client reading two statements in turn gets each one's own columns.
// Rows are always fetched with fixed = 0: the driver hands every value over
// whole in a buffer of its own, however long it is.
#pragma once

#include <vector>

#include "common/vxstring.h"
#include "dbgate/gate_packet.h"
#include "server/data/driver_loader.h"

struct DbConnection;

// The driver registry: DBMS name (compared without regard to case) to a
// loaded driver, filled before the first session starts and only read by
// sessions. The first registration of a name wins.

// Loads the library (getDbDriver) and registers it under the name; 1 when
// the name is (or already was) registered, 0 when the library does not load.
int registerGatewayDriver(const char* dbmsName, const char* libraryPath);
// The registration step of registerGatewayDriver, for a table already at
// hand: 1, or 1 without change when the name is taken.
int addGatewayDriverTable(const char* dbmsName, DbDriverTable* table);
int findGatewayDriver(const char* dbmsName, DbDriverTable*& table);
// Empties the registry (the drivers stay loaded).
void clearGatewayDrivers();

// Serves the stream until it ends; the caller closes the socket. 1.
int serveGatewayConnection(GateSocket socket);

class CDbGateSession : public CGatePacketIo {
public:
    CDbGateSession() = default;
    ~CDbGateSession();

    // Reads and serves commands until the stream ends: 0.
    int gatewayCommandLoop();

private:
    // One allocated statement and the result it is read from.
    struct Slot {
        void* handle = nullptr;
        int fieldCount = -1;        // -1: not known yet
        std::vector<char*> values;  // driver buffers (MemAlloc), or null
        std::vector<int> sizes;
        std::vector<int> lengths;
        std::vector<short> fixed;
    };

    void serveCommand(int code);
    bool connected() const;
    Slot* validSlot(int number);
    void releaseRowBuffers(Slot& slot);
    void freeStatements();
    void closeConnection();
    bool setUpRowBuffers(Slot& slot);

    void sendSuccess() { Send_Integer(0); }
    void sendFailure(const char* text);
    void sendConnectionError();
    void sendStatementError(Slot* slot);

    int connect();
    int close();
    int directExecute();
    int beginTransact();
    int endTransact();
    int allocStatement();
    int freeStatement();
    int executeQuery();
    int describeResult();
    int fetchRow();
    int skipRow();
    // Reads a catalogue request's table and owner; false (the failure sent)
    // without a connection.
    bool readCatalogueRequest(GatePacket& table, GatePacket& owner);
    int tableColumns();
    int primaryKeys();
    int dbmsName();

    vxstring errorText_;
    DbDriverTable* driver_ = nullptr;
    DbConnection* connection_ = nullptr;
    std::vector<Slot> statements_;
};

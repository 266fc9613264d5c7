// Fuzz target: rows of the client-state database as a driver hands them
// over, read by the client-state access object. Byte 0 picks the read (0
// the variables of a client into the database store's record, 1 a session
// map, 2 a maximum id, 3 one text); the rest are rows as in driver_rows:
// per cell a length byte and that many bytes, 0xFF as a fetch error.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "server/data/client_db_access.h"
#include "server/data/client_state_db_store.h"
#include "server/data/datasource.h"
#include "tests/fuzz/driver_rows_target.h"

namespace zarvfuzz::client_db_rows {

namespace rows = zarvfuzz::driver_rows;

extern "C" {
inline int fuzzFreeConnect(void*) {
    return 1;
}
}

inline int testOneInput(const uint8_t* data, size_t size) {
    static const bool ready = createProcessLocks();
    if (!ready || size == 0)
        return 0;
    rows::Feed& f = rows::feed();
    f = rows::Feed();
    f.input.data = data;
    f.input.size = size;
    int read = f.input.byte() & 3;
    int columns = read == 0 || read == 1 ? 2 : 1;
    for (int i = 0; i < columns; ++i)
        f.columns.push_back(rows::Column{"c", 12, 255});

    static DbDriverTable driver = [] {
        DbDriverTable t;
        t.AllocStatement = rows::fuzzAllocStatement;
        t.FreeStatement = rows::fuzzFreeStatement;
        t.ExecuteSQL = rows::fuzzExecuteSQL;
        t.FieldInfo = rows::fuzzFieldInfo;
        t.ResultFetchRow = rows::fuzzFetchRow;
        t.GetErrorMsg = rows::fuzzGetErrorMsg;
        t.FreeConnect = fuzzFreeConnect;
        return t;
    }();
    CClientNativeDbAccess access("", "Postgres", "dsn", "", "", "", "", 0);
    access.driver = &driver;
    access.connection = new DbConnection;
    access.connection->state = 1;
    static clientStateDbClass store;
    switch (read) {
        case 0: {
            ClientRecord record;
            record.directory = "1";
            access.loadClientVars(store, record);
            break;
        }
        case 1: {
            std::vector<std::string> ids;
            access.loadSessionMap("1", ids);
            for (const std::string& id : ids)
                if (id.compare(0, 2, "1_") != 0)
                    std::abort();
            break;
        }
        case 2: {
            int id = 0;
            access.maxClientId(id);
            break;
        }
        default: {
            std::string out;
            access.queryString("SELECT 1", out);
            if (out.size() > 255)
                std::abort();
            break;
        }
    }
    return 0;
}

}  // namespace zarvfuzz::client_db_rows

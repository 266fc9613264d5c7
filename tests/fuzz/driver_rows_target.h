// Fuzz target: a query result as a driver hands it over (column count,
// names, type codes and sizes, then row after row of values of any length
// and content, fetch errors included), run through runQuery into a record
// set. The input: byte 0 MaxRows (255: all), byte 1 StartRow, byte 2 the
// column count (up to 520, so the 511-column refusal is reached: the count
// is byte 2 * 2 + byte 3 & 1), then per column a type byte, a size byte and
// a name of up to 15 bytes ended by 0x00; the rest are rows: per cell a
// length byte and that many bytes, 0xFF as a length meaning a fetch error.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/core/base/process_locks.h"
#include "server/data/datasource.h"
#include "server/data/query_exec.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/script_context.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::driver_rows {

struct Input {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    int byte() { return at < size ? data[at++] : -1; }
};

struct Column {
    std::string name;
    int type = 0;
    int size = 0;
};

struct Feed {
    Input input;
    std::vector<Column> columns;
};

inline Feed& feed() {
    static Feed f;
    return f;
}

extern "C" {
inline void* fuzzAllocStatement(void*) {
    return &feed();
}
inline int fuzzFreeStatement(void*) {
    return 1;
}
inline int fuzzExecuteSQL(void*, const char*) {
    return 1;
}
inline int fuzzResultFieldNum(void*) {
    return static_cast<int>(feed().columns.size());
}
inline int fuzzFieldInfo(void*, int column, char** name, int* type, int* size) {
    if (column < 1 || column > static_cast<int>(feed().columns.size()))
        return 0;
    Column& c = feed().columns[static_cast<size_t>(column - 1)];
    *name = &c.name[0];
    *type = c.type;
    *size = c.size;
    return 1;
}
inline int fuzzSkipRow(void*) {
    int b = feed().input.byte();
    return b < 0 ? 0 : (b == 0xFF ? -1 : 1);
}
inline int fuzzFetchRow(void*, char** values, int* sizes, int* lengths, short* fixed) {
    Input& in = feed().input;
    if (in.at >= in.size)
        return 0;
    for (size_t i = 0; i < feed().columns.size(); ++i) {
        int length = in.byte();
        if (length == 0xFF)
            return -1;
        if (length < 0)
            length = 0;
        if (in.at + static_cast<size_t>(length) > in.size)
            length = static_cast<int>(in.size - in.at);
        if (fixed[i] == 0) {
            driverMemDealloc(values[i]);
            values[i] = static_cast<char*>(driverMemAlloc(length + 1));
        } else if (length > sizes[i]) {
            length = sizes[i];
        }
        std::memcpy(values[i], in.data + in.at, static_cast<size_t>(length));
        values[i][length] = '\0';
        lengths[i] = length;
        in.at += static_cast<size_t>(length);
    }
    return 1;
}
inline const char* fuzzGetErrorMsg(void*, void*) {
    return "driver error";
}
}

inline int testOneInput(const uint8_t* data, size_t size) {
    static const bool ready = createProcessLocks();
    if (!ready)
        std::abort();
    Feed& f = feed();
    f = Feed();
    f.input.data = data;
    f.input.size = size;
    int maxRows = f.input.byte();
    int startRow = f.input.byte();
    int count = f.input.byte();
    int extra = f.input.byte();
    if (maxRows < 0 || startRow < 0 || count < 0 || extra < 0)
        return 0;
    count = count * 2 + (extra & 1);
    for (int i = 0; i < count && f.input.at < f.input.size; ++i) {
        Column c;
        c.type = static_cast<signed char>(f.input.byte());
        c.size = f.input.byte();
        for (int k = 0; k < 15; ++k) {
            int b = f.input.byte();
            if (b <= 0)
                break;
            c.name += static_cast<char>(b);
        }
        f.columns.push_back(c);
    }

    static DbDriverTable driver = [] {
        DbDriverTable t;
        t.AllocStatement = fuzzAllocStatement;
        t.FreeStatement = fuzzFreeStatement;
        t.ExecuteSQL = fuzzExecuteSQL;
        t.ResultFieldNum = fuzzResultFieldNum;
        t.FieldInfo = fuzzFieldInfo;
        t.ResultFetchRow = fuzzFetchRow;
        t.ResultSkipRow = fuzzSkipRow;
        t.GetErrorMsg = fuzzGetErrorMsg;
        return t;
    }();
    DataSource ds("fuzz");
    ds.kind = 4;
    ds.reconnectAttempts = 0;
    ds.driver = &driver;
    DbConnection connection;
    connection.driver = &driver;
    connection.state = 1;
    CScriptContext context;
    context.errorsSuppressed = 1;
    context.currentConnection = &connection;
    DbLease lease;
    lease.dataSource = &ds;
    lease.connection = &connection;
    auto* rs = new CZarvRecordset(OBJ_QUERY, "q", 0, false);
    rs->addRef();
    rs->initQuery("fuzz", nullptr, "SELECT", maxRows == 255 ? -1 : maxRows, startRow, 0);
    runQuery(&context, lease, rs);
    // Every row has the column count's cells.
    RowList& rows = rs->rows();
    for (RowNode* node = rows.head; node != nullptr; node = node->next)
        if (node->cellCount != rows.columnCount)
            std::abort();
    rs->release();
    context.currentConnection = nullptr;
    return 0;
}

}  // namespace zarvfuzz::driver_rows

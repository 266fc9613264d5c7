// Fuzz target: the rows zarv_oracle reads from its call layer. A backend of
// the layer serves a result made from the input (column types, sizes and
// names, then values of any bytes and length, NULLs among them), and the
// driver's entries describe it and fetch every row, alternating its own
// buffers and fixed ones of the input's sizes. Each fetched value must be
// terminated within its buffer, a fixed one no longer than its size, and a
// provided one (other than CHAR, whose padding is cut) whole.
//
// Input: byte 0 the column count (1 + b % 8); per column a type byte, a
// size byte and a name of up to 15 bytes ended by 0x00; then a byte of
// fixed-buffer sizes (0: every column in the driver's buffers); the rest
// are rows: per cell 0xFF for NULL, a length below 0xF0 and that many
// bytes, or 0xF0..0xFE and two more bytes of a 16-bit length.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/oracle/oci_backend.h"
#include "drivers/zarv_driver.h"
#include "server/data/driver_loader.h"
#include "tests/fuzz/driver_fetch_walk.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" {
int Onload(ZarvMemAllocFn, ZarvMemDeallocFn);
void* AllocConnect(void);
int Connect(void*, const char*, int, const char*, const char*, const char*, const char*);
int FreeConnect(void*);
void* AllocStatement(void*);
int FreeStatement(void*);
int ExecuteSQL(void*, const char*);
int ResultFieldNum(void*);
int FieldInfo(void*, int, char**, int*, int*);
int ResultFetchRow(void*, char**, int*, int*, short*);
}

namespace zarvfuzz::oracle_rows {

struct Column {
    // One of kTypes, chosen by the input's type byte modulo 9.
    short type = OCI_TYPE_VARCHAR2;
    // The input's width byte, 0 to 255. odescr reports it as both the internal and the display
    // size.
    int size = 0;
    std::string name;
};

struct Table {
    std::vector<Column> columns;
    // Each row holds one cell per column. A NULL cell has first set and an empty string.
    std::vector<std::vector<std::pair<bool, std::string>>> rows;  // (NULL, value)
};

// Serves one result; every other call succeeds.
class FuzzBackend : public OciBackend {
public:
    // Replaced for each input before the driver connects.
    Table table;
    // Index of the last row ofetch served. It is -1 before the first fetch, and oexec sets it back
    // to -1.
    long row = -1;

    // Where odefin told the backend to put one column. ofetch writes through all four pointers on
    // every row.
    struct Define {
        char* buffer;
        int length;
        short* indicator;
        unsigned short* returned;
    };
    // oexec resizes this to the column count and clears it, so defines from an earlier statement
    // are dropped. odefin fails for a position beyond it.
    std::vector<Define> defines;

    int opinit(int) override { return 0; }
    int olog(OciLogonArea* lda, unsigned char*, const char*, int, const char*, int, const char*,
             int, unsigned int) override {
        // The logon area's session points back at this backend.
        lda->session = this;
        return ok(lda);
    }
    int ologof(OciLogonArea* lda) override { return ok(lda); }
    int ocon(OciLogonArea* lda) override { return ok(lda); }
    int ocof(OciLogonArea* lda) override { return ok(lda); }
    int ocom(OciLogonArea* lda) override { return ok(lda); }
    int orol(OciLogonArea* lda) override { return ok(lda); }
    int oopen(OciCursorArea* c, OciLogonArea*) override { return ok(c); }
    int oparse(OciCursorArea* c, const char*, long, int, unsigned int) override {
        c->ft = 4;
        return ok(c);
    }
    int oexec(OciCursorArea* c) override {
        row = -1;
        defines.assign(table.columns.size(), Define{nullptr, 0, nullptr, nullptr});
        return ok(c);
    }
    int oclose(OciCursorArea* c) override { return ok(c); }
    int odescr(OciCursorArea* c, int position, int* internalSize, short* internalType, char* name,
               int* nameLength, int* displaySize, short* precision, short* scale,
               short* nullOk) override {
        // Positions are 1-based. Asking past the last column answers OCI_NO_MORE_COLUMNS, so a
        // describe loop ends there.
        if (position < 1 || position > static_cast<int>(table.columns.size()))
            return fail(c, OCI_NO_MORE_COLUMNS);
        const Column& column = table.columns[static_cast<size_t>(position - 1)];
        *internalSize = column.size;
        *internalType = column.type;
        // nameLength is both the caller's room and the length handed back, and no terminator is
        // written. For example, a 15-byte name with room 10 copies 10 bytes and leaves nameLength
        // 10.
        int length = std::min<int>(static_cast<int>(column.name.size()), *nameLength);
        std::memcpy(name, column.name.data(), static_cast<size_t>(length));
        *nameLength = length;
        *displaySize = column.size;
        *precision = 0;
        *scale = static_cast<short>(column.size & 3);
        *nullOk = 1;
        return ok(c);
    }
    int odefin(OciCursorArea* c, int position, void* buffer, int bufferLength, int,
               short* indicator, unsigned short* returnedLength) override {
        if (position < 1 || position > static_cast<int>(defines.size()))
            return fail(c, OCI_NO_MORE_COLUMNS);
        defines[static_cast<size_t>(position - 1)] = {static_cast<char*>(buffer), bufferLength,
                                                      indicator, returnedLength};
        return ok(c);
    }
    int ofetch(OciCursorArea* c) override {
        // Once every row is served, the answer is OCI_NO_DATA_FOUND, and row stays at the last
        // index.
        if (row + 1 >= static_cast<long>(table.rows.size()))
            return fail(c, OCI_NO_DATA_FOUND);
        ++row;
        for (size_t i = 0; i < defines.size(); ++i) {
            Define& d = defines[i];
            const auto& cell = table.rows[static_cast<size_t>(row)][i];
            *d.returned = 0;
            if (d.length > 0)
                d.buffer[0] = '\0';
            if (cell.first) {
                *d.indicator = -1;
                continue;
            }
            // One byte is kept for the terminator, and a buffer of length 0 gets nothing. A value
            // longer than the room is cut and its full length goes to the indicator. For example,
            // buffer 8 and a value of 10 bytes copies 7, returns 7 and sets the indicator to 10.
            size_t room = d.length > 0 ? static_cast<size_t>(d.length - 1) : 0;
            size_t n = std::min(cell.second.size(), room);
            std::memcpy(d.buffer, cell.second.data(), n);
            if (d.length > 0)
                d.buffer[n] = '\0';
            *d.returned = static_cast<unsigned short>(n);
            *d.indicator = n == cell.second.size()
                               ? 0
                               : static_cast<short>(std::min<size_t>(cell.second.size(), 32767));
        }
        return ok(c);
    }
    // Reads a column piece by piece from offset, and it can do so even for a NULL cell. A full
    // buffer gets no terminator. For a 10-byte value at offset 4, a 4-byte buffer gets 4 bytes
    // with no terminator; an 8-byte buffer gets 6 bytes followed by a 0.
    int oflng(OciCursorArea* c, int position, void* buffer, int bufferLength, int,
              unsigned int* returnedLength, long offset) override {
        // Before the first fetch, or for a bad position, it fails with code 1002.
        if (row < 0 || position < 1 || position > static_cast<int>(table.columns.size()))
            return fail(c, 1002);
        const std::string& value =
            table.rows[static_cast<size_t>(row)][static_cast<size_t>(position - 1)].second;
        size_t from = offset < 0 ? 0 : static_cast<size_t>(offset);
        size_t n = from < value.size()
                       ? std::min(value.size() - from, static_cast<size_t>(bufferLength))
                       : 0;
        std::memcpy(buffer, value.data() + from, n);
        if (n < static_cast<size_t>(bufferLength))
            static_cast<char*>(buffer)[n] = '\0';
        *returnedLength = static_cast<unsigned int>(n);
        return ok(c);
    }
    // Every error gets the same text, cut by snprintf to bufferSize.
    int oerhms(OciLogonArea*, short, char* buffer, int bufferSize) override {
        std::snprintf(buffer, static_cast<size_t>(bufferSize), "fuzz error");
        return 0;
    }

private:
    static int ok(OciDataArea* area) {
        area->rc = 0;
        return 0;
    }
    // The code is both stored in rc and returned, so the driver sees it whichever way it checks.
    static int fail(OciDataArea* area, int code) {
        area->rc = static_cast<short>(code);
        return code;
    }
};

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    // Returns -1 once the input is used up, so a reader can tell the end apart from a 0x00 byte.
    int byte() { return at < size ? data[at++] : -1; }
};

inline void check(bool condition) {
    if (!condition)
        std::abort();
}

inline int testOneInput(const uint8_t* data, size_t size) {
    static const short kTypes[] = {1, 2, 3, 4, 8, 11, 12, 96, 23};
    // The backend and the driver's Onload are set up once per process. The backend is installed
    // first, and if Onload fails, every run aborts.
    static FuzzBackend backend;
    static const bool ready = [] {
        setOciBackend(&backend);
        return Onload(driverMemAlloc, driverMemDealloc) == 1;
    }();
    if (!ready)
        std::abort();
    Input in{data, size};
    int count = in.byte();
    if (count < 0)
        return 0;
    // The count is 1 to 8; a first byte of 10 gives 3 columns.
    count = 1 + count % 8;
    // Drops the previous input's columns and rows.
    backend.table = Table();
    for (int i = 0; i < count; ++i) {
        Column column;
        int type = in.byte(), width = in.byte();
        // An input that ends inside the column descriptions is skipped.
        if (type < 0 || width < 0)
            return 0;
        column.type = kTypes[type % 9];
        column.size = width;
        // A name ends at 0x00, at the end of the input, or after 15 bytes. In that last case, the
        // next byte is read as the next field.
        for (int k = 0; k < 15; ++k) {
            int b = in.byte();
            if (b <= 0)
                break;
            column.name += static_cast<char>(b);
        }
        backend.table.columns.push_back(column);
    }
    // A missing fixed-size byte skips the input.
    int fixedSize = in.byte();
    if (fixedSize < 0)
        return 0;
    // Rows are read until the input ends. A row that runs out partway gets NULL for the cells
    // left, because byte() then returns -1.
    while (in.at < in.size) {
        std::vector<std::pair<bool, std::string>> row;
        for (int i = 0; i < count; ++i) {
            int tag = in.byte();
            if (tag == 0xFF || tag < 0) {
                row.emplace_back(true, "");
                continue;
            }
            size_t length = static_cast<size_t>(tag);
            if (tag >= 0xF0) {
                int high = in.byte(), low = in.byte();
                // A missing length byte counts as 0. For example, F3 01 02 gives 258.
                length = static_cast<size_t>(std::max(high, 0) << 8 | std::max(low, 0));
            }
            // The length is clipped to the bytes left, so the last value can be shorter than its
            // tag says.
            length = std::min(length, in.size - in.at);
            row.emplace_back(false,
                             std::string(reinterpret_cast<const char*>(in.data + in.at), length));
            in.at += length;
        }
        backend.table.rows.push_back(std::move(row));
    }

    void* connection = AllocConnect();
    // With this backend every call succeeds, so a failed Connect or ExecuteSQL is a driver fault
    // and aborts.
    check(Connect(connection, "", 0, "", "u@fuzz", "p", "") == 1);
    void* statement = AllocStatement(connection);
    check(ExecuteSQL(statement, "SELECT") == 1);
    // The driver must describe exactly the columns that were served.
    check(ResultFieldNum(statement) == count);
    auto fetch = [&](char** values, int* sizes, int* lengths, short* fixed) {
        return ResultFetchRow(statement, values, sizes, lengths, fixed);
    };
    // A NULL must come back with length 0. A non-CHAR value read into the driver's own buffers
    // must match byte for byte. Fixed buffers and CHAR columns get only the NULL check here.
    auto sameAsServed = [&](size_t row, char* const* values, const int* lengths, bool useFixed) {
        check(row < backend.table.rows.size());
        for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
            const auto& cell = backend.table.rows[row][i];
            if (cell.first)
                check(lengths[i] == 0);
            else if (!useFixed && backend.table.columns[i].type != OCI_TYPE_CHAR)
                check(static_cast<size_t>(lengths[i]) == cell.second.size() &&
                      std::memcmp(values[i], cell.second.data(), cell.second.size()) == 0);
        }
    };
    // Alternately the driver's buffers and fixed ones of fixedSize.
    FetchWalk walk = walkFetchedRows(fetch, static_cast<size_t>(count), fixedSize, sameAsServed);
    // The walk must end with result 0, after as many rows as were served.
    check(walk.lastResult == 0 && walk.rows == backend.table.rows.size());
    // The statement is freed before its connection.
    FreeStatement(statement);
    FreeConnect(connection);
    return 0;
}

}  // namespace zarvfuzz::oracle_rows

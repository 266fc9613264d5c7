// The rows of one query result: every cell an owned NUL-terminated text or
// null, rows in arrival order in a doubly linked list, and a cursor with a
// 1-based row number. Query execution and the CSV readers fill it; output
// loops, record sets, the query built-ins and the mail-box readers walk it.
// It has no lock: it belongs to one request at a time (a shared record set
// guards it with its own lock).
#pragma once

#include <atomic>
#include <cstddef>
#include <map>

#include "common/vxstring.h"

// Key order of maps whose names are compared without regard to case
// (vxstring's operator>: descending case-insensitive).
struct CaseInsensitiveNameOrder {
    bool operator()(const vxstring& a, const vxstring& b) const { return a > b; }
};

// Column name -> 0-based column index.
using ColumnMap = std::map<vxstring, int, CaseInsensitiveNameOrder>;

struct RowNode {
    int cellCount = 0;
    char** cells = nullptr;  // cellCount owned texts, each possibly null
    RowNode* next = nullptr;
    RowNode* prev = nullptr;
};

class RowList {
public:
    RowList() = default;
    ~RowList();
    RowList(const RowList&) = delete;
    RowList& operator=(const RowList&) = delete;

    // Appends a row of n cells; cell i is a copy of lengths[i] + 1 bytes of
    // texts[i] (its NUL included). 1, or 0 when an allocation failed (the row
    // is then linked with its remaining cells null).
    int appendRow(const char* const* texts, const int* lengths, int n);
    // Appends a row of n null cells. 1, or 0 on no memory.
    int appendEmptyRow(int n);

    // Cursor moves; each answers 1 when a row is current afterwards.
    int moveFirst();
    int moveLast();
    // With no current row: 0, nothing changes. Past the last row the cursor
    // leaves the rows and the row number stays.
    int moveNext();
    // Past the first row the cursor leaves the rows, the row number still
    // counts down.
    int movePrev();
    bool hasCurrentRow() const { return cursor.load(std::memory_order_relaxed) != nullptr; }

    // Grows every row by one cell holding a copy of text (null: a null cell).
    int addColumn(const char* text);
    // The current row's cell (possibly null); "" without a current row. The
    // index must be below columnCount.
    const char* getCell(int column) const;
    // A cell of the given row, as getCell reads it of the current one.
    static const char* cellOf(const RowNode* row, int column);
    // Replaces a cell of the current row: with lengthMode, at most `length`
    // characters of text; else the whole text (a null text changes nothing).
    // 0 without a current row or on no memory.
    int setCell(int column, const char* text, int lengthMode = 0, int length = 0);

    void savePosition(int& savedRowNumber, RowNode*& savedCursor) const;
    void restorePosition(int savedRowNumber, RowNode* savedCursor);

    // The cursor, its row number and the in-loop mark of a shared record set
    // are read by other requests while one request's loop moves them under
    // the reader lock only: each is read and written whole.
    std::atomic<int> rowNumber{0};  // 1-based number of the current row
    RowNode* tail = nullptr;
    std::atomic<RowNode*> cursor{nullptr};
    int columnCount = 0;
    int rowCount = 0;
    RowNode* head = nullptr;
    // Set while a print loop or kelselect walks the rows: RECORDCOUNT then
    // answers the current row number.
    std::atomic<int> inLoop{0};

private:
    RowNode* linkNewRow(int n);
};

/*
 * Implements the row list. linkNewRow allocates a node with its cell array and links it at the
 * tail; appendRow and appendEmptyRow build on it. The move methods steer the atomic cursor and row
 * number with relaxed loads and stores. Cells are malloc'd copies released with free, while nodes
 * are created with new and deleted. getCell and setCell act on the cursor's row, and savePosition
 * with restorePosition lets a caller put the cursor back after a walk.
 */
#include "server/objects/row_list.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "server/core/base/string_helpers.h"

namespace {

char* copyBytes(const char* text, std::size_t length) {
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void freeNode(RowNode* node, int columnCount) {
    // Frees no more cells than both the list's column count and the node's own cell count allow.
    for (int i = 0; i < columnCount && i < node->cellCount; ++i)
        std::free(node->cells[i]);
    std::free(node->cells);
    delete node;
}

// The cursor fields only need to be read and written whole: the rows they
// point at are published to other requests by the record set's own lock.
constexpr std::memory_order kWhole = std::memory_order_relaxed;

}  // namespace

RowList::~RowList() {
    for (RowNode* node = head; node != nullptr;) {
        RowNode* next = node->next;
        freeNode(node, columnCount);
        node = next;
    }
    cursor.store(nullptr, kWhole);
    head = tail = nullptr;
}

RowNode* RowList::linkNewRow(int n) {
    // A negative width is rejected before anything is allocated.
    if (n < 0)
        return nullptr;
    RowNode* node = new (std::nothrow) RowNode;
    if (node == nullptr)
        return nullptr;
    node->cells =
        static_cast<char**>(std::calloc(n > 0 ? static_cast<std::size_t>(n) : 1, sizeof(char*)));
    if (node->cells == nullptr) {
        delete node;
        return nullptr;
    }
    node->cellCount = n;
    // Only the first row moves the cursor: it becomes current as row 1, and its width sets the
    // list's column count; later rows leave the cursor where it is.
    if (head == nullptr) {
        head = tail = node;
        cursor.store(node, kWhole);
        rowNumber.store(1, kWhole);
        columnCount = n;
    } else {
        node->prev = tail;
        tail->next = node;
        tail = node;
    }
    ++rowCount;
    return node;
}

int RowList::appendRow(const char* const* texts, const int* lengths, int n) {
    RowNode* node = linkNewRow(n);
    if (node == nullptr)
        return 0;
    for (int i = 0; i < n; ++i) {
        const char* text = texts[i] != nullptr ? texts[i] : "";
        // A null text or a non-positive length gives an empty cell; otherwise length bytes are
        // copied and a terminator is appended, so "abc" with length 3 becomes a 4-byte "abc\0".
        std::size_t length =
            texts[i] != nullptr && lengths[i] > 0 ? static_cast<std::size_t>(lengths[i]) : 0;
        node->cells[i] = copyBytes(text, length);
        // On failure the row stays linked and counted, and the cells not yet filled stay null.
        if (node->cells[i] == nullptr)
            return 0;
    }
    return 1;
}

int RowList::appendEmptyRow(int n) {
    return linkNewRow(n) != nullptr ? 1 : 0;
}

int RowList::moveFirst() {
    cursor.store(head, kWhole);
    rowNumber.store(head != nullptr ? 1 : 0, kWhole);
    return head != nullptr ? 1 : 0;
}

int RowList::moveLast() {
    cursor.store(tail, kWhole);
    // The last row's number is the row count: with 5 rows, moveLast sets row number 5.
    rowNumber.store(tail != nullptr ? rowCount : 0, kWhole);
    return tail != nullptr ? 1 : 0;
}

int RowList::moveNext() {
    RowNode* row = cursor.load(kWhole);
    if (row == nullptr)
        return 0;
    cursor.store(row->next, kWhole);
    if (row->next == nullptr)
        return 0;
    rowNumber.store(rowNumber.load(kWhole) + 1, kWhole);
    return 1;
}

int RowList::movePrev() {
    RowNode* row = cursor.load(kWhole);
    if (row == nullptr)
        return 0;
    cursor.store(row->prev, kWhole);
    // From row 1 the cursor becomes null and the row number drops to 0.
    rowNumber.store(rowNumber.load(kWhole) - 1, kWhole);
    return row->prev != nullptr ? 1 : 0;
}

int RowList::addColumn(const char* text) {
    for (RowNode* node = head; node != nullptr; node = node->next) {
        // Rows grown before a failed realloc keep their extra cell, and the list's column count is
        // not raised.
        char** grown = static_cast<char**>(std::realloc(
            node->cells, static_cast<std::size_t>(node->cellCount + 1) * sizeof(char*)));
        if (grown == nullptr)
            return 0;
        node->cells = grown;
        // A failed copy leaves the new cell null, and the column is still added.
        node->cells[node->cellCount] =
            text != nullptr ? copyBytes(text, std::strlen(text)) : nullptr;
        ++node->cellCount;
    }
    ++columnCount;
    return 1;
}

const char* RowList::getCell(int column) const {
    RowNode* row = cursor.load(kWhole);
    // No current row reads as "", while a missing cell of an existing row reads as null.
    if (row == nullptr)
        return "";
    return cellOf(row, column);
}

const char* RowList::cellOf(const RowNode* row, int column) {
    // A cell the row lacks (a column index from a stale map) reads as missing
    // rather than past the row's end.
    if (column < 0 || column >= row->cellCount)
        return nullptr;
    return row->cells[column];
}

int RowList::setCell(int column, const char* text, int lengthMode, int length) {
    RowNode* row = cursor.load(kWhole);
    if (row == nullptr || column < 0 || column >= row->cellCount)
        return 0;
    char*& cell = row->cells[column];
    if (lengthMode) {
        // A negative length is treated as 0, which stores an empty string.
        if (length < 0)
            length = 0;
        char* copy = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
        if (copy == nullptr)
            return 0;
        // The buffer holds length + 1 bytes, so with length 3 the text "hello" is stored as "hel".
        copyStringBounded(copy, static_cast<std::size_t>(length) + 1, text);
        // The old text is freed only after the copy succeeded, so a failed allocation leaves the
        // cell unchanged.
        std::free(cell);
        cell = copy;
        return 1;
    }
    if (text == nullptr)
        return 1;
    char* copy = copyBytes(text, std::strlen(text));
    if (copy == nullptr)
        return 0;
    std::free(cell);
    cell = copy;
    return 1;
}

void RowList::savePosition(int& savedRowNumber, RowNode*& savedCursor) const {
    savedRowNumber = rowNumber.load(kWhole);
    savedCursor = cursor.load(kWhole);
}

void RowList::restorePosition(int savedRowNumber, RowNode* savedCursor) {
    // The saved cursor is stored as given, so it must still point at a row of this list.
    rowNumber.store(savedRowNumber, kWhole);
    cursor.store(savedCursor, kWhole);
}

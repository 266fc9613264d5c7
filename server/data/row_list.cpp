/*
 * Implements a row cursor over rows of text cells. m_current is either a valid row index or -1,
 * and every read, write and move checks it first, so a missing row or an out-of-range column reads
 * as "" or changes nothing. Stepping past the last row clears the cursor instead of holding it on
 * the last row.
 */
#include "server/data/row_list.h"

#include <cstddef>

const char* RowList::getCell(int column) const {
  if (!hasCurrentRow()) return "";
  // A column index outside the row reads as an empty cell rather than past
  // the row's end.
  const std::vector<vxstring>& row = m_rows[static_cast<std::size_t>(m_current)];
  if (column < 0 || static_cast<std::size_t>(column) >= row.size()) return "";
  return row[static_cast<std::size_t>(column)];
}

bool RowList::hasCurrentRow() const {
  return m_current >= 0 && static_cast<std::size_t>(m_current) < m_rows.size();
}

bool RowList::moveFirst() {
  m_current = m_rows.empty() ? -1 : 0;
  return hasCurrentRow();
}

bool RowList::moveNext() {
  if (!hasCurrentRow()) return false;
  ++m_current;
  // Moving off the last row sets -1, so a later moveNext stops at the check above instead of
  // walking on.
  if (static_cast<std::size_t>(m_current) >= m_rows.size()) {
    m_current = -1;
    return false;
  }
  return true;
}

void RowList::savePosition(int& rowNumber, int& cursor) const {
  cursor = hasCurrentRow() ? m_current : -1;
  // The row number is the cursor plus one: cursor 2 gives row 3, and no current row (-1) gives 0.
  rowNumber = cursor + 1;
}

// The row number is not read; only the cursor is checked against the current row count.
void RowList::restorePosition(int, int cursor) {
  m_current = cursor >= 0 && static_cast<std::size_t>(cursor) < m_rows.size() ? cursor : -1;
}

int RowList::appendEmptyRow(int cellCount) {
  if (cellCount < 0) return 0;
  // The new row does not become current, so setCell reaches it only after a move.
  m_rows.emplace_back(static_cast<std::size_t>(cellCount));
  return 1;
}

void RowList::setCell(int column, const char* text) {
  if (!hasCurrentRow()) return;
  std::vector<vxstring>& row = m_rows[static_cast<std::size_t>(m_current)];
  if (column < 0 || static_cast<std::size_t>(column) >= row.size()) return;
  row[static_cast<std::size_t>(column)] = text ? text : "";
}

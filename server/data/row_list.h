// The rows of a query result and its column map, as far as the core reads
// them: the text of a named column in the current row.
#pragma once

#include <map>
#include <vector>

#include "common/vxstring.h"

// Key order of maps whose names are compared without regard to case
// (vxstring's operator>: descending case-insensitive).
struct CaseInsensitiveNameOrder {
  bool operator()(const vxstring& a, const vxstring& b) const { return a > b; }
};

// Column name -> column index.
using ColumnMap = std::map<vxstring, int, CaseInsensitiveNameOrder>;

class RowList {
 public:
  // The text of the current row's cell at the column index; "" when there is
  // no current row. Callers take the index from the result's column map.
  const char* getCell(int column) const;

  bool hasCurrentRow() const;
  // Moves to the first row; false when there is none.
  bool moveFirst();
  // Moves to the next row; false past the end.
  bool moveNext();
  // The cursor as a row number (1 for the first row, 0 without a current
  // row) and an opaque cursor value, and its return to that place; a
  // restored place beyond the rows leaves no current row.
  void savePosition(int& rowNumber, int& cursor) const;
  void restorePosition(int rowNumber, int cursor);
  int rowCount() const { return static_cast<int>(m_rows.size()); }
  // Appends a row of `cellCount` empty cells as the last row. 1 or 0.
  int appendEmptyRow(int cellCount);
  // Sets a cell of the current row (nothing without one or out of range).
  void setCell(int column, const char* text);

 private:
  std::vector<std::vector<vxstring>> m_rows;
  int m_current = -1;  // index into m_rows, -1 when there is no current row
};

// A query result: the column map and the rows.
struct QueryResult {
  ColumnMap columns;
  RowList rows;
};

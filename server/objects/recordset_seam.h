// The query object: a CZarvRecordset on the object base with the fields the
// query run reads and fills (datasource, SQL text, limits, column buffers,
// column map, rows) and the factory newRecordset.
#pragma once

#include "server/data/row_list.h"
#include "server/objects/zarv_object.h"

// The query run refuses more than kMaxResultColumns result columns; the
// per-column arrays have room for one more.
constexpr int kMaxResultColumns = 511;
constexpr int kColumnSlots = 512;

class CZarvRecordset : public CZarvObject {
 public:
  // kind: OBJ_QUERY, OBJ_POP3_LIST, OBJ_BUILT_RECORDSET or OBJ_IMAP_LIST.
  // A shared record set gets its own lock, which is held while its cursor
  // moves.
  CZarvRecordset(int kind, const char* name, int columnCount, bool shared);
  ~CZarvRecordset() override;

  // A query of kind 1: copies of the datasource name, the DSN password
  // (kept only when not empty) and the SQL text, the limits, and the
  // statement kind from the SQL text's first word. False on no memory.
  bool initQuery(const char* dataSource, const char* password, const char* sql, int maximumRows,
                 int firstRow, int timeoutValue);

  RowList& rows() { return *rowList; }
  ColumnMap& columns() { return columnTable; }
  int columnCount() const { return fieldCount; }
  void setColumnCount(int count) { fieldCount = static_cast<short>(count < 0 ? 0 : count); }

  // Whether the query of a kind-1 object has run; objects of the other kinds
  // hold their rows from the start.
  bool executed() const { return executedFlag != 0; }
  void setExecuted(bool executed) { executedFlag = executed ? 1 : 0; }

  // A record set becoming shared takes its own lock first.
  void makeShared() override;

  short fieldCount = 0;          // result columns
  int rowsFetched = -1;          // -1 until the first row is counted
  int maxRows = -1;              // -1: all rows
  int startRow = 1;              // 1: from the first row
  int executionTicks = 0;        // clock() ticks spent running the query
  int timeout = 0;
  char* dataSourceName = nullptr;  // owned
  char* dsnPassword = nullptr;     // owned, null when none was given
  char* sqlText = nullptr;         // owned
  unsigned char statementKind = 0;
  int columnSizes[kColumnSlots] = {};    // per column: the fetch buffer width
  short columnFixed[kColumnSlots] = {};  // per column: the fixed-buffer flag
  ColumnMap columnTable;                 // column name -> index, first name kept
  int executedFlag = 0;
  RowList* rowList = nullptr;            // owned
};

// The statement kind of an SQL text by its first word: select 0, insert 1,
// update, create and drop 2, delete 3, anything else 4.
int classifySql(const char* sql);

// 1 for the four record-set kinds.
bool isRecordsetKind(int kind);

// The record set behind an object, or null when the object is none.
CZarvRecordset* asRecordset(CZarvObject* object);

// A new record set of kind 4 with `columnCount` unnamed columns and no rows,
// shared when the owner scope is; null when it cannot be made. The caller's
// value or variable takes the first reference.
CZarvRecordset* newRecordset(CZarvObject* ownerScope, const char* name, int columnCount);

class CScriptContext;
struct ExprNode;

// What the query tags will offer, in the least form the directory listing
// needs until they land: a new empty record set (kind 4, `columnCount`
// unnamed columns) stored in the variable the name node designates, borrowed
// (the variable holds it), or null; and a row of empty cells appended to a
// record set and made its current row, so that RowList::setCell fills it.
CZarvRecordset* createRecordsetVariable(CScriptContext* context, ExprNode* nameNode,
                                        int columnCount);
int addRecordsetRow(CZarvRecordset* recordset);

// The query object as the built-ins read it, until the data layer's record
// set replaces this file: a CZarvRecordset on the object base with its kind,
// name, executed flag, column map and rows, and the factory newRecordset.
// Nothing here runs a query.
#pragma once

#include "server/data/row_list.h"
#include "server/objects/zarv_object.h"

class CZarvRecordset : public CZarvObject {
 public:
  // kind: OBJ_QUERY, OBJ_POP3_LIST, OBJ_BUILT_RECORDSET or OBJ_IMAP_LIST.
  // A shared record set gets its own lock, which is held while its cursor
  // moves.
  CZarvRecordset(int kind, const char* name, int columnCount, bool shared);

  // Columns and rows; the print loops point the run context at result().
  QueryResult& result() { return m_result; }
  ColumnMap& columns() { return m_result.columns; }
  RowList& rows() { return m_result.rows; }
  int columnCount() const { return m_columnCount; }
  void setColumnCount(int count) { m_columnCount = count; }

  // Whether the query of a kind-1 object has run; objects of the other kinds
  // hold their rows from the start.
  bool executed() const { return m_executed; }
  void setExecuted(bool executed) { m_executed = executed; }

  // A record set becoming shared takes its own lock first.
  void makeShared() override;

 private:
  QueryResult m_result;
  int m_columnCount;
  bool m_executed;
};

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

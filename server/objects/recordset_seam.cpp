/*
 * Builds and configures record sets. The constructor clamps the column count and marks every kind
 * but a query as executed. initQuery replaces a query's owned strings and resets its counters, and
 * makeShared adds a lock before sharing. classifySql classifies SQL by its first lexer token. The
 * free functions test, cast, create and fill record sets: createRecordsetVariable stores a new one
 * in a variable, and addRecordsetRow appends a row and makes it current.
 */
#include "server/objects/recordset_seam.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "server/compiler/script_lexer.h"
#include "server/runtime/struct_exec.h"

CZarvRecordset::CZarvRecordset(int kind, const char* name, int columnCount, bool shared)
    : CZarvObject(kind, name, shared),
      fieldCount(static_cast<short>(columnCount < 0 ? 0 : columnCount)),
      executedFlag(kind != OBJ_QUERY ? 1 : 0),
      rowList(new RowList) {
  // A record set created shared gets its lock here, as makeShared gives one to a record set that
  // becomes shared later.
  if (shared) createOwnLock();
}

CZarvRecordset::~CZarvRecordset() {
  // The strings came from strdup, so they are released with free.
  std::free(dataSourceName);
  std::free(dsnPassword);
  std::free(sqlText);
  columnTable.clear();
  delete rowList;
}

bool CZarvRecordset::initQuery(const char* dataSource, const char* password, const char* sql,
                               int maximumRows, int firstRow, int timeoutValue) {
  // Earlier strings are freed first, so initQuery can be called again on the same object.
  std::free(dataSourceName);
  std::free(dsnPassword);
  std::free(sqlText);
  dataSourceName = strdup(dataSource != nullptr ? dataSource : "");
  // An empty password is stored as null rather than as an empty copy.
  dsnPassword = password != nullptr && *password != '\0' ? strdup(password) : nullptr;
  sqlText = strdup(sql != nullptr ? sql : "");
  maxRows = maximumRows;
  startRow = firstRow;
  timeout = timeoutValue;
  // The fetch count, column count and run flag are reset, so a reinitialised query counts as not
  // yet run.
  rowsFetched = -1;
  fieldCount = 0;
  executedFlag = 0;
  statementKind = static_cast<unsigned char>(classifySql(sqlText));
  // Each strdup is checked; a null password counts as a failure only when a non-empty one was
  // given.
  return dataSourceName != nullptr && sqlText != nullptr &&
         (password == nullptr || *password == '\0' || dsnPassword != nullptr);
}

void CZarvRecordset::makeShared() {
  // Called while the object is still reachable from one request only (it is
  // on its way into the shared scope), so the lock can be made without one.
  try {
    createOwnLock();
  } catch (const std::bad_alloc&) {
    // Without its lock the object is shared unlocked, as objects of other
    // kinds are.
  }
  CZarvObject::makeShared();
}

int classifySql(const char* sql) {
  if (sql == nullptr) return 4;
  ScriptLexer lexer;
  lexer.hashMode = -1;
  vxstring token;
  nextToken(lexer, sql, token);
  // When the first token is a lone double quote, the token after it is classified instead.
  if (std::strcmp(token, "\"") == 0) nextToken(lexer, sql, token);
  const char* word = token;
  // Matching ignores case: "SELECT * FROM t" gives 0, and "WITH x AS ..." gives 4.
  if (strcasecmp(word, "select") == 0) return 0;
  if (strcasecmp(word, "insert") == 0) return 1;
  if (strcasecmp(word, "update") == 0 || strcasecmp(word, "create") == 0 ||
      strcasecmp(word, "drop") == 0)
    return 2;
  if (strcasecmp(word, "delete") == 0) return 3;
  return 4;
}

bool isRecordsetKind(int kind) {
  return kind == OBJ_QUERY || kind == OBJ_POP3_LIST || kind == OBJ_BUILT_RECORDSET ||
         kind == OBJ_IMAP_LIST;
}

CZarvRecordset* asRecordset(CZarvObject* object) {
  if (!object || !isRecordsetKind(object->kind())) return nullptr;
  // The kind is tested first, so dynamic_cast runs only for the four record-set kinds.
  return dynamic_cast<CZarvRecordset*>(object);
}

CZarvRecordset* newRecordset(CZarvObject* ownerScope, const char* name, int columnCount) {
  try {
    return new CZarvRecordset(OBJ_BUILT_RECORDSET, name, columnCount,
                              ownerScope && ownerScope->isShared());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

CZarvRecordset* createRecordsetVariable(CScriptContext* context, ExprNode* nameNode,
                                        int columnCount) {
  // createObjectVariable calls the lambda with the owner scope and the variable name; the column
  // count is captured.
  CZarvObject* made = createObjectVariable(
      context, nameNode, [columnCount](CZarvObject* owner, const char* name) -> CZarvObject* {
        return newRecordset(owner, name, columnCount);
      });
  return static_cast<CZarvRecordset*>(made);
}

int addRecordsetRow(CZarvRecordset* recordset) {
  if (recordset == nullptr) return 0;
  RowList& rows = recordset->rows();
  // The new row is as wide as the record set's column count; 0 means no memory.
  if (!rows.appendEmptyRow(recordset->columnCount())) return 0;
  // The new row becomes the current one, so the caller fills its cells.
  return rows.moveLast();
}

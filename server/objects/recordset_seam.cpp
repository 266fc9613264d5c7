#include "server/objects/recordset_seam.h"

#include <new>

#include "server/runtime/struct_exec.h"

CZarvRecordset::CZarvRecordset(int kind, const char* name, int columnCount, bool shared)
    : CZarvObject(kind, name, shared),
      m_columnCount(columnCount < 0 ? 0 : columnCount),
      m_executed(kind != OBJ_QUERY) {
  if (shared) createOwnLock();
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

bool isRecordsetKind(int kind) {
  return kind == OBJ_QUERY || kind == OBJ_POP3_LIST || kind == OBJ_BUILT_RECORDSET ||
         kind == OBJ_IMAP_LIST;
}

CZarvRecordset* asRecordset(CZarvObject* object) {
  if (!object || !isRecordsetKind(object->kind())) return nullptr;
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
  CZarvObject* made = createObjectVariable(
      context, nameNode, [columnCount](CZarvObject* owner, const char* name) -> CZarvObject* {
        return newRecordset(owner, name, columnCount);
      });
  return static_cast<CZarvRecordset*>(made);
}

int addRecordsetRow(CZarvRecordset* recordset) {
  if (recordset == nullptr) return 0;
  RowList& rows = recordset->rows();
  if (!rows.appendEmptyRow(recordset->columnCount())) return 0;
  int last = rows.rowCount() - 1;
  rows.restorePosition(last + 1, last);
  return 1;
}

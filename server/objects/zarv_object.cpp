#include "server/objects/zarv_object.h"

#include <mutex>

#include "server/core/locks.h"
#include "server/core/script_value.h"

CZarvObject::CZarvObject(int kind, const char* name, bool shared)
    : m_kind(kind), m_refCount(0), m_shared(shared), m_name(name) {}

CZarvObject::~CZarvObject() = default;

void CZarvObject::addRef() {
  if (!m_shared) {
    ++m_refCount;
    return;
  }
  std::lock_guard<CRecursiveLock> hold(sharedObjectRefLock());
  ++m_refCount;
}

void CZarvObject::release() {
  if (!m_shared) {
    if (--m_refCount == 0) delete this;
    return;
  }
  // The destruction happens under the lock too; a destructor that releases
  // further shared objects takes it again in this same thread.
  std::lock_guard<CRecursiveLock> hold(sharedObjectRefLock());
  if (--m_refCount == 0) delete this;
}

CZarvObject* CZarvObject::clone(int) { return nullptr; }

int CZarvObject::serialize(vxstring& out) {
  serializeIntField(out, m_kind);
  serializeTextField(out, m_name);
  return serializeBody(out);
}

int CZarvObject::serializeBody(vxstring&) { return 0; }

int CZarvObject::deserializeBody(char*&, int) { return 0; }

CZarvObject* lockedClone(CZarvObject* object, int flag) {
  if (!object) return nullptr;
  CRWLockGuard guard(object->isShared() ? &sharedObjectLock() : nullptr);
  guard.lockRead();
  return object->clone(flag);
}

int lockedSerialize(CZarvObject* object, vxstring& out) {
  if (!object) return 0;
  CRWLockGuard guard(object->isShared() ? &sharedObjectLock() : nullptr);
  guard.lockRead();
  return object->serialize(out);
}

// Until the structure and XML node classes exist, no object can be read back:
// every object form is refused. The cursor stays where it was.
CZarvObject* deserializeObjectValue(char*&, int) { return nullptr; }

// Until the XML document and the Java bridge exist, no object is an XML node
// or a Java wrapper.
int isXmlAttributeObject(CZarvObject*) { return 0; }

int xmlObjectText(CZarvObject*, vxstring& out) {
  out = "";
  return 1;
}

int xmlObjectNumber(CZarvObject*, double& out) {
  out = 0.0;
  return 1;
}

int isJavaWrapper(CZarvObject*) { return 0; }

int javaToString(CZarvObject*, vxstring&) { return 0; }

int javaToDouble(CZarvObject*, double&) { return 0; }

int javaToInt(CZarvObject*, int&) { return 0; }

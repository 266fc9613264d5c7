// The base of every object a script can hold, as far as the value type, the
// object references and the shared variables need it, and the few object
// services those call.
//
// Objects count their references and destroy themselves when the last one is
// given back. Objects that several requests can reach (the shared flag) change
// their count only under the process-wide recursive lock, so a destructor that
// releases other shared objects re-enters that lock in the same thread.
#pragma once

#include "common/vxstring.h"

// Kinds of object the core looks at.
enum ZarvObjectKind {
  OBJ_STRUCTURE = 10,
  OBJ_XML_NODE = 14,
  OBJ_JAVA_WRAPPER = 17,
};

class CZarvObject {
 public:
  // A new object holds no reference: the first CObjectRef (or setObject)
  // that takes it makes the count 1.
  explicit CZarvObject(int kind, const char* name = nullptr, bool shared = false);
  virtual ~CZarvObject();
  CZarvObject(const CZarvObject&) = delete;
  CZarvObject& operator=(const CZarvObject&) = delete;

  int kind() const { return m_kind; }
  int refCount() const { return m_refCount; }
  bool isShared() const { return m_shared; }
  void setShared(bool shared) { m_shared = shared; }
  const vxstring& name() const { return m_name; }
  void setName(const char* name) { m_name = name; }

  // Count + 1.
  void addRef();
  // Count - 1; at 0 the object deletes itself.
  void release();

  // A new object with the same content (count 0), or null when this kind of
  // object cannot be duplicated. `flag` is handed through from cloneTo.
  virtual CZarvObject* clone(int flag);
  // Appends the object's text form: kind (int field), name (text field), then
  // the body. 1, or 0 when the body cannot be written.
  virtual int serialize(vxstring& out);
  // The kind-specific part of the text form; objects that cannot be written
  // answer 0.
  virtual int serializeBody(vxstring& out);
  // Reads the body written by serializeBody. `depth` is the number of arrays
  // and objects that enclose this object's members (see kMaxValueNesting in
  // script_value.h); bodies pass it on to deserializeValue. 1 or 0.
  virtual int deserializeBody(char*& cursor, int depth);

 private:
  int m_kind;
  int m_refCount;
  bool m_shared;
  vxstring m_name;
};

// A duplicate of the object (null for null or when it cannot be cloned), made
// under the shared-object lock taken as a reader when the object is shared.
CZarvObject* lockedClone(CZarvObject* object, int flag);

// Appends the object's text form to out, under the shared-object lock taken as
// a reader when the object is shared. 0 for null or a failed write.
int lockedSerialize(CZarvObject* object, vxstring& out);

// Reads one object written by CZarvObject::serialize; null when a field is
// missing, the kind is unknown, the body cannot be read, or the object would
// lie deeper than kMaxValueNesting (`depth` = arrays and objects around it).
// The cursor is left after what was read. The new object holds no reference.
CZarvObject* deserializeObjectValue(char*& cursor, int depth = 0);

// 1 when the object is an XML attribute node.
int isXmlAttributeObject(CZarvObject* object);
// The text of an XML node object, "" for any other object. Always 1.
int xmlObjectText(CZarvObject* object, vxstring& out);
// The number of an XML node object's text, 0.0 otherwise. Always 1.
int xmlObjectNumber(CZarvObject* object, double& out);

// 1 for a Java wrapper object.
int isJavaWrapper(CZarvObject* object);
// The Java object's string, double and integer conversions; 0 when the wrapper
// holds no Java object or the conversion fails.
int javaToString(CZarvObject* object, vxstring& out);
int javaToDouble(CZarvObject* object, double& out);
int javaToInt(CZarvObject* object, int& out);

// The base of every object a script can hold in a variable: structures and
// scopes, query results, files, sockets, FTP sessions, XML nodes and Java
// objects. The runtime, the built-ins and the tag handlers reach every kind of
// object through the virtual operations below without knowing its class; an
// operation a class does not support answers with its base result (false, 0
// or null) and never throws.
//
// Objects count their references and delete themselves when the last one is
// given back. Objects that several requests can reach (the shared flag) change
// their count only under ObjectRefLock, which is re-entrant because the
// destruction of a shared structure releases its members' shared objects in
// the same thread.
//
// Lock order: SharedScopeLock before an object's own lock; ObjectRefLock
// innermost.
//
// The class sits with the value type that holds its objects, so a value can
// count, copy, write out and read (ObjectValueReading) any object while
// knowing only this base. The kinds of object, the base results of the
// virtual operations and the reader of an object's text form are in
// server/objects/.
#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "common/vxstring.h"
#include "server/core/base/locks.h"

class CScriptContext;
class CScriptValue;
class CObjectRef;
struct ExprNode;
struct VarPathPart;
struct ArrayCall;

// Same alias as in script_value.h, which cannot be included here (it needs
// this header for CObjectRef).
using ValueArray = std::deque<CScriptValue>;

// Kind codes; also the first field of an object's text form and saved form.
enum ZarvObjectKind {
    OBJ_NONE = 0,
    OBJ_QUERY = 1,            // record set over a datasource query
    OBJ_POP3_LIST = 3,        // record set of a POP3 mailbox listing
    OBJ_BUILT_RECORDSET = 4,  // record set whose rows the program builds
    OBJ_IMAP_LIST = 5,        // record set of an IMAP mailbox listing
    OBJ_STRUCTURE = 10,
    OBJ_SOCKET = 11,
    OBJ_FILE = 12,
    OBJ_XML_NODE = 14,
    OBJ_JAVA_WRAPPER = 17,
    OBJ_FTP = 18,
};

// Member names compared without regard to case (strcasecmp order).
// Transparent, so lookups by a C text build no key.
struct MemberNameLess {
    using is_transparent = void;
    bool operator()(const char* a, const char* b) const;
};
// A structure's members: name -> the member's elements (owned).
using MemberTable = std::map<vxstring, std::unique_ptr<ValueArray>, MemberNameLess>;

// The process-wide locks of the object model.
// Reference counts of shared objects and the destruction at their last release.
inline CRecursiveLock& ObjectRefLock() {
    return sharedObjectRefLock();
}
// The content of the shared scope and of every shared object reached through it.
inline CRWLock& SharedScopeLock() {
    return sharedObjectLock();
}

class CZarvObject;

// How an object that stands for one value reads as that value (an XML
// attribute node as its text, a Java object as its string form, doubleValue
// and booleanValue). The kinds that have one set it in their constructors, so
// the value type converts them knowing only this base.
struct ObjectValueReading {
    // The text; 0 when there is none (the value then reads as "").
    int (*text)(CZarvObject* object, vxstring& out);
    // The number; 0 when there is none.
    int (*number)(CZarvObject* object, double& out);
    // The truth (0 or 1), asked when there is no number; null when the kind
    // has none of its own.
    int (*truth)(CZarvObject* object, int& out);
    // Whether a value holding the object counts as a number (when `number`
    // reads) where a number is asked for; otherwise it never does.
    bool countsAsNumber;
};

class CZarvObject {
public:
    // Kind 0 (subclasses set theirs), count 0, no owner, no own lock.
    explicit CZarvObject(int kind = OBJ_NONE, const char* name = nullptr, bool shared = false);
    CZarvObject(const CZarvObject&) = delete;
    CZarvObject& operator=(const CZarvObject&) = delete;

    // --- The 32 virtual operations, in their fixed order. "ref" is a compiled
    // variable reference (member name in its text, whole-array flag, index of the
    // last name in its child, parent path); the context evaluates indexes and
    // records why an element lookup failed.

    // Destroys the own lock and the name.
    virtual ~CZarvObject();
    // A duplicate with count 0, or null when this kind cannot be duplicated.
    // `flag` is handed through unchanged from CScriptValue::cloneTo.
    virtual CZarvObject* clone(int flag);
    // Appends kind "&", URL-encoded name "&", then the body. False when any step
    // fails (also beyond the nesting limit of the text form).
    virtual bool serialize(vxstring& out);
    // Reads what serialize wrote and builds a new object (count 0); does not use
    // the object it is called on. Kind 10 is read; any other kind yields null.
    // `depth` = arrays and objects enclosing the object.
    virtual CZarvObject* deserialize(char*& cursor, int depth);
    virtual bool serializeBody(vxstring& out);
    // `depth` = arrays and objects enclosing this object's members.
    virtual bool deserializeBody(char*& cursor, int depth);
    virtual bool assignMember(CScriptContext* context, ExprNode* ref, CZarvObject* object);
    // Base: true, nothing done.
    virtual bool removeMember(CScriptContext* context, ExprNode* ref);
    virtual bool getMemberObject(CScriptContext* context, const char* name, int index,
                                 CObjectRef& out);
    // Base: an empty path yields the object itself; any other path fails.
    virtual bool resolveObject(CScriptContext* context, VarPathPart* path, CObjectRef& out);
    // Base: as resolveObject.
    virtual bool resolveObjectCreate(CScriptContext* context, VarPathPart* path, CObjectRef& out,
                                     bool create);
    virtual bool elementAt(CScriptContext* context, const char* name, int index,
                           CScriptValue*& out);
    virtual bool getMember(CScriptContext* context, const char* name, bool wholeArray, int index,
                           CScriptValue& out);
    // Base: getMember with the ref's member name and whole-array flag.
    virtual bool getMemberByRef(CScriptContext* context, ExprNode* ref, int index,
                                CScriptValue& out);
    virtual bool setMember(const char* name, bool wholeArray, const CScriptValue& value, int index);
    virtual bool setMemberByRef(ExprNode* ref, bool wholeArray, const CScriptValue& value,
                                int index);
    // Stores the object under the ref, creating the structures of its parent path.
    virtual bool assignPath(CScriptContext* context, ExprNode* ref, CZarvObject* object);
    // Base: true, nothing done.
    virtual bool deleteMember(const char* name);
    // Base: true, nothing done.
    virtual bool detachMember(const char* name, int index);
    virtual bool findMember(const char* name, ValueArray*& out);
    virtual bool memberMap(MemberTable*& out);
    // Element count; 0 when absent.
    virtual int arrayLength(const char* name);
    virtual bool arrayFunction(const char* name, ArrayCall& call, double& result);
    virtual bool getArray(const char* name, CScriptValue& out);
    // A method called by name with its argument expressions (Java wrapper).
    virtual bool callNamedMethod(CScriptContext* context, const char* method, ExprNode** args,
                                 int argCount, CScriptValue& out);
    // A method call node: method id, argument count and argument expressions.
    virtual bool callMethod(CScriptContext* context, ExprNode* call, CScriptValue& out);
    // Base: writes the kind as a 4-byte integer; whether it was written.
    virtual bool saveRefs(FILE* file, std::vector<CZarvObject*>& pending);
    // Base: true, writes nothing.
    virtual bool saveData(FILE* file);
    // Base: writes the kind as a 4-byte integer; whether it was written.
    virtual bool saveToFile(FILE* file);
    // Base: true, reads nothing. `identities` maps saved identities to the
    // structures loaded so far.
    virtual bool loadData(FILE* file, int format, std::map<int, CZarvObject*>& identities);
    // Base: true, reads nothing.
    virtual bool loadFromFile(FILE* file, int format);
    // Base: sets the shared flag.
    virtual void makeShared();

    // --- Non-virtual members.
    int kind() const { return m_kind; }
    int refCount() const { return m_refCount; }
    bool isShared() const { return m_shared; }
    void setShared(bool shared) { m_shared = shared; }
    const vxstring& getName() const { return m_name; }
    const vxstring& name() const { return m_name; }
    void setName(const char* name) { m_name = name; }
    // Takes the name from a table of names that one thread holds (the XML
    // parser's, one buffer for every node of a name): this object then shares
    // its buffer. An object that other threads reach keeps a private name.
    void shareName(vxstring& name) { m_name.advance_equal(name); }
    // The structure that last entered this object in its object table; not
    // counted and never dereferenced here.
    CZarvObject* getOwner() const { return m_owner; }
    void setOwner(CZarvObject* owner) { m_owner = owner; }
    // The object's own lock, or null.
    CRWLock* ownLock() const { return m_lock; }
    // How the object reads as the one value it stands for; null for every
    // object that stands for none.
    const ObjectValueReading* valueReading() const { return m_valueReading; }

    // Count + 1 (under ObjectRefLock when shared).
    void addRef();
    // Count - 1; at 0 the object deletes itself (both under ObjectRefLock when
    // shared). Past a modest depth of destructions nested on this thread,
    // objects whose last reference goes are deleted later by the outermost
    // release, so chains of any length are destroyed without deep recursion: a
    // destructor must not use an object after releasing it.
    void release();

    // Writer, reader and release of the own lock; nothing without one.
    void writeLock();
    void readLock();
    void unlock();

protected:
    void setKind(int kind) { m_kind = kind; }
    void setValueReading(const ObjectValueReading* reading) { m_valueReading = reading; }
    // Gives the object its own lock (record sets, XML documents); the base
    // destructor destroys it.
    void createOwnLock();

private:
    int m_kind;
    int m_refCount;
    bool m_shared;
    CZarvObject* m_owner;
    vxstring m_name;
    CRWLock* m_lock;
    const ObjectValueReading* m_valueReading = nullptr;
};

// Holds one object's own lock for a scope: the writer side when `exclusive`,
// else the reader side. A null object, or one without its own lock, takes
// nothing and releases nothing.
class ObjectLockGuard {
public:
    ObjectLockGuard(CZarvObject* object, bool exclusive);
    ~ObjectLockGuard();
    ObjectLockGuard(const ObjectLockGuard&) = delete;
    ObjectLockGuard& operator=(const ObjectLockGuard&) = delete;

private:
    CZarvObject* m_object;
};

// A duplicate of the object (null for null or when it cannot be cloned); a
// shared object is cloned under SharedScopeLock held for reading.
CZarvObject* lockedClone(CZarvObject* object, int flag);

// Appends the object's text form to out; a shared object is written under
// SharedScopeLock held for reading. 0 for null or a failed write.
int lockedSerialize(CZarvObject* object, vxstring& out);

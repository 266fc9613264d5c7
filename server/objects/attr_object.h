// The script's structure: named members, each an array of values (a plain
// variable is an array of one element). It is also every variable scope of a
// run context and the shared scope GlobalScope.
//
// Members are found without regard to case. A structure built with the list
// flag also keeps the names in the order their members were first created;
// clone, copy, the text form and sharing walk only that list, so a structure
// without it (a run context's scopes) copies, writes and shares as empty.
//
// The object table indexes the elements that hold objects stored through the
// object operations (member name exactly as written, element index). Deleting,
// detaching or overwriting such an element erases its entry too, so a dropped
// object is not kept alive by the table.
//
// A structure takes no lock of its own: the shared scope is reached only
// through the wrappers of shared_scope.h.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/vxstring.h"
#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/core/base/zarv_object.h"

class CZarvAttrObject : public CZarvObject {
public:
    // Object table: member name (exact) -> element index -> the object there.
    using ObjectTable = std::map<vxstring, std::map<int, CObjectRef>>;

    // Not shared, no name, no member-name list.
    CZarvAttrObject();
    CZarvAttrObject(bool shared, const char* name, bool withList);
    ~CZarvAttrObject() override;

    // Drops every member, the object table (releasing its references) and the
    // member-name list.
    void clear();

    // --- Virtual operations (see zarv_object.h).
    // A deep copy: a new structure with this one's shared flag and name and a
    // member-name list, filled like copyFrom. Null when the nesting limit is
    // passed (a structure that holds itself).
    CZarvObject* clone(int flag) override;
    bool serializeBody(vxstring& out) override;
    bool deserializeBody(char*& cursor, int depth) override;
    bool assignMember(CScriptContext* context, ExprNode* ref, CZarvObject* object) override;
    bool removeMember(CScriptContext* context, ExprNode* ref) override;
    bool getMemberObject(CScriptContext* context, const char* name, int index,
                         CObjectRef& out) override;
    bool resolveObject(CScriptContext* context, VarPathPart* path, CObjectRef& out) override;
    bool resolveObjectCreate(CScriptContext* context, VarPathPart* path, CObjectRef& out,
                             bool create) override;
    bool elementAt(CScriptContext* context, const char* name, int index,
                   CScriptValue*& out) override;
    // A shared structure hands out copies whose texts share no buffer.
    bool getMember(CScriptContext* context, const char* name, bool wholeArray, int index,
                   CScriptValue& out) override;
    bool setMember(const char* name, bool wholeArray, const CScriptValue& value,
                   int index) override;
    bool setMemberByRef(ExprNode* ref, bool wholeArray, const CScriptValue& value,
                        int index) override;
    bool assignPath(CScriptContext* context, ExprNode* ref, CZarvObject* object) override;
    bool deleteMember(const char* name) override;
    bool detachMember(const char* name, int index) override;
    bool findMember(const char* name, ValueArray*& out) override;
    bool memberMap(MemberTable*& out) override;
    int arrayLength(const char* name) override;
    // The array engine on the member's stored elements (array_engine.h); a
    // sort is written back in the same call. False when the member is absent
    // or the engine fails.
    bool arrayFunction(const char* name, ArrayCall& call, double& result) override;
    bool getArray(const char* name, CScriptValue& out) override;
    // Marks this structure and, through the member-name list, every object its
    // members hold; stops at the nesting limit.
    void makeShared() override;
    // The saved form of structures (struct_file.cpp): object tables, value
    // sections and data sections of the shared-variable file.
    bool saveRefs(FILE* file, std::vector<CZarvObject*>& pending) override;
    bool saveData(FILE* file) override;
    bool saveToFile(FILE* file) override;
    bool loadData(FILE* file, int format, std::map<int, CZarvObject*>& identities) override;
    bool loadFromFile(FILE* file, int format) override;

    // --- Path operations: the ref's parent path is resolved from this
    // structure, then the member operation runs on the structure found.
    bool getVariable(CScriptContext* context, ExprNode* ref, int index, CScriptValue& out);
    // The parent path is resolved with resolveAssignmentParent (below).
    bool setVariable(CScriptContext* context, ExprNode* ref, const CScriptValue& value, int index);
    // An unresolvable path counts as success.
    bool deleteVariable(CScriptContext* context, ExprNode* ref);
    bool findVariable(CScriptContext* context, ExprNode* ref, ValueArray*& out);
    int arrayLengthOf(CScriptContext* context, ExprNode* ref);
    bool arrayFunctionOf(CScriptContext* context, ExprNode* ref, ArrayCall& call, double& result);
    bool elementAtPath(CScriptContext* context, ExprNode* ref, int index, CScriptValue*& out);
    // = assignPath.
    bool storeObjectVariable(CScriptContext* context, ExprNode* ref, CZarvObject* object);
    bool removeObjectVariable(CScriptContext* context, ExprNode* ref);

    // --- Further operations.
    // A new structure M (this one's shared flag, with a list) stored at element
    // `index` of member M and entered in the object table; null when it cannot
    // be made.
    CZarvAttrObject* setNestedField(const char* name, int index);
    // setMember(field, ...) on the structure at element `index` of member
    // `name`, which is created first when that element holds no object.
    bool setNestedFieldByRef(CScriptContext* context, const char* name, int index,
                             const char* field, bool wholeArray, const CScriptValue& value,
                             int fieldIndex);
    // Appends an object value holding the object to the member and enters it
    // in the object table at the next free key.
    bool storeObjectMember(const char* name, CZarvObject* object);
    // Stores the object at element `index` of member `name` and enters it in
    // the object table, as the object operations do.
    bool storeObjectElement(const char* name, int index, CZarvObject* object) {
        return storeObjectAt(name, index, object);
    }
    // Deep-copies the source's members (through its member-name list) into this
    // structure; members the source lacks stay. False beyond the nesting limit.
    bool copyFrom(const CZarvAttrObject& source);

    // --- The run-time's fast paths for plain variables.
    // The member's elements, or null when absent (no lookup error recorded).
    // The pointer stays valid while removedMembers() is unchanged: only
    // removing a member (or replacing all of them) frees an element array.
    ValueArray* memberArray(const char* name) const { return findArray(name); }
    uint64_t removedMembers() const { return m_removedMembers; }
    // setMember of one element (not the whole array) taking the value over:
    // it is moved in, not copied, and the element's old value is not copied
    // aside unless it holds an object the object table knows. `array` is the
    // member's elements when the caller has them (memberArray), else null.
    bool moveIntoElement(const char* name, ValueArray* array, CScriptValue&& value, int index);

    // The member-name list, or null.
    const std::vector<vxstring>* memberNames() const { return m_names.get(); }
    const ObjectTable& objectTable() const { return m_objects; }

private:
    ValueArray* findArray(const char* name) const;
    // Creates an absent member (entered in the table and the list); null when
    // the array cannot be allocated.
    ValueArray* createMember(const char* name);
    void forgetName(const char* name);
    // Stores a value at an index (-1 appends), growing the member with empty
    // texts; null stores nothing but still grows. `at` receives the index used.
    bool storeElement(const char* name, const CScriptValue* value, int index, int* at);
    // storeElement of the value, or of an array value's first element.
    bool setElement(const char* name, const CScriptValue& value, int index, int* at = nullptr);
    bool setWholeArray(const char* name, const CScriptValue& value);
    // Stores an object value at (name, index) and enters it in the object table
    // with this structure as owner.
    bool storeObjectAt(const char* name, int index, CZarvObject* object);
    // Erases object-table entries of a member, without regard to case: one
    // element, elements from `from` on, or all of them.
    void eraseObjectEntry(const char* name, int index);
    void eraseObjectEntriesFrom(const char* name, int from);
    // After elements of a member moved (inserted, removed, sorted): the
    // table's entries of that member are keyed again by the positions where
    // their objects now are; objects no longer in the member leave the table.
    void reindexObjectEntries(const char* name, const ValueArray& array);
    // Deep copies of the source's listed members into this structure.
    bool copyMembersFrom(const CZarvAttrObject& source, int flag);
    // A new structure for path creation: named `name`, this one's shared flag,
    // with a list.
    CZarvAttrObject* newChild(const char* name);
    // `creating`: the walk of resolveObjectCreate (no part skipped, creation
    // continues below the first part); `create`: this part may be created.
    bool walkPath(CScriptContext* context, VarPathPart* path, CObjectRef& out, bool create,
                  bool creating);
    // One part of resolveAssignmentParent on this structure.
    bool stepForAssignment(CScriptContext* context, VarPathPart* part, CObjectRef& next);
    friend bool resolveAssignmentParent(CScriptContext* context, CZarvObject* start,
                                        VarPathPart* path, CObjectRef& out);

    std::unique_ptr<std::vector<vxstring>> m_names;
    MemberTable m_members;
    // Bumped whenever an element array is freed (see memberArray).
    uint64_t m_removedMembers = 0;
    ObjectTable m_objects;
};

// Where a value assigned through a member path goes: the object that the
// path names from `start`. A member, or an element of it, that is absent is
// created as a structure (with the shared flag of the structure that holds
// it); an element that holds a value that is no object (a number, a text, an
// array) fails the walk instead of being replaced, and so does a method call
// inside the path. An object that is no structure resolves the rest of the
// path by its own resolveObjectCreate with creation.
bool resolveAssignmentParent(CScriptContext* context, CZarvObject* start, VarPathPart* path,
                             CObjectRef& out);

// The element index a ref names: its index expression as an integer, 0 without
// one. False when the evaluation fails.
bool refIndex(CScriptContext* context, ExprNode* ref, int& index);
// The member name, whole-array flag and parent path of a ref.
const char* refName(const ExprNode* ref);
bool refWholeArray(const ExprNode* ref);

// Appends the debug listing of the structure's members (descending name order)
// to out: "name=" or "name[0]=", each plain element's text and "<BR>\n", and
// "name[k]=" before each following element.
void printStructMembersHtml(CZarvAttrObject& structure, vxstring& out);

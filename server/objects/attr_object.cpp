/*
 * Implements a structure object whose members are named ValueArrays in m_members. An element
 * holding an object also has an entry in m_objects under its member name and index; the entry
 * holds a reference and marks this structure as the object's owner, so any change that moves or
 * drops such an element must update that table. An optional name list, made only on request, gives
 * the order used for serialization, copying and makeShared. Path methods walk VarPathPart chains
 * to the structure holding a member, creating child structures when asked, and then call that
 * structure's member operations.
 */
#include "server/objects/attr_object.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "server/compiler/expr_codes.h"
#include "server/compiler/expr_node.h"
#include "server/core/eval_helpers.h"
#include "server/objects/value_text_reader.h"
#include "server/core/base/string_helpers.h"
#include "server/objects/array_engine.h"
#include "server/objects/object_factories.h"
#include "server/objects/object_nesting.h"

// ---------------------------------------------------------------------------
// Reference helpers

const char* refName(const ExprNode* ref) {
    // A null reference yields the empty string, so callers always get a text to look up rather
    // than a null pointer.
    return ref ? static_cast<const char*>(ref->text) : "";
}

bool refWholeArray(const ExprNode* ref) {
    return ref && ref->valueType == VT_EMPTY_SUBSCRIPT;
}

bool refIndex(CScriptContext* context, ExprNode* ref, int& index) {
    // Without a reference the index is 0 and the call succeeds. Otherwise the subscript expression
    // in the node's child decides, and a failed evaluation fails the call.
    index = 0;
    if (!ref)
        return true;
    return evaluateToInt(context, ref->child, index) != 0;
}

namespace {

// Whether an index lies inside an array of `size` elements; a negative index
// never does (the index is compared as unsigned).
bool inside(int index, size_t size) {
    // For example, -1 becomes the largest unsigned value, which is never below a size, so one
    // comparison rejects both negative and too-large indices.
    return static_cast<unsigned>(index) < size;
}

// Assigning a value keeps the target's former object reference (the value
// type lets a number keep its object alive); an element that is replaced must
// let its object go.
void replaceElement(CScriptValue& element, const CScriptValue& value) {
    element.setObject(nullptr);
    element = value;
}

CZarvObject* heldObject(const CScriptValue& value) {
    return value.type() == VT_OBJECT ? value.objectRef().get() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

CZarvAttrObject::CZarvAttrObject() : CZarvObject(OBJ_STRUCTURE) {}

CZarvAttrObject::CZarvAttrObject(bool shared, const char* name, bool withList)
    : CZarvObject(OBJ_STRUCTURE, name, shared) {
    // Without the list, members are still stored, but serializeBody writes none of them, and
    // copyMembersFrom and makeShared pass over them.
    if (withList)
        m_names.reset(new std::vector<vxstring>);
}

CZarvAttrObject::~CZarvAttrObject() {
    clear();
}

void CZarvAttrObject::clear() {
    // Move everything out first: destroying the values may release the last
    // reference of objects that hold this structure in turn, and nothing of
    // this structure may be touched while that happens.
    MemberTable members;
    ObjectTable objects;
    // m_removedMembers is bumped here and wherever else members are taken away: detachMember,
    // deleteMember and a replaced member in deserializeBody.
    ++m_removedMembers;
    members.swap(m_members);
    objects.swap(m_objects);
    // The swapped-out tables are destroyed only when clear returns, by which time this structure's
    // own tables and name list are already empty.
    m_names.reset();
}

// ---------------------------------------------------------------------------
// Member storage

ValueArray* CZarvAttrObject::findArray(const char* name) const {
    // Returns null for an unknown name; the array stays owned by m_members.
    auto it = m_members.find(name);
    return it == m_members.end() ? nullptr : it->second.get();
}

ValueArray* CZarvAttrObject::createMember(const char* name) {
    try {
        // Callers look the name up first, because emplace does not replace an entry that is
        // already there.
        std::unique_ptr<ValueArray> array(new ValueArray);
        ValueArray* raw = array.get();
        // The name list records the order of first creation; a name is added here once and removed
        // only by forgetName.
        if (m_names)
            m_names->push_back(vxstring(name));
        m_members.emplace(vxstring(name), std::move(array));
        return raw;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CZarvAttrObject::forgetName(const char* name) {
    if (!m_names)
        return;
    for (auto it = m_names->begin(); it != m_names->end(); ++it) {
        // Names are compared ignoring case, and only the first match is removed.
        if (str_icmp(*it, name) == 0) {
            m_names->erase(it);
            return;
        }
    }
}

void CZarvAttrObject::eraseObjectEntry(const char* name, int index) {
    // An entry left empty is dropped whatever its name, so this call also removes empty entries
    // belonging to other members.
    for (auto it = m_objects.begin(); it != m_objects.end();) {
        if (str_icmp(it->first, name) == 0)
            it->second.erase(index);
        it = it->second.empty() ? m_objects.erase(it) : std::next(it);
    }
}

void CZarvAttrObject::eraseObjectEntriesFrom(const char* name, int from) {
    for (auto it = m_objects.begin(); it != m_objects.end();) {
        if (str_icmp(it->first, name) == 0)
            it->second.erase(it->second.lower_bound(from), it->second.end());
        it = it->second.empty() ? m_objects.erase(it) : std::next(it);
    }
}

bool CZarvAttrObject::storeElement(const char* name, const CScriptValue* value, int index,
                                   int* at) {
    try {
        ValueArray* array = findArray(name);
        if (!array) {
            array = createMember(name);
            if (!array)
                return false;
        }
        size_t count = array->size();
        // A negative index appends: for a member of three elements it becomes 3, and `at` tells
        // storeObjectAt where the value went.
        if (index < 0)
            index = static_cast<int>(count);
        size_t position = static_cast<size_t>(index);
        if (at)
            *at = index;
        if (position < count) {
            // A null value leaves an existing element as it is, so only the member's creation and
            // padding take effect.
            if (value) {
                // The old element stays alive until the table entry is gone, and the
                // value is copied first: either may hold what the other needs.
                CScriptValue copy(*value);
                // replaceElement gets the copy rather than *value, and `old` holds the replaced
                // element, so that element's object survives until its table entry has been
                // erased.
                CScriptValue old = (*array)[position];
                replaceElement((*array)[position], copy);
                if (old.type() == VT_OBJECT)
                    eraseObjectEntry(name, index);
            }
            return true;
        }
        // Copy first: the value may be an element of this very array.
        CScriptValue copy;
        if (value)
            copy = *value;
        // Past the end, the gap is filled with default values: for a member of two and index 5,
        // resize makes indices 2 to 4 and push_back puts the value at 5. A null value stops after
        // the resize, so the member ends with five elements and nothing at index 5.
        array->resize(position);
        if (value)
            array->push_back(copy);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CZarvAttrObject::moveIntoElement(const char* name, ValueArray* array, CScriptValue&& value,
                                      int index) {
    // An array value stands for its first element, and an element holding an
    // object leaves the object table: both take the general road.
    if (value.type() == VT_ARRAY)
        return setElement(name, value, index);
    try {
        // A caller that has already found the member passes it in to skip the lookup; otherwise
        // the member is found or created here, as in storeElement.
        if (!array)
            array = findArray(name);
        if (!array) {
            array = createMember(name);
            if (!array)
                return false;
        }
        if (index < 0)
            index = static_cast<int>(array->size());
        const size_t position = static_cast<size_t>(index);
        if (position < array->size()) {
            CScriptValue& element = (*array)[position];
            // An element holding an object needs its table entry erased, and the general road does
            // that.
            if (element.type() == VT_OBJECT)
                return setElement(name, value, index);
            // The value is moved, not copied, so the caller's value is left in its moved-from
            // state.
            element.setObject(nullptr);
            element = std::move(value);
            return true;
        }
        array->resize(position);
        array->push_back(std::move(value));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CZarvAttrObject::setElement(const char* name, const CScriptValue& value, int index, int* at) {
    if (value.type() != VT_ARRAY)
        return storeElement(name, &value, index, at);
    // An array stands for its first element; an empty one stores nothing but
    // still creates the member and its leading empty elements.
    const ValueArray* elements = value.array();
    // A null or empty array value is passed on as a null value. With index 0 on a new name, the
    // member is created with no elements; with index 3, it gets three default elements.
    if (!elements || elements->empty())
        return storeElement(name, nullptr, index, at);
    CScriptValue first = (*elements)[0];
    return storeElement(name, &first, index, at);
}

bool CZarvAttrObject::setWholeArray(const char* name, const CScriptValue& value) {
    if (value.type() == VT_ARRAY) {
        try {
            ValueArray empty;
            // A missing array counts as an empty one, so the member is emptied rather than the
            // call failing.
            const ValueArray* source = value.array() ? value.array() : &empty;
            ValueArray* array = findArray(name);
            if (!array) {
                array = createMember(name);
                if (!array)
                    return false;
            }
            ValueArray copy;
            // The elements are copied before the old ones leave. The stored array is replaced by
            // swapping, so the old elements are destroyed only at the end of the block.
            copyValueArray(*source, copy);
            // The old elements go only after their table entries: see storeElement.
            ValueArray old;
            old.swap(*array);
            array->swap(copy);
            // The new elements' positions bear no relation to the old table entries, so all of the
            // member's entries go.
            eraseObjectEntriesFrom(name, 0);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    vxstring text = value.asString();
    // An empty text sets element 0 to an empty value and leaves the rest of the member alone.
    if (text.empty()) {
        CScriptValue empty;
        return setElement(name, empty, 0);
    }
    // The first character delimits; each piece between two delimiters (or the
    // last delimiter and the end) is the next element.
    const char delimiter = text.charAt(0);
    const int length = text.length();
    int start = 0;
    for (int element = 0; start < length; ++element) {
        int end = text.find(delimiter, start + 1);
        if (end < 0)
            end = length;
        CScriptValue piece;
        // Offset start + 1 skips the delimiter itself, and end - start - 1 is the piece's length
        // up to the next delimiter.
        piece.setBytes(text.GetBufferPtr(), start + 1, end - start - 1);
        if (!setElement(name, piece, element))
            return false;
        start = end;
    }
    return true;
}

bool CZarvAttrObject::storeObjectAt(const char* name, int index, CZarvObject* object) {
    CObjectRef hold(object);  // keeps the object alive should the store fail
    CScriptValue value;
    value.setObject(object);
    int at = 0;
    if (!storeElement(name, &value, index, &at))
        return false;
    if (object) {
        try {
            // The entry uses the index the value actually went to, so an append records the new
            // last position.
            m_objects[vxstring(name)][at] = object;
        } catch (const std::bad_alloc&) {
            return false;
        }
        // A null object is stored as an element with no table entry and no owner.
        object->setOwner(this);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Member operations

bool CZarvAttrObject::getMember(CScriptContext* context, const char* name, bool wholeArray,
                                int index, CScriptValue& out) {
    ValueArray* array = findArray(name);
    if (!array) {
        // Error code 0 marks a missing member and 1, with the index, a position outside the array;
        // elementAt and walkPath use the same pair.
        setLookupError(context, 0, 0);
        return false;
    }
    if (wholeArray) {
        if (isShared()) {
            // A shared structure hands its values out as unshared copies, so the caller can
            // convert or change them without touching what other readers see.
            out.setArrayUnshared(*array);
        } else {
            out.setArray(*array);
        }
        return true;
    }
    if (!inside(index, array->size())) {
        setLookupError(context, 1, index);
        return false;
    }
    const CScriptValue& element = (*array)[static_cast<size_t>(index)];
    if (isShared()) {
        element.copyUnsharedTo(out);
    } else {
        out = element;
    }
    return true;
}

bool CZarvAttrObject::elementAt(CScriptContext* context, const char* name, int index,
                                CScriptValue*& out) {
    ValueArray* array = findArray(name);
    if (!array) {
        setLookupError(context, 0, 0);
        return false;
    }
    if (!inside(index, array->size())) {
        setLookupError(context, 1, index);
        return false;
    }
    // The pointer refers to the stored element itself, with no copy even for a shared structure.
    out = &(*array)[static_cast<size_t>(index)];
    return true;
}

bool CZarvAttrObject::setMember(const char* name, bool wholeArray, const CScriptValue& value,
                                int index) {
    // A whole-array store replaces the member's elements, or splits a text into them; otherwise
    // only the element at `index` changes.
    return wholeArray ? setWholeArray(name, value) : setElement(name, value, index);
}

bool CZarvAttrObject::setMemberByRef(ExprNode* ref, bool wholeArray, const CScriptValue& value,
                                     int index) {
    return setMember(refName(ref), wholeArray, value, index);
}

bool CZarvAttrObject::getMemberObject(CScriptContext* context, const char* name, int index,
                                      CObjectRef& out) {
    CScriptValue element;
    if (!getMember(context, name, false, index, element))
        return false;
    // An element that exists but holds no object fails without setting a lookup error, unlike a
    // missing member or index.
    CZarvObject* object = heldObject(element);
    if (!object)
        return false;
    out = object;
    return true;
}

bool CZarvAttrObject::assignMember(CScriptContext* context, ExprNode* ref, CZarvObject* object) {
    int index = 0;
    if (!refIndex(context, ref, index))
        return false;
    // The object goes at the evaluated subscript, or at 0 when the reference has none.
    return storeObjectAt(refName(ref), index, object);
}

bool CZarvAttrObject::removeMember(CScriptContext* context, ExprNode* ref) {
    int index = 0;
    if (!refIndex(context, ref, index))
        return false;
    detachMember(refName(ref), index);
    eraseObjectEntry(refName(ref), index);
    return true;
}

bool CZarvAttrObject::detachMember(const char* name, int index) {
    auto it = m_members.find(name);
    if (it == m_members.end())
        return true;
    ValueArray& array = *it->second;
    // A member with a single element goes as a whole, whatever the index: removing element 5 of a
    // one-element member deletes the member.
    if (array.size() == 1) {
        // `gone` keeps the array alive until the table entry, the listed name and the object
        // entries are removed, and destroys it on return.
        std::unique_ptr<ValueArray> gone = std::move(it->second);
        m_members.erase(it);
        ++m_removedMembers;
        forgetName(name);
        eraseObjectEntriesFrom(name, 0);
        return true;
    }
    // Otherwise the element is emptied rather than erased, so later elements keep their positions
    // and their object entries stay correct.
    if (!inside(index, array.size()))
        return true;
    CScriptValue old = array[static_cast<size_t>(index)];
    replaceElement(array[static_cast<size_t>(index)], CScriptValue());
    if (old.type() == VT_OBJECT)
        eraseObjectEntry(name, index);
    return true;
}

bool CZarvAttrObject::deleteMember(const char* name) {
    auto it = m_members.find(name);
    // Deleting an unknown name succeeds, just as detaching one does.
    if (it == m_members.end())
        return true;
    std::unique_ptr<ValueArray> gone = std::move(it->second);
    m_members.erase(it);
    ++m_removedMembers;
    forgetName(name);
    eraseObjectEntriesFrom(name, 0);
    return true;
}

bool CZarvAttrObject::findMember(const char* name, ValueArray*& out) {
    out = findArray(name);
    return out != nullptr;
}

bool CZarvAttrObject::memberMap(MemberTable*& out) {
    // Hands out the live table itself, so the caller sees any later change to the members.
    out = &m_members;
    return true;
}

int CZarvAttrObject::arrayLength(const char* name) {
    ValueArray* array = findArray(name);
    // An unknown member reads as length 0, the same as a member with no elements.
    return array ? static_cast<int>(array->size()) : 0;
}

bool CZarvAttrObject::arrayFunction(const char* name, ArrayCall& call, double& result) {
    ValueArray* array = findArray(name);
    if (!array)
        return false;
    if (!applyArrayFunctionInPlace(*array, call, result))
        return false;
    // Changing calls move elements (a prepend shifts each one up by one, a delete-at shifts the
    // later ones down), so the object table is rebuilt from the new positions.
    if (!arrayFunctionOnlyReads(call.functionId))
        reindexObjectEntries(name, *array);
    return true;
}

void CZarvAttrObject::reindexObjectEntries(const char* name, const ValueArray& array) {
    // The references move into `held` first, so no object goes before it is
    // looked for in the member.
    std::vector<CObjectRef> held;
    vxstring key;
    for (auto it = m_objects.begin(); it != m_objects.end();) {
        if (str_icmp(it->first, name) != 0) {
            ++it;
            continue;
        }
        if (key.empty())
            key = static_cast<const char*>(it->first);
        // Entries may be spelled in several cases; all of them are collected, and the first
        // spelling found becomes the key for the rebuilt entries.
        for (auto& entry : it->second)
            held.push_back(entry.second);
        it = m_objects.erase(it);
    }
    if (held.empty())
        return;
    try {
        // Only objects that already had entries are entered again, at every index where the member
        // now holds them; an object added by the call itself gets no entry.
        for (size_t i = 0; i < array.size(); ++i) {
            CZarvObject* object = heldObject(array[i]);
            if (!object)
                continue;
            for (const CObjectRef& ref : held) {
                if (ref.get() == object) {
                    m_objects[key][static_cast<int>(i)] = object;
                    break;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        // The table only keeps objects alive that the member holds anyway.
    }
}

bool CZarvAttrObject::getArray(const char* name, CScriptValue& out) {
    ValueArray* array = findArray(name);
    if (!array)
        return false;
    if (isShared()) {
        out.setArrayUnshared(*array);
    } else {
        out.setArray(*array);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Paths

CZarvAttrObject* CZarvAttrObject::newChild(const char* name) {
    return newAttrObject(this, name);
}

bool CZarvAttrObject::walkPath(CScriptContext* context, VarPathPart* path, CObjectRef& out,
                               bool create, bool creating) {
    // Lookups skip leading steps that name the variables scope; a creating walk treats every step
    // as a member name.
    VarPathPart* part = path;
    if (!creating) {
        while (part && part->kind == SCOPE_VARIABLES)
            part = part->next;
    }
    if (!part) {
        out = this;
        return true;
    }
    // A step that calls a method names no member, so the walk fails there.
    if (part->args)
        return false;
    int index = 0;
    if (!evaluateToInt(context, part->index, index))
        return false;

    CZarvObject* next = nullptr;
    ValueArray* array = findArray(part->name);
    // A missing member, an out-of-range index and an element holding no object all leave next
    // null.
    if (array && inside(index, array->size()))
        next = heldObject((*array)[static_cast<size_t>(index)]);
    // `hold` keeps the found or created object alive while the rest of the path is walked.
    CObjectRef hold(next);
    if (!next) {
        // Without creation, a missing member or an out-of-range index sets a lookup error; an
        // element that is there but holds no object fails without one.
        if (!create) {
            if (!array) {
                setLookupError(context, 0, 0);
            } else if (!inside(index, array->size())) {
                setLookupError(context, 1, index);
            }
            return false;
        }
        // A creating walk puts a new child at the index even over an element holding plain data,
        // whereas stepForAssignment refuses to do that.
        CZarvAttrObject* child = newChild(part->name);
        if (!child)
            return false;
        hold = child;
        if (!storeObjectAt(part->name, index, child))
            return false;
        next = child;
    }
    if (!part->next) {
        out = next;
        return true;
    }
    // Each step hands the rest of the path to the object it reached, so non-structure objects
    // apply their own rules; once a walk is creating, every later step is told to create.
    if (creating)
        return next->resolveObjectCreate(context, part->next, out, true);
    return next->resolveObject(context, part->next, out);
}

bool CZarvAttrObject::resolveObject(CScriptContext* context, VarPathPart* path, CObjectRef& out) {
    // Lookup only: leading scope steps are skipped and nothing is created.
    return walkPath(context, path, out, false, false);
}

bool CZarvAttrObject::resolveObjectCreate(CScriptContext* context, VarPathPart* path,
                                          CObjectRef& out, bool create) {
    return walkPath(context, path, out, create, true);
}

bool CZarvAttrObject::getVariable(CScriptContext* context, ExprNode* ref, int index,
                                  CScriptValue& out) {
    CObjectRef holder;
    // The path ends at the structure holding the member, whose own getMemberByRef reads it; a path
    // that does not resolve fails without a value.
    if (!ref || !resolveObject(context, ref->path, holder))
        return false;
    return holder.get()->getMemberByRef(context, ref, index, out);
}

bool CZarvAttrObject::setVariable(CScriptContext* context, ExprNode* ref, const CScriptValue& value,
                                  int index) {
    CObjectRef holder;
    // Assignment creates missing structures along the path but never overwrites plain data, so a
    // path through an element holding a number fails.
    if (!ref || !resolveAssignmentParent(context, this, ref->path, holder))
        return false;
    return holder.get()->setMemberByRef(ref, refWholeArray(ref), value, index);
}

bool CZarvAttrObject::stepForAssignment(CScriptContext* context, VarPathPart* part,
                                        CObjectRef& next) {
    if (part->args)
        return false;  // a method called inside the path names no member to create
    int index = 0;
    if (!evaluateToInt(context, part->index, index))
        return false;
    ValueArray* array = findArray(part->name);
    // Inside the array, the element decides: an object is followed as it is.
    if (array && inside(index, array->size())) {
        // A value that is there and holds no object (a number, a text, an array)
        // is the page's own data: it is not turned into a structure.
        CZarvObject* held = heldObject((*array)[static_cast<size_t>(index)]);
        next = held;
        return held != nullptr;
    }
    // A missing member or an index past the end gets a new child. `next` already holds the child
    // when storeObjectAt runs, so it stays alive whether or not the store succeeds.
    CZarvAttrObject* child = newChild(part->name);
    if (!child)
        return false;
    next = child;
    return storeObjectAt(part->name, index, child);
}

bool resolveAssignmentParent(CScriptContext* context, CZarvObject* start, VarPathPart* path,
                             CObjectRef& out) {
    // A loop rather than a recursion: a path's length is the script's to choose.
    CObjectRef current(start);
    for (VarPathPart* part = path; part; part = part->next) {
        // A step can only continue from an object; a null current ends the walk with failure.
        if (!current.get())
            return false;
        // From a non-structure, the remaining path, this step included, is handed over whole, and
        // its result becomes the answer.
        if (current.get()->kind() != OBJ_STRUCTURE) {
            // Other objects (XML nodes, Java objects) follow their own rules.
            return current.get()->resolveObjectCreate(context, part, out, true);
        }
        CObjectRef next;
        if (!static_cast<CZarvAttrObject*>(current.get())->stepForAssignment(context, part, next)) {
            return false;
        }
        current = next;
    }
    // An empty path yields the start object itself.
    out = current;
    return out.get() != nullptr;
}

bool CZarvAttrObject::deleteVariable(CScriptContext* context, ExprNode* ref) {
    CObjectRef holder;
    if (!ref || !resolveObject(context, ref->path, holder))
        return true;
    return holder.get()->deleteMember(refName(ref));
}

bool CZarvAttrObject::findVariable(CScriptContext* context, ExprNode* ref, ValueArray*& out) {
    CObjectRef holder;
    if (!ref || !resolveObject(context, ref->path, holder))
        return false;
    return holder.get()->findMember(refName(ref), out);
}

int CZarvAttrObject::arrayLengthOf(CScriptContext* context, ExprNode* ref) {
    CObjectRef holder;
    // A path that does not resolve reads as length 0.
    if (!ref || !resolveObject(context, ref->path, holder))
        return 0;
    return holder.get()->arrayLength(refName(ref));
}

bool CZarvAttrObject::arrayFunctionOf(CScriptContext* context, ExprNode* ref, ArrayCall& call,
                                      double& result) {
    CObjectRef holder;
    if (!ref || !resolveObject(context, ref->path, holder))
        return false;
    return holder.get()->arrayFunction(refName(ref), call, result);
}

bool CZarvAttrObject::elementAtPath(CScriptContext* context, ExprNode* ref, int index,
                                    CScriptValue*& out) {
    CObjectRef holder;
    if (!ref || !resolveObject(context, ref->path, holder))
        return false;
    return holder.get()->elementAt(context, refName(ref), index, out);
}

bool CZarvAttrObject::assignPath(CScriptContext* context, ExprNode* ref, CZarvObject* object) {
    if (!ref)
        return false;
    CObjectRef holder(this);
    // Without a path, the member belongs to this structure; with one, missing structures along the
    // way are created.
    if (ref->path && !resolveObjectCreate(context, ref->path, holder, true))
        return false;
    return holder.get()->assignMember(context, ref, object);
}

bool CZarvAttrObject::storeObjectVariable(CScriptContext* context, ExprNode* ref,
                                          CZarvObject* object) {
    return assignPath(context, ref, object);
}

bool CZarvAttrObject::removeObjectVariable(CScriptContext* context, ExprNode* ref) {
    if (!ref)
        return false;
    // Removal also creates any missing structures on the path before removing, as assignment does.
    CObjectRef holder(this);
    if (ref->path && !resolveObjectCreate(context, ref->path, holder, true))
        return false;
    return holder.get()->removeMember(context, ref);
}

// ---------------------------------------------------------------------------
// Further operations

CZarvAttrObject* CZarvAttrObject::setNestedField(const char* name, int index) {
    CZarvAttrObject* child = newChild(name);
    if (!child)
        return nullptr;
    // On success, the returned pointer stays valid because the member's element and its table
    // entry both hold the child.
    CObjectRef hold(child);
    if (!storeObjectAt(name, index, child))
        return nullptr;
    return child;  // held by the member now
}

bool CZarvAttrObject::setNestedFieldByRef(CScriptContext* context, const char* name, int index,
                                          const char* field, bool wholeArray,
                                          const CScriptValue& value, int fieldIndex) {
    CObjectRef holder;
    // A member that is missing, out of range or holding no object gets a new child structure at
    // that index, over any plain value there.
    if (!getMemberObject(context, name, index, holder)) {
        CZarvAttrObject* child = setNestedField(name, index);
        if (!child)
            return false;
        holder = child;
    }
    return holder.get()->setMember(field, wholeArray, value, fieldIndex);
}

bool CZarvAttrObject::storeObjectMember(const char* name, CZarvObject* object) {
    // Index -1 appends the object after the member's last element.
    return storeObjectAt(name, -1, object);
}

bool CZarvAttrObject::copyMembersFrom(const CZarvAttrObject& source, int flag) {
    if (!source.m_names)
        return true;
    // A copy of the list: storing may add names to this structure's list, which
    // is the source's own when a structure is copied onto itself.
    std::vector<vxstring> names(*source.m_names);
    for (const vxstring& name : names) {
        ValueArray* array = source.findArray(name);
        if (!array)
            continue;
        for (size_t i = 0; i < array->size(); ++i) {
            CScriptValue copy;
            (*array)[i].cloneTo(copy, flag);
            if (ObjectNesting::exceeded())
                return false;
            CZarvObject* object = heldObject(copy);
            // Objects go through storeObjectAt so they get a table entry and this structure as
            // owner; other values are stored as plain elements. Element i of the source lands at
            // index i, overwriting whatever this structure has there.
            bool stored = object ? storeObjectAt(name, static_cast<int>(i), object)
                                 : storeElement(name, &copy, static_cast<int>(i), nullptr);
            if (!stored)
                return false;
        }
    }
    return true;
}

bool CZarvAttrObject::copyFrom(const CZarvAttrObject& source) {
    // The ObjectNesting guard is checked on entry; when it is not ok, the copy fails before
    // anything changes.
    ObjectNesting level;
    if (!level.ok())
        return false;
    // The kind is taken over before any member is copied, and a failed member copy does not undo
    // it.
    setKind(source.kind());
    return copyMembersFrom(source, 0);
}

CZarvObject* CZarvAttrObject::clone(int flag) {
    ObjectNesting level;
    if (!level.ok())
        return nullptr;
    CZarvAttrObject* copy = newAttrObject(this, getName());
    if (!copy)
        return nullptr;
    if (!copy->copyMembersFrom(*this, flag)) {
        // On failure, the half-built copy is deleted directly rather than released through a
        // reference.
        delete copy;
        return nullptr;
    }
    return copy;
}

void CZarvAttrObject::makeShared() {
    ObjectNesting level;
    if (!level.ok())
        return;
    // The structure itself is marked first, then the objects in each listed member, through their
    // own makeShared; a member missing from the name list is passed over.
    CZarvObject::makeShared();
    if (!m_names)
        return;
    for (const vxstring& name : *m_names) {
        ValueArray* array = findArray(name);
        if (!array)
            continue;
        for (const CScriptValue& element : *array) {
            CZarvObject* object = heldObject(element);
            if (object)
                object->makeShared();
            // The nesting check stops the walk, and members after that point stay unshared.
            if (ObjectNesting::exceeded())
                return;
        }
    }
}

// ---------------------------------------------------------------------------
// Text body

bool CZarvAttrObject::serializeBody(vxstring& out) {
    // Writes the listed member count, then each listed name's text field and array; without a
    // list, the count is 0 and no members are written.
    const int count = m_names ? static_cast<int>(m_names->size()) : 0;
    serializeIntField(out, count);
    if (!m_names)
        return true;
    for (const vxstring& name : *m_names) {
        serializeTextField(out, name);
        if (!serializeArrayField(out, findArray(name)))
            return false;
    }
    return true;
}

bool CZarvAttrObject::deserializeBody(char*& cursor, int depth) {
    char* start = cursor;
    int count = 0;
    // A failed or negative count leaves the cursor where it was.
    if (!parseIntField(cursor, count) || count < 0) {
        cursor = start;
        return false;
    }
    if (count == 0)
        return true;
    // Refuse before allocating: every entry takes at least a name field and an
    // array count ("&0&").
    const size_t least = 3 * static_cast<size_t>(count);
    if (strnlen(cursor, least) < least) {
        cursor = start;
        return false;
    }
    try {
        if (!m_names)
            m_names.reset(new std::vector<vxstring>);
        // The list is rebuilt from the text alone; members already stored in m_members are not
        // removed.
        m_names->clear();
        m_names->reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            vxstring name;
            // With no '&' left, no further field can be read, so the loop ends and the call fails.
            if (!std::strchr(cursor, '&'))
                break;
            parseTextField(cursor, name);
            ValueArray* elements = nullptr;
            if (!parseArrayField(cursor, elements, depth)) {
                delete elements;
                break;
            }
            // A field that parsed to no array becomes an empty member.
            std::unique_ptr<ValueArray> array(elements ? elements : new ValueArray);
            // Entries of any earlier member with this name are removed before the new elements'
            // objects are recorded.
            eraseObjectEntriesFrom(name, 0);
            for (size_t k = 0; k < array->size(); ++k) {
                CZarvObject* object = heldObject((*array)[k]);
                if (!object)
                    continue;
                m_objects[name][static_cast<int>(k)] = object;
                object->setOwner(this);
            }
            // A name the text gives twice names one member: the later value
            // replaces the earlier and the name stays listed once, as a
            // member set twice by a page is.
            auto it = m_members.find(name);
            if (it == m_members.end()) {
                m_members.emplace(name, std::move(array));
                m_names->push_back(name);
            } else {
                std::unique_ptr<ValueArray> old = std::move(it->second);
                it->second = std::move(array);
                ++m_removedMembers;
            }
            // Success needs the count-th entry to be read; stopping early restores the cursor but
            // keeps the entries read so far.
            if (i == count - 1)
                return true;
        }
    } catch (const std::bad_alloc&) {
    }
    cursor = start;
    return false;
}

// ---------------------------------------------------------------------------
// Debug listing

void printStructMembersHtml(CZarvAttrObject& structure, vxstring& out) {
    MemberTable* members = nullptr;
    if (!structure.memberMap(members))
        return;
    char label[32];
    // The table is walked in reverse. For example, a member x holding ["p", "q"] gives
    // "x[0]=p<BR>\nx[1]=q<BR>\n", one holding ["p"] gives "x=p<BR>\n", and an empty one gives just
    // "x[0]=".
    for (auto it = members->rbegin(); it != members->rend(); ++it) {
        const vxstring& name = it->first;
        const ValueArray& array = *it->second;
        out += name;
        if (array.size() != 1)
            out += "[0]";
        out += "=";
        for (size_t k = 0; k < array.size(); ++k) {
            const CScriptValue& element = array[k];
            // Object and array elements add no text.
            if (element.type() == VT_OBJECT || element.type() == VT_ARRAY)
                continue;
            // A copy gives the text: converting the element itself would write to
            // a shared structure that other readers are reading.
            CScriptValue copy;
            element.copyUnsharedTo(copy);
            out += copy.asString();
            out += "<BR>\n";
            if (k + 1 < array.size()) {
                out += name;
                std::snprintf(label, sizeof label, "[%d]=", static_cast<int>(k + 1));
                out += label;
            }
        }
    }
}

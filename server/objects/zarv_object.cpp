/*
 * Gives the base object its defaults: most virtual operations answer failure or do nothing, so a
 * kind supports only what it overrides. The text form is kind, name, then a kind-specific body;
 * deserialize reads the first two fields itself, hands XML nodes to the XML reader and builds
 * structures that read their own body. The binary save writes only the kind.
 */
#include "server/core/base/zarv_object.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "server/compiler/expr_node.h"
#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/core/base/string_helpers.h"
#include "server/objects/attr_object.h"
#include "server/objects/object_nesting.h"
#include "server/objects/xml_node.h"

CZarvObject::CZarvObject(int kind, const char* name, bool shared)
    : m_kind(kind),
      m_refCount(0),
      m_shared(shared),
      m_owner(nullptr),
      m_name(name),
      m_lock(nullptr) {}

CZarvObject::~CZarvObject() {
    delete m_lock;
}

// ---------------------------------------------------------------------------
// Base results of the virtual operations

CZarvObject* CZarvObject::clone(int) {
    return nullptr;
}

bool CZarvObject::serialize(vxstring& out) {
    // Bodies serialize nested objects through this method, so each level is counted and the write
    // fails once the nesting limit is passed.
    ObjectNesting level;
    if (!level.ok())
        return false;
    serializeIntField(out, m_kind);
    serializeTextField(out, m_name);
    return serializeBody(out);
}

CZarvObject* CZarvObject::deserialize(char*& cursor, int depth) {
    // Checked before anything is read, so the cursor stays where it was.
    if (depth >= kMaxValueNesting)
        return nullptr;
    char* start = cursor;
    char* amp = std::strchr(cursor, '&');
    if (!amp)
        return nullptr;
    // The kind field ends at the first "&"; strtol reads the digits before it, so "10&…" gives 10,
    // a structure.
    long kind = std::strtol(cursor, nullptr, 10);
    char* next = amp + 1;
    vxstring name;
    // The name field must end in its own "&".
    if (!std::strchr(next, '&'))
        return nullptr;
    parseTextField(next, name);
    CZarvObject* object = nullptr;
    if (kind == OBJ_XML_NODE) {
        // A whole tree: its element levels are counted by the XML reader.
        object = deserializeXmlNode(next, name, depth);
        if (object)
            cursor = next;
        return object;
    }
    if (kind == OBJ_STRUCTURE)
        object = new CZarvAttrObject(false, name, true);
    // Every other kind has no text form.
    if (!object)
        return nullptr;
    cursor = next;
    // The body lies one level deeper; when it fails, the object is deleted and the cursor goes
    // back to start, so the caller sees nothing read.
    if (!object->deserializeBody(cursor, depth + 1)) {
        delete object;
        cursor = start;
        return nullptr;
    }
    return object;
}

bool CZarvObject::serializeBody(vxstring&) {
    return false;
}

bool CZarvObject::deserializeBody(char*&, int) {
    return false;
}

bool CZarvObject::assignMember(CScriptContext*, ExprNode*, CZarvObject*) {
    return false;
}

bool CZarvObject::removeMember(CScriptContext*, ExprNode*) {
    // Removal defaults report success with nothing removed, while the lookup defaults report
    // failure.
    return true;
}

bool CZarvObject::getMemberObject(CScriptContext*, const char*, int, CObjectRef&) {
    return false;
}

bool CZarvObject::resolveObject(CScriptContext*, VarPathPart* path, CObjectRef& out) {
    // Only an empty path resolves, to the object itself; any path part fails here.
    if (path)
        return false;
    out = this;
    return true;
}

bool CZarvObject::resolveObjectCreate(CScriptContext* context, VarPathPart* path, CObjectRef& out,
                                      bool) {
    // The create flag is ignored: without members there is nothing to create.
    return resolveObject(context, path, out);
}

bool CZarvObject::elementAt(CScriptContext*, const char*, int, CScriptValue*&) {
    return false;
}

bool CZarvObject::getMember(CScriptContext*, const char*, bool, int, CScriptValue&) {
    return false;
}

bool CZarvObject::getMemberByRef(CScriptContext* context, ExprNode* ref, int index,
                                 CScriptValue& out) {
    if (!ref)
        return false;
    // An empty subscript in the reference is passed on as the array flag.
    return getMember(context, ref->text, ref->valueType == VT_EMPTY_SUBSCRIPT, index, out);
}

bool CZarvObject::setMember(const char*, bool, const CScriptValue&, int) {
    return false;
}

bool CZarvObject::setMemberByRef(ExprNode*, bool, const CScriptValue&, int) {
    return false;
}

bool CZarvObject::assignPath(CScriptContext*, ExprNode*, CZarvObject*) {
    return false;
}

bool CZarvObject::deleteMember(const char*) {
    return true;
}

bool CZarvObject::detachMember(const char*, int) {
    return true;
}

bool CZarvObject::findMember(const char*, ValueArray*&) {
    return false;
}

bool CZarvObject::memberMap(MemberTable*&) {
    return false;
}

int CZarvObject::arrayLength(const char*) {
    return 0;
}

bool CZarvObject::arrayFunction(const char*, ArrayCall&, double&) {
    return false;
}

bool CZarvObject::getArray(const char*, CScriptValue&) {
    return false;
}

bool CZarvObject::callNamedMethod(CScriptContext*, const char*, ExprNode**, int, CScriptValue&) {
    return false;
}

bool CZarvObject::callMethod(CScriptContext*, ExprNode*, CScriptValue&) {
    return false;
}

namespace {

bool writeKind(FILE* file, int kind) {
    // The kind goes out as a 32-bit value in host byte order; a null file fails.
    int32_t value = kind;
    return file && std::fwrite(&value, sizeof value, 1, file) == 1;
}

}  // namespace

// Writes only the kind; the list of referenced objects is not touched.
bool CZarvObject::saveRefs(FILE* file, std::vector<CZarvObject*>&) {
    return writeKind(file, m_kind);
}

bool CZarvObject::saveData(FILE*) {
    return true;
}

bool CZarvObject::saveToFile(FILE* file) {
    return writeKind(file, m_kind);
}

bool CZarvObject::loadData(FILE*, int, std::map<int, CZarvObject*>&) {
    return true;
}

bool CZarvObject::loadFromFile(FILE*, int) {
    return true;
}

void CZarvObject::makeShared() {
    // Only the flag is set: members are not made shared here.
    m_shared = true;
}

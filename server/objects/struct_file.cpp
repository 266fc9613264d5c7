// The saved form of structures: the body of the shared-variable file. A
// tree of structures is written as the object tables (which structure holds
// which, depth first), then the value section of the root, then one data
// section (identity + value section) per structure, then an int 0. Every item
// is little-endian, without padding.
//
// Each structure's table and data are written once: a structure met again
// (held twice, or holding itself) is written as its identity and kind with an
// empty table, so a cycle cannot make the writer recurse for ever. The reader
// keeps the first structure built for an identity.
//
// The reader trusts nothing it reads: every length is checked against the
// bytes left in the file before anything is allocated, and nesting is capped.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/objects/attr_object.h"

namespace {

// --- One save in progress on this thread: identities by object, and the
// objects whose table has been written.
struct SaveSession {
    std::map<const CZarvObject*, int> identities;
    std::map<const CZarvObject*, bool> tableWritten;
    int nextIdentity = 1;
    int depth = 0;

    int identityOf(const CZarvObject* object) {
        auto it = identities.find(object);
        if (it != identities.end())
            return it->second;
        int identity = nextIdentity++;
        identities[object] = identity;
        return identity;
    }
};

// --- One load in progress on this thread: the end of the file, every
// structure made (held until the load ends, so the identity map never points
// at a freed one), and the nesting depth.
struct LoadSession {
    long end = 0;
    int depth = 0;
    std::vector<CObjectRef> made;
};

thread_local SaveSession* currentSave = nullptr;

// The text of a vxstring, never null.
const char* textOf(const vxstring& text) {
    return static_cast<const char*>(text);
}
thread_local LoadSession* currentLoad = nullptr;

// ---------------------------------------------------------------- writing

bool writeBytes(FILE* file, const void* data, size_t size) {
    return size == 0 || std::fwrite(data, 1, size, file) == size;
}

bool writeInt(FILE* file, int32_t value) {
    uint32_t bits = static_cast<uint32_t>(value);
    unsigned char bytes[4] = {
        static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
        static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
    return writeBytes(file, bytes, 4);
}

bool writeByte(FILE* file, unsigned char value) {
    return writeBytes(file, &value, 1);
}

bool writeDouble(FILE* file, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    return writeBytes(file, bytes, 8);
}

bool writeCounted(FILE* file, const char* text, int length) {
    return writeInt(file, length) && writeBytes(file, text, static_cast<size_t>(length));
}

// A name ends at its first zero byte; a text keeps its full counted length.
bool writeName(FILE* file, const vxstring& name) {
    return writeCounted(file, textOf(name), static_cast<int>(std::strlen(textOf(name))));
}

bool writeValueSection(FILE* file, CZarvAttrObject& structure) {
    MemberTable* members = nullptr;
    if (!structure.memberMap(members) || !members)
        return writeInt(file, 0);
    if (!writeInt(file, static_cast<int32_t>(members->size())))
        return false;
    for (auto& [name, elements] : *members) {
        if (!writeName(file, name) || !writeInt(file, static_cast<int32_t>(elements->size())))
            return false;
        for (const CScriptValue& element : *elements) {
            if (!writeByte(file, element.type()))
                return false;
            bool written = false;
            if (element.type() == VT_STRING) {
                const vxstring& text = element.asString();
                written = writeCounted(file, textOf(text), text.length());
            } else if (element.type() == VT_OBJECT) {
                const CZarvObject* object = element.objectRef().get();
                written =
                    writeInt(file, object && currentSave ? currentSave->identityOf(object) : 0);
            } else {
                written = writeDouble(file, element.asDouble());
            }
            if (!written)
                return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- reading

long bytesLeft(FILE* file) {
    if (!currentLoad)
        return 0;
    long position = std::ftell(file);
    return position < 0 || position > currentLoad->end ? 0 : currentLoad->end - position;
}

bool readBytes(FILE* file, void* data, size_t size) {
    return size == 0 || std::fread(data, 1, size, file) == size;
}

bool readInt(FILE* file, int32_t& value) {
    unsigned char bytes[4];
    if (!readBytes(file, bytes, 4))
        return false;
    value = static_cast<int32_t>(
        static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
    return true;
}

bool readDouble(FILE* file, double& value) {
    unsigned char bytes[8];
    if (!readBytes(file, bytes, 8))
        return false;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

// A counted run of bytes; fails, allocating nothing, when the count is
// negative or larger than what is left of the file.
bool readCounted(FILE* file, std::vector<char>& out) {
    int32_t length = 0;
    if (!readInt(file, length) || length < 0 || length > bytesLeft(file))
        return false;
    out.assign(static_cast<size_t>(length), '\0');
    return readBytes(file, out.data(), out.size());
}

bool readName(FILE* file, vxstring& name) {
    std::vector<char> bytes;
    if (!readCounted(file, bytes))
        return false;
    bytes.push_back('\0');
    name = bytes.data();  // a name stops at a zero byte, as it was written
    return true;
}

// A member count or element count can never exceed the bytes left: every
// member or element takes at least one byte further on.
bool readCount(FILE* file, int32_t& count) {
    return readInt(file, count) && count >= 0 && count <= bytesLeft(file);
}

bool readValueSection(FILE* file, int format, CZarvAttrObject& structure,
                      std::map<int, CZarvObject*>& identities) {
    if (format == 0) {
        for (;;) {
            vxstring name;
            if (!readName(file, name))
                return false;
            if (name.length() == 0)
                return true;
            int32_t count = 0;
            if (!readCount(file, count))
                return false;
            for (int32_t i = 0; i < count; ++i) {
                std::vector<char> text;
                if (!readCounted(file, text))
                    return false;
                CScriptValue value;
                value.setBytes(text.data(), 0, static_cast<int>(text.size()));
                if (!structure.setMember(textOf(name), false, value, i))
                    return false;
            }
        }
    }
    int32_t members = 0;
    if (!readCount(file, members))
        return false;
    for (int32_t m = 0; m < members; ++m) {
        vxstring name;
        int32_t count = 0;
        if (!readName(file, name) || !readCount(file, count))
            return false;
        for (int32_t i = 0; i < count; ++i) {
            unsigned char type = 0;
            if (!readBytes(file, &type, 1))
                return false;
            CScriptValue value;
            if (type == VT_STRING) {
                std::vector<char> text;
                if (!readCounted(file, text))
                    return false;
                value.setBytes(text.data(), 0, static_cast<int>(text.size()));
            } else if (type == VT_OBJECT) {
                int32_t identity = 0;
                if (!readInt(file, identity))
                    return false;
                auto known = identities.find(identity);
                if (known == identities.end())
                    continue;  // not restored
                // The table already put it there: storing it again would drop the
                // element's table entry.
                ValueArray* array = nullptr;
                if (structure.findMember(textOf(name), array) && array &&
                    static_cast<size_t>(i) < array->size() && (*array)[i].type() == VT_OBJECT &&
                    (*array)[i].objectRef().get() == known->second)
                    continue;
                // A structure this one's table did not list (a damaged file,
                // or one written from such a load): it goes into the table
                // too, or the next save would write it where no load finds it.
                if (!structure.storeObjectElement(textOf(name), i, known->second))
                    return false;
                continue;
            } else {
                double number = 0;
                if (!readDouble(file, number))
                    return false;
                value.setDouble(number);
            }
            if (!structure.setMember(textOf(name), false, value, i))
                return false;
        }
    }
    return true;
}

// The structures reachable from `root` through object tables and member
// values, each with the first structure found holding it.
std::map<CZarvObject*, CZarvAttrObject*> reachedFrom(CZarvAttrObject& root) {
    std::map<CZarvObject*, CZarvAttrObject*> reached{{&root, nullptr}};
    std::vector<CZarvAttrObject*> pending{&root};
    while (!pending.empty()) {
        CZarvAttrObject* holder = pending.back();
        pending.pop_back();
        auto visit = [&](CZarvObject* object) {
            if (object != nullptr && object->kind() == OBJ_STRUCTURE &&
                reached.emplace(object, holder).second)
                pending.push_back(static_cast<CZarvAttrObject*>(object));
        };
        for (const auto& [name, entries] : holder->objectTable()) {
            for (const auto& [index, object] : entries)
                visit(object.get());
        }
        MemberTable* members = nullptr;
        if (holder->memberMap(members) && members != nullptr) {
            for (const auto& [name, elements] : *members) {
                for (const CScriptValue& element : *elements) {
                    if (element.type() == VT_OBJECT)
                        visit(element.objectRef().get());
                }
            }
        }
    }
    return reached;
}

// After a load: a structure the file built that the root no longer reaches
// (a later value overwrote the element that held it) may still hold itself
// or others that hold it, and would stay for the life of the process. Its
// members go, so that it goes with the load's own references. A reached
// structure whose owner is such a one is given a reached holder as owner.
void dropUnreached(CZarvAttrObject& root, std::vector<CObjectRef>& made) {
    std::map<CZarvObject*, CZarvAttrObject*> reached = reachedFrom(root);
    for (auto& [object, holder] : reached) {
        if (holder != nullptr && reached.count(object->getOwner()) == 0)
            object->setOwner(holder);
    }
    for (CObjectRef& structure : made) {
        if (reached.count(structure.get()) == 0)
            static_cast<CZarvAttrObject*>(structure.get())->clear();
    }
}

}  // namespace

// ---------------------------------------------------------------- members

bool CZarvAttrObject::saveRefs(FILE* file, std::vector<CZarvObject*>& pending) {
    if (!writeInt(file, kind()) || !currentSave)
        return false;
    SaveSession& session = *currentSave;
    if (session.depth >= kMaxValueNesting)
        return false;
    session.tableWritten[this] = true;
    ++session.depth;
    bool ok = writeInt(file, static_cast<int32_t>(m_objects.size()));
    for (auto& [name, entries] : m_objects) {
        ok = ok && writeName(file, name) && writeInt(file, static_cast<int32_t>(entries.size()));
        for (auto& [index, held] : entries) {
            if (!ok)
                break;
            CZarvObject* object = held.get();
            if (!object) {
                ok = writeInt(file, index) && writeInt(file, 0) && writeInt(file, OBJ_NONE);
                continue;
            }
            ok = writeInt(file, index) && writeInt(file, session.identityOf(object));
            if (!ok)
                break;
            if (session.tableWritten.count(object)) {
                // Met before: its table and data are in the file once already.
                ok = writeInt(file, object->kind()) &&
                     (object->kind() != OBJ_STRUCTURE || writeInt(file, 0));
                continue;
            }
            if (object->kind() != OBJ_STRUCTURE)
                session.tableWritten[object] = true;
            ok = object->saveRefs(file, pending);
            if (ok)
                pending.push_back(object);
        }
    }
    --session.depth;
    return ok;
}

bool CZarvAttrObject::saveData(FILE* file) {
    if (!currentSave)
        return false;
    return writeInt(file, currentSave->identityOf(this)) && writeValueSection(file, *this);
}

bool CZarvAttrObject::saveToFile(FILE* file) {
    SaveSession session;
    SaveSession* outer = currentSave;
    currentSave = &session;
    std::vector<CZarvObject*> pending;
    bool ok = saveRefs(file, pending) && writeValueSection(file, *this);
    for (size_t next = 0; ok && next < pending.size(); ++next)
        ok = pending[next]->saveData(file);
    ok = ok && writeInt(file, 0);
    currentSave = outer;
    return ok;
}

bool CZarvAttrObject::loadData(FILE* file, int format, std::map<int, CZarvObject*>& identities) {
    (void)format;
    if (!currentLoad || currentLoad->depth >= kMaxValueNesting)
        return false;
    LoadSession& session = *currentLoad;
    int32_t names = 0;
    if (!readCount(file, names))
        return false;
    ++session.depth;
    bool ok = true;
    for (int32_t n = 0; ok && n < names; ++n) {
        vxstring name;
        int32_t entries = 0;
        ok = readName(file, name) && readCount(file, entries);
        for (int32_t e = 0; ok && e < entries; ++e) {
            int32_t index = 0, identity = 0, kind = 0;
            // An element index beyond the bytes left cannot be matched by a value.
            ok = readInt(file, index) && index >= 0 && index <= bytesLeft(file) &&
                 readInt(file, identity) && readInt(file, kind);
            if (!ok || kind != OBJ_STRUCTURE)
                continue;
            auto known = identities.find(identity);
            if (known != identities.end()) {
                // Built already: a further table for it is read and thrown away.
                CObjectRef throwAway(new CZarvAttrObject(true, textOf(name), true));
                ok = static_cast<CZarvAttrObject*>(throwAway.get())
                         ->loadData(file, format, identities) &&
                     storeObjectAt(textOf(name), index, known->second);
                continue;
            }
            CZarvAttrObject* child = new CZarvAttrObject(true, textOf(name), true);
            session.made.emplace_back(child);
            if (identity != 0)
                identities[identity] = child;
            ok = child->loadData(file, format, identities) &&
                 storeObjectAt(textOf(name), index, child);
        }
    }
    --session.depth;
    return ok;
}

bool CZarvAttrObject::loadFromFile(FILE* file, int format) {
    LoadSession session;
    struct stat status;
    if (fstat(fileno(file), &status) != 0)
        return false;
    session.end = static_cast<long>(status.st_size);
    LoadSession* outer = currentLoad;
    currentLoad = &session;
    std::map<int, CZarvObject*> identities;
    int32_t rootKind = 0;
    bool ok = readInt(file, rootKind) && loadData(file, format, identities) &&
              readValueSection(file, format, *this, identities);
    while (ok) {
        if (std::feof(file))
            break;  // an earlier read already met the end
        int32_t identity = 0;
        if (!readInt(file, identity)) {
            ok = false;
            break;
        }
        if (identity == 0)
            break;
        auto known = identities.find(identity);
        if (known == identities.end())
            continue;
        ok = readValueSection(file, format, *static_cast<CZarvAttrObject*>(known->second),
                              identities);
    }
    currentLoad = outer;
    dropUnreached(*this, session.made);
    return ok;
}

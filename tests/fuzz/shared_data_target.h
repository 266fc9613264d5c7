// Fuzz target: the shared scope's file "shared.data", read back at start
// from the program directory, where an earlier server, an older version, a
// crash or another program left it. The input is the whole file (its
// completion flag, format and body). A scope that reads it is saved and read
// again, and what that second read saves must be the same bytes (but for
// the case of letters): the server writes at stop what it reads at start.
//
// A file may rightly describe structures that hold each other or themselves;
// the server keeps such a scope for its whole life. Here the structures'
// members are dropped once the input is done, so that the leak checker sees
// only what a finished load leaves behind.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/objects/shared_vars_file.h"
#include "server/objects/attr_object.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::shared_data {

// Every structure the scope reaches, the scope included, held while their
// members are dropped; then they go with the last reference.
inline void dropStructures(CZarvAttrObject* scope) {
    std::vector<CObjectRef> held{CObjectRef(scope)};
    std::set<CZarvObject*> seen{scope};
    for (size_t next = 0; next < held.size(); ++next) {
        auto* structure = static_cast<CZarvAttrObject*>(held[next].get());
        auto visit = [&](CZarvObject* object) {
            if (object != nullptr && object->kind() == OBJ_STRUCTURE && seen.insert(object).second)
                held.emplace_back(object);
        };
        for (const auto& [name, entries] : structure->objectTable()) {
            for (const auto& [index, object] : entries)
                visit(object.get());
        }
        MemberTable* members = nullptr;
        if (structure->memberMap(members) && members != nullptr) {
            for (const auto& [name, elements] : *members) {
                for (const CScriptValue& element : *elements) {
                    if (element.type() == VT_OBJECT)
                        visit(element.objectRef().get());
                }
            }
        }
    }
    for (CObjectRef& structure : held)
        static_cast<CZarvAttrObject*>(structure.get())->clear();
}

inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string lowerCase(std::string bytes) {
    for (char& c : bytes) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return bytes;
}

// A new scope like GlobalScope, with a reference of its own.
inline CObjectRef newScope() {
    return CObjectRef(new CZarvAttrObject(true, "Global", true));
}

inline CZarvAttrObject& structureOf(const CObjectRef& ref) {
    return *static_cast<CZarvAttrObject*>(ref.get());
}

inline int testOneInput(const uint8_t* data, size_t size) {
    clearScratch();
    const std::string& folder = scratchDir();
    writeScratchFile(kSharedDataFileName, data, size);
    CObjectRef first = newScope();
    CObjectRef second = newScope();
    if (loadScopeFile(folder.c_str(), structureOf(first))) {
        if (!saveScopeFile(folder.c_str(), structureOf(first)))
            std::abort();  // what was read can be written
        const std::string written = fileBytes(folder + "/" + kSharedDataFileName);
        if (!loadScopeFile(folder.c_str(), structureOf(second)) ||
            !saveScopeFile(folder.c_str(), structureOf(second)))
            std::abort();  // what the server writes, it reads
        // And writes the same again, but for the spelling of member names,
        // which are found without regard to case: a member that object
        // tables name in two spellings takes the one its first load met.
        if (lowerCase(fileBytes(folder + "/" + kSharedDataFileName)) != lowerCase(written))
            std::abort();
    }
    dropStructures(&structureOf(first));
    dropStructures(&structureOf(second));
    return 0;
}

}  // namespace zarvfuzz::shared_data

#include "server/compiler/opcode_info.h"

#include <strings.h>

#include <cstddef>
#include <cstring>

#include "server/compiler/opcodes.h"

// The entry of an opcode number; null for a number that is no opcode.
const OpcodeInfo* findOpcodeInfo(int opcode) {
    for (const OpcodeInfo& info : kOpcodeTable) {
        if (info.number == opcode) {
            return &info;
        }
    }
    return nullptr;
}

// The constant's text ("OP_SET"), or null for a number that is no opcode.
const char* opcodeConstantName(int opcode) {
    const OpcodeInfo* info = findOpcodeInfo(opcode);
    return info != nullptr ? info->constant : nullptr;
}

// The fixed slot an attribute name fills (compared without regard to case,
// synonyms included), or -1 when the opcode has no slot for it.
int slotOfAttribute(const OpcodeInfo& info, const char* name) {
    std::size_t length = std::strlen(name);
    if (length == 0) {
        return -1;
    }
    for (int slot = 0; slot < info.fixedSlots; ++slot) {
        const char* names = info.slotAttrs[slot];
        while (*names != '\0') {
            const char* bar = std::strchr(names, '|');
            std::size_t size =
                bar != nullptr ? static_cast<std::size_t>(bar - names) : std::strlen(names);
            if (size == length && strncasecmp(names, name, length) == 0) {
                return slot;
            }
            names += size;
            if (*names == '|') {
                ++names;
            }
        }
    }
    return -1;
}

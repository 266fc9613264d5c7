/*
 * Keeps the built-in dispatch table, one slot for each id from 1 to 802, where start-up code
 * registers a plain, moded or argument-less entry per id and callers look it up or call it.
 * Registering replaces the whole slot, and an id outside the range changes nothing and reads as
 * empty.
 */
#include "server/builtins/builtin_call.h"

#include <array>
#include <cstddef>

namespace {

// At most one entry pointer is set, since every register call writes a whole new slot. mode
// matters only with modeEntry.
struct BuiltinSlot {
    BuiltinEntry entry = nullptr;
    BuiltinModeEntry modeEntry = nullptr;
    BuiltinNoArgEntry noArgEntry = nullptr;
    int mode = 0;
};

// Written only during start-up registration, read-only while requests run.
std::array<BuiltinSlot, kBuiltinTableSize>& builtinTable() {
    static std::array<BuiltinSlot, kBuiltinTableSize> table;
    return table;
}

// Ids are one-based: id 1 is index 0 and id 802 is index 801, while 0 or 803 gives null.
BuiltinSlot* slotFor(int id) {
    if (id < 1 || id > kBuiltinTableSize)
        return nullptr;
    return &builtinTable()[static_cast<std::size_t>(id - 1)];
}

}  // namespace

void registerBuiltin(int id, BuiltinEntry entry) {
    if (BuiltinSlot* slot = slotFor(id))
        *slot = BuiltinSlot{entry, nullptr, nullptr, 0};
}

void registerBuiltinMode(int id, BuiltinModeEntry entry, int mode) {
    if (BuiltinSlot* slot = slotFor(id))
        *slot = BuiltinSlot{nullptr, entry, nullptr, mode};
}

void registerBuiltinNoArg(int id, BuiltinNoArgEntry entry) {
    if (BuiltinSlot* slot = slotFor(id))
        *slot = BuiltinSlot{nullptr, nullptr, entry, 0};
}

int isBuiltinRegistered(int id) {
    const BuiltinSlot* slot = slotFor(id);
    return slot && (slot->entry || slot->modeEntry || slot->noArgEntry) ? 1 : 0;
}

int registeredBuiltinKind(int id, int& mode) {
    mode = 0;
    const BuiltinSlot* slot = slotFor(id);
    if (!slot)
        return 0;
    if (slot->entry)
        return 1;
    if (slot->modeEntry) {
        mode = slot->mode;
        return 2;
    }
    return slot->noArgEntry ? 3 : 0;
}

void clearBuiltinRegistrations() {
    builtinTable().fill(BuiltinSlot{});
}

// Entries are tried plain, moded, then argument-less, and an argument-less entry never sees args
// or count.
int callRegisteredBuiltin(CScriptContext* context, int id, ExprNode** args, int count,
                          CScriptValue& result) {
    const BuiltinSlot* slot = slotFor(id);
    if (!slot)
        return 1;
    if (slot->entry)
        return slot->entry(context, args, count, result);
    if (slot->modeEntry)
        return slot->modeEntry(context, slot->mode, args, count, result);
    if (slot->noArgEntry)
        return slot->noArgEntry(context, result);
    return 1;
}

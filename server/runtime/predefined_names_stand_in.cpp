// Stand-in until script_errors.cpp lands with the table of predefined names
// (the runtime then deletes this file).
#include "server/runtime/script_errors.h"

void registerPredefinedNames() {}

const vxstring* findPredefinedName(const char*) {
    return nullptr;
}

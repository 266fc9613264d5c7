#include "server/objects/script_objects_startup.h"

int initScriptObjects() {
    // The object module has nothing to prepare until its classes land.
    return 1;
}

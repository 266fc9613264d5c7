/*
 * Builds the id-to-name table from ZARV_CGI_VARS and looks names and ids up both ways by a linear
 * scan. HTTP_REFERER is mapped to 12 by hand because the table stores 12 only as REFERER.
 */
#include "common/cgi_var_ids.h"

#include <cstring>

namespace {

#define ZARV_CGI_VAR_ENTRY(name, id) {id, #name},
const CgiVarIdEntry kCgiVarIds[] = {ZARV_CGI_VARS(ZARV_CGI_VAR_ENTRY)};
#undef ZARV_CGI_VAR_ENTRY

const int kCgiVarIdCount = sizeof(kCgiVarIds) / sizeof(kCgiVarIds[0]);

const char* const kPlatformNames[] = {"Win95", "NT", "Linux", "Solaris", "IRIX", "FreeBSD", "AIX"};

}  // namespace

const char* cgiVarNameForId(long id) {
    // The Apache module sends the device-capability headers with negative ids.
    if (id >= -80 && id <= -70)
        id = -id;
    for (int i = 0; i < kCgiVarIdCount; ++i) {
        if (kCgiVarIds[i].id == id)
            return kCgiVarIds[i].name;
    }
    return nullptr;
}

const char* cgiVarSecondName(long id) {
    return id == 12 ? "HTTP_REFERER" : nullptr;
}

int cgiVarIdForName(const char* name) {
    if (name == nullptr)
        return 0;
    if (std::strcmp(name, "HTTP_REFERER") == 0)
        return 12;
    for (int i = 0; i < kCgiVarIdCount; ++i) {
        if (std::strcmp(kCgiVarIds[i].name, name) == 0)
            return kCgiVarIds[i].id;
    }
    return 0;
}

const CgiVarIdEntry* cgiVarIdTable(int* count) {
    if (count != nullptr)
        *count = kCgiVarIdCount;
    return kCgiVarIds;
}

const char* frontEndPlatformName(long code) {
    if (code >= PLATFORM_WIN95 && code <= PLATFORM_AIX)
        return kPlatformNames[code];
    return kPlatformNames[PLATFORM_NT];
}

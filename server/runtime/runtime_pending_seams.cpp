/*
 * Recognises a SOAP decoding fault by comparing its code with three fixed code texts; a null code
 * counts as none.
 */
#include "server/runtime/runtime_pending_seams.h"

#include <cstring>

#include "server/core/cgi_class.h"
#include "server/data/datasource.h"
#include "server/runtime/script_context.h"

int isSoapDecodeFault(const char* code) {
    return code != nullptr && (std::strcmp(code, "20001") == 0 || std::strcmp(code, "20002") == 0 ||
                               std::strcmp(code, "20004") == 0);
}

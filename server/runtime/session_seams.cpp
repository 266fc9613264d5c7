/*
 * Renders session parameters as an always-empty query text, returning 1.
 */
#include "server/runtime/session_seams.h"

int buildSessionUrlString(CScriptContext*, int, vxstring& text) {
    text.clear();
    return 1;
}

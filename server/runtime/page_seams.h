// Services the page runner calls that belong to later parts of the system.
// Each stand-in here does the least that lets a page run; its owner
// replaces it.
#pragma once

#include <cstdint>

#include "common/vxstring.h"

class CScriptContext;
class CachedScriptRef;

// Server-side form validation. Stand-in: every form passes (1).
int validateSubmittedForm(CScriptContext* context);
// Serves a "text/zarvrpc" request. Stand-in: raises 12080 and fails.
int serveRemoteCall(CScriptContext* context, CachedScriptRef& script);
// Releases the mail boxes the request claimed. Stand-in: none can be.
void releaseMailboxClaims(uint32_t logId);
// Appends one group (0 to 3) of the client-side validation library.
// Stand-in: appends nothing.
void appendClientLibraryGroup(int group, vxstring& text);

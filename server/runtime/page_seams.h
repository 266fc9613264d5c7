// Services the page runner calls that belong to later parts of the system.
// Each stand-in here does the least that lets a page run; its owner
// replaces it.
#pragma once

class CScriptContext;
class CachedScriptRef;

// Serves a "text/zarvrpc" request. Stand-in: raises 12080 and fails.
int serveRemoteCall(CScriptContext* context, CachedScriptRef& script);

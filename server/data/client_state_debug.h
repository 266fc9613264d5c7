// The client-state listing of the debug footer.
#pragma once

class CScriptContext;

// When the request has client state: "<BR><B>The Client State Variables:</B><BR>",
// "UCID=", the client id, "<BR>\n", then the store's listing of the client's
// variables, all HTML-escaped; nothing when the request has no client state.
void printClientStateDebug(CScriptContext* context);

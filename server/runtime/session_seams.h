// The session parameters of a request as a query string. Stand-in until the
// response header tags land: no session parameters, an empty text.
#pragma once

#include "common/vxstring.h"

class CScriptContext;

// (context, url-only flag, out text) -> 1: the pairs name=value joined by
// "&"; with the flag only the parameters passed by URL.
int buildSessionUrlString(CScriptContext* context, int urlOnly, vxstring& text);

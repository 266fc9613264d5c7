// The page shown when a script does not compile: the compiler's error
// listing (already HTML) to the clients allowed to see source code ([Log]
// EchoCheckScript with an echo client), a notice without the source to all
// others. Callers remove the listing file afterwards.
#pragma once

#include "common/vxstring.h"

class CScriptContext;

// Writes the heading and the listing (or the notice) through the error text
// writer, so that a SOAP service collects it into `faultText`. 0 when no
// listing file is named; 1 otherwise, also when it cannot be opened (then
// nothing is written). An empty listing writes nothing at all.
int writeSyntaxErrorText(CScriptContext* context, const char* scriptPath, const char* listingFile,
                         vxstring& faultText);

// The page itself; a SOAP service answers with a fault made of the text.
// True when something was shown.
bool writeSyntaxErrorPage(CScriptContext* context, const char* scriptPath, const char* listingFile);

// Services of later parts of the runtime that the run context, the
// evaluator and the error pages already call. Each body here is a minimal
// stand-in (named in its comment) until the component that owns it lands.
#pragma once

#include <string>
#include <vector>

#include "common/vxstring.h"
// The diagnostic blocks of the error page and the error mail.
#include "server/runtime/diagnostics.h"

class CScriptContext;
class CZarvObject;
class cgiClass;

// 1 for the SOAP decoding faults 20001, 20002 and 20004, which never send a
// notification mail nor a failure trace line.
int isSoapDecodeFault(const char* code);



// The host side of CFX custom tags: the server's implementations of the
// four classes of include/zarvel_cfx.h, and the run of one tag procedure.
//
// A request lives for one tag call and owns everything it hands out (texts,
// string sets, the queries of GetQuery and AddQuery); a query holds a
// counted reference to its record set, which lives on as the page variable.
// Every operation catches what the page's code throws and keeps the first
// exception; runCfxTag raises it once the procedure has returned.
#pragma once

class CScriptContext;
class cgiClass;
struct NativeFunctionEntry;

// Runs the entry's tag procedure with a new request for the page (the
// caller's entry keeps the library open meanwhile). A
// CCFXException the procedure throws raises 18030 with its error text,
// ".\n" and its diagnostics; any other exception raises 18030 "Unknown
// exception in custom tag". 1 when the procedure returned normally.
int runCfxTag(CScriptContext* context, const NativeFunctionEntry* entry, cgiClass* output);

// Loads the pair through the native-library cache (12132 as for
// kelrundll) and runs it with runCfxTag; 0 when it could not be loaded.
int runCfxCustomTag(CScriptContext* context, const char* procedure, const char* libraryPath,
                    cgiClass* output);

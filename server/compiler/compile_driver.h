// The compile driver: one script file into the lists of a CachedScript.
#pragma once

#include <string>

struct CachedScript;
struct CompileStatus;
struct CompileContext;
struct ScriptLexer;

// Loads the file (decoded, comments stripped with [Admin]
// CommentsUseTwoDashes) and compiles it in the given hash mode (1 or 0).
// Success: the entry gets the main list, the sub definitions, the header
// statement count and the SOAP flag; 1. Failure: 0 with status.notFound for
// a file that cannot be opened, or status.errorFile naming the listing (empty
// when none could be written, or for an encoded file that cannot be decoded)
// and status.isSoapService. A compile that stopped without a message gets
// "Syntax error", and so does one that ran out of memory; nothing of a
// failed compile reaches the entry.
int compileScriptFile(CompileStatus& status, const char* path, CachedScript& entry, int hashMode);

// The same with the comment setting given instead of read from the
// configuration (the compile-dump tool).
int compileScriptFileWith(CompileStatus& status, const char* path, CachedScript& entry,
                          int hashMode, int commentsUseTwoDashes);

// The last step of every failing compile (the run-time compile shares it):
// a compile that failed without a message, or ran out of memory, gets
// "Syntax error" at the lexer's line; `errorFile` gets the listing's path
// (empty when there is none).
void finishFailedCompile(CompileContext& context, const ScriptLexer& lexer, const char* source,
                         bool outOfMemory, std::string& errorFile);

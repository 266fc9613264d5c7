// Where scripts and data files live: logical path prefixes of the
// configuration ([Template] for scripts, [File IO] for files) are mapped to
// physical directories, with the read and write rights and passwords of the
// file table and the permissions of untrusted scripts. All three tables are
// read under the configuration mutex, so that a reload cannot change them in
// the middle of a lookup; errors are raised only after the mutex is given
// back (an error page may itself resolve paths).
#pragma once

#include <string>

#include "common/vxstring.h"

class CScriptContext;
class cgiClass;

// Stores the requested name in scriptPath, loads the script's permissions,
// maps the name through the template paths and keeps the result (trailing
// blanks and line ends removed) in scriptPath with its directory in
// scriptDir. 0 when the mapped path has 1024 characters or more.
int resolveScriptPath(CScriptContext* context, const char* name);

// The physical path of a logical script name, or an empty text when the
// name is refused (it climbs above its root) or no logical path matches.
// Without any template logical path the name comes back unchanged. A name
// without "." gets the template extension that sorts last. With `relative`
// and [Admin] EnableRelativePath a name without leading "/" is taken from
// the context's logicalDir. Sets documentRoot (cleared when nothing maps).
void findTemplatePath(CScriptContext* context, const char* name, vxstring& physical, int relative);

// The five permission flags of the context from the untrusted-script list
// (all 1 for a script not listed).
void loadScriptPermissions(CScriptContext* context, const char* name);

// scriptDir becomes the directory part of the path ("/a/b/x.kls" gives
// "/a/b"; a bare name with a drive "C:x" gives "C:"). Returns 1.
int setScriptDir(CScriptContext* context, const char* path);

// The physical path of a file that a script names, and whether the script
// may use it in `mode` (a mode holding "r" reads, any other writes). A name
// with "./" and nothing but a drive before it lies in the script's own
// directory; every other name goes through the [File IO] table. Paths are
// normalised ("\" as "/", "." dropped, ".." resolved); one that climbs above
// its logical prefix (or above scriptDir), or holds a NUL byte, is refused
// with 10510. Every refusal has been raised as a script error.
bool resolveFilePath(CScriptContext* context, const vxstring& path, vxstring& physical,
                     const char* mode, const char* password, cgiClass* output);
bool resolveFilePath(CScriptContext* context, const char* path, vxstring& physical,
                     const char* mode, const char* password, cgiClass* output);

// resolveFilePath with ERROR.FILENAME naming the script's path while it
// runs; the field is removed again when the path is accepted.
bool resolveNamedFilePath(CScriptContext* context, const char* path, const char* mode,
                          const char* password, vxstring& physical);

// The [File IO] mapping and its rights: 10510 (no table, no matching logical
// path, a path that climbs out or is too long), 10520/10530 (read/write not
// allowed), 10650/10660 (wrong or missing password). 1 or 0.
int mapFilePath(CScriptContext* context, const vxstring& path, vxstring& physical, const char* mode,
                const char* password, cgiClass* output);

// The rights of the [File IO] entries whose physical directory is `dir`
// (compared without regard to case), for a file in the script's own
// directory. 1 or 0 (with 10520, 10530, 10650 or 10660 raised).
int checkFilePermission(CScriptContext* context, const char* dir, const char* physical,
                        const char* mode, const char* password, cgiClass* output);

// Normalises a path below a root: "\" becomes "/", empty and "." segments
// are dropped and ".." removes the segment before it. The result starts
// with "/" (or is empty for the root itself). False when ".." would climb
// above the root.
bool normalizePathBelowRoot(const char* path, std::string& out);

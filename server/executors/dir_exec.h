// The run-time side of kelMkDir, kelRmDir and kelDir: folders made (with
// their missing parents), removed (with everything below them when
// Recursive is set) and listed into a query variable of two columns,
// FILENAME (relative to the listed folder, "/" between levels) and
// ATTRIBUTE ("Directory" or "File"). Paths go through resolveFilePath with
// the tag's password: written for kelMkDir and kelRmDir, read for kelDir.
// Failures of the folder operations are reported through Ret only.
//
// A recursive listing never enters a symbolic link: a linked folder is
// listed as a "Directory" row of its own, so a link cycle cannot make the
// walk endless and a link cannot lead the listing out of its logical path.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "common/vxstring.h"
#include "server/core/base/object_ref.h"

class CScriptContext;
class CZarvRecordset;
struct ExprNode;
struct Instruction;
struct PrintLoopState;

// OP_MKDIR 103, OP_RMDIR 104, OP_DIR 105.
int execKelMkDir(CScriptContext* context, Instruction* instruction, int, PrintLoopState*);
int execKelRmDir(CScriptContext* context, Instruction* instruction, int, PrintLoopState*);
int execKelDir(CScriptContext* context, Instruction* instruction, int, PrintLoopState*);

// Calls `visit` for each entry of the directory in directory order ("." and
// ".." skipped) with its name, its path and its own lstat status (a symbolic
// link is reported as the link). Entries that vanish meanwhile are passed
// over. 1 when every visit gave 1 (also for a directory that cannot be
// opened), 0 at the first visit that gave 0.
using DirEntryVisitor =
    std::function<int(const char* name, const std::string& path, const struct stat& status)>;
int forEachDirectoryEntry(const char* directory, const DirEntryVisitor& visit);

// True for a null or empty text.
bool isNullOrEmpty(const char* text);
// Appends "/" unless the text ends in "/" or "\"; the empty text becomes "./".
void ensureTrailingSlash(CScriptContext* context, vxstring& path);

// The listing query in the variable the name node designates, with the
// columns FILENAME and ATTRIBUTE and the rows of listDirectory (the folder
// `directory`), listed before the query is stored: a shared name shows it to
// other requests at once. `listed` gets listDirectory's result. The
// caller's reference to the query (a CZarvRecordset), or null when it
// cannot be made.
CObjectRef createDirQuery(CScriptContext* context, ExprNode* nameNode, const char* directory,
                          const char* pattern, int recursive, int& listed);
// One row: prefix "/" name (the name alone at the top) and the attribute.
int addDirRow(CScriptContext* context, CZarvRecordset* query, const char* prefix, const char* name,
              const char* attribute);
// Rows for the entries of `directory` in directory order: folders whose
// name matches the pattern (an empty pattern matches none), files that match
// (an empty pattern matches all); with `recursive` each folder's contents
// follow its row. A folder that cannot be opened gives no rows and 1; 0 when
// a row cannot be added.
int listDirectory(CScriptContext* context, const char* prefix, const char* directory,
                  const char* pattern, int recursive, CZarvRecordset* query);

/*
 * Makes, removes and lists folders for the script tags. Each tag resolves its Path and Password
 * through resolveFolder, which adds a trailing slash before the path check. The tag then acts on
 * the physical path, reports success through its Ret variable and itself returns 1. A listing goes
 * from createDirQuery to listDirectory, which walks forEachDirectoryEntry, recurses into real
 * subfolders and adds one row per wanted entry through addDirRow.
 */
#include "server/executors/dir_exec.h"
#include "server/executors/db_exec.h"

#include <sys/stat.h>

#include <string>

#include "server/builtins/file_builtins.h"
#include "server/compiler/opcodes/dir.h"
#include "server/compiler/opcodes/mk_dir.h"
#include "server/compiler/opcodes/rm_dir.h"
#include "server/core/base/dir_iterator.h"
#include "server/data/dir_tree.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/paths.h"
#include "server/runtime/variables.h"

using exec_slots::passwordOrNull;
using exec_slots::slotInt;
using exec_slots::slotOf;
using exec_slots::slotText;

namespace {

// Gives the owner read, write and search; the group read and search; and others search only.
constexpr mode_t kDirectoryMode = 0751;
// Cell indexes of the FILENAME and ATTRIBUTE columns, used by both the column map and addDirRow.
constexpr int kFileNameColumn = 0;
constexpr int kAttributeColumn = 1;

// Path and Password of a folder tag, the path resolved in `mode`. 0 when the
// path is refused (the error raised).
int resolveFolder(CScriptContext* context, Instruction* instruction, int pathSlot, int passwordSlot,
                  const char* mode, vxstring& physical) {
    vxstring path, password;
    if (!slotText(context, instruction, pathSlot, path) ||
        !slotText(context, instruction, passwordSlot, password))
        return 0;
    // The slash is added before resolving so that the checked path names a folder.
    ensureTrailingSlash(context, path);
    return resolveFilePath(context, path, physical, mode, passwordOrNull(password), context->output)
               ? 1
               : 0;
}

bool matches(const char* name, const char* pattern) {
    return CDirIterator::matchWildcard(name, pattern);
}

}  // namespace

int forEachDirectoryEntry(const char* directory, const DirEntryVisitor& visit) {
    CDirIterator entries;
    entries.setPattern("");  // every entry: the caller tests names after lstat
    // A directory that cannot be opened counts as empty and yields 1.
    if (!entries.open(directory))
        return 1;
    vxstring name;
    while (entries.next(name) != 0) {
        std::string path = directory;
        appendPathPart(path, name);
        struct stat status;
        // An entry whose lstat fails, such as one removed since it was read, is skipped.
        if (lstat(path.c_str(), &status) != 0)
            continue;
        // The first visit that returns 0 ends the walk at once, so a failed row stops a recursive
        // listing at every level.
        if (!visit(name, path, status))
            return 0;
    }
    return 1;
}

bool isNullOrEmpty(const char* text) {
    return text == nullptr || *text == '\0';
}

void ensureTrailingSlash(CScriptContext*, vxstring& path) {
    if (path.length() == 0) {
        path = "./";
        return;
    }
    char last = path.charAt(path.length() - 1);
    if (last != '/' && last != '\\')
        path += "/";
}

int execKelMkDir(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring physical;
    if (!resolveFolder(context, instruction, MkDirSlot::Path, MkDirSlot::Password, "w", physical))
        return 0;
    // Any failure shows only as Ret 0; the tag still returns 1.
    int made = makeDirPath(physical, kDirectoryMode);
    assignVariableInt(context, slotOf(instruction, MkDirSlot::Ret), made ? 1 : 0);
    return 1;
}

int execKelRmDir(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    int recursive = 0;
    if (!slotInt(context, instruction, RmDirSlot::Recursive, 0, recursive))
        return 0;
    vxstring physical;
    if (!resolveFolder(context, instruction, RmDirSlot::Path, RmDirSlot::Password, "w", physical))
        return 0;
    // Without Recursive, only the folder itself is removed, through removeDirectoryLocked.
    bool removed = recursive != 0 ? removeDirTree(physical) != 0 : removeDirectoryLocked(physical);
    assignVariableInt(context, slotOf(instruction, RmDirSlot::Ret), removed ? 1 : 0);
    return 1;
}

CObjectRef createDirQuery(CScriptContext* context, ExprNode* nameNode, const char* directory,
                          const char* pattern, int recursive, int& listed) {
    // Set before the fill so that it stays 0 if the query is never made.
    listed = 0;
    return createFilledRecordsetVariable(context, nameNode, 2, [&](CZarvRecordset* query) {
        query->columns()[vxstring("FILENAME")] = kFileNameColumn;
        query->columns()[vxstring("ATTRIBUTE")] = kAttributeColumn;
        listed = listDirectory(context, "", directory, pattern, recursive, query);
        // The cursor is moved back to the first row once all rows are appended.
        query->rows().moveFirst();
    });
}

int addDirRow(CScriptContext*, CZarvRecordset* query, const char* prefix, const char* name,
              const char* attribute) {
    if (!addRecordsetRow(query))
        return 0;
    std::string relative =
        isNullOrEmpty(prefix) ? std::string(name) : std::string(prefix) + "/" + name;
    query->rows().setCell(kFileNameColumn, relative.c_str());
    query->rows().setCell(kAttributeColumn, attribute);
    return 1;
}

int listDirectory(CScriptContext* context, const char* prefix, const char* directory,
                  const char* pattern, int recursive, CZarvRecordset* query) {
    return forEachDirectoryEntry(
        directory, [&](const char* name, const std::string& path, const struct stat& status) {
            bool link = S_ISLNK(status.st_mode);
            struct stat target;
            // A link counts as a folder only when its target can be stat'ed and is a directory; a
            // dangling link is listed as a file.
            bool folder = link ? stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)
                               : S_ISDIR(status.st_mode);
            if (!folder) {
                // An empty pattern keeps every file.
                bool wanted = isNullOrEmpty(pattern) || matches(name, pattern);
                return !wanted || addDirRow(context, query, prefix, name, "File") ? 1 : 0;
            }
            // A folder gets a row of its own only when it matches a non-empty pattern, but it is
            // still entered below when the listing is recursive.
            if (!isNullOrEmpty(pattern) && matches(name, pattern) &&
                !addDirRow(context, query, prefix, name, "Directory"))
                return 0;
            if (recursive == 0 || link)
                return 1;  // a linked folder is listed, never entered
            std::string inner =
                isNullOrEmpty(prefix) ? std::string(name) : std::string(prefix) + "/" + name;
            return listDirectory(context, inner.c_str(), path.c_str(), pattern, recursive, query);
        });
}

int execKelDir(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring pattern;
    int recursive = 0;
    if (!slotText(context, instruction, DirSlot::File, pattern) ||
        !slotInt(context, instruction, DirSlot::Recursive, 0, recursive))
        return 0;
    vxstring physical;
    if (!resolveFolder(context, instruction, DirSlot::Path, DirSlot::Password, "r", physical))
        return 0;
    ExprNode* retNode = slotOf(instruction, DirSlot::Ret);
    ExprNode* nameNode = slotOf(instruction, DirSlot::Name);
    // Without a Name there is nothing to fill, so Ret gets 1 and no listing is done.
    if (nameNode == nullptr) {
        assignVariableInt(context, retNode, 1);
        return 1;
    }
    int listed = 0;
    CObjectRef held = createDirQuery(context, nameNode, physical, pattern, recursive, listed);
    if (held.get() == nullptr) {
        assignVariableInt(context, retNode, 0);
        return 1;
    }
    // Ret gets listDirectory's result: 1, or 0 when a row could not be added.
    assignVariableInt(context, retNode, listed);
    return 1;
}

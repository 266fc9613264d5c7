// The file, folder, profile and configuration tags and built-ins are wired
// in: their own parsers and executors, and every built-in id registered.
#include <gtest/gtest.h>

#include "server/builtins/builtin_call.h"
#include "server/builtins/builtin_table.h"
#include "server/compiler/opcode_info.h"
#include "server/compiler/opcodes/dir.h"
#include "server/compiler/opcodes/file_close.h"
#include "server/compiler/opcodes/file_copy.h"
#include "server/compiler/opcodes/file_delete.h"
#include "server/compiler/opcodes/file_get.h"
#include "server/compiler/opcodes/file_get_all.h"
#include "server/compiler/opcodes/file_open.h"
#include "server/compiler/opcodes/file_put.h"
#include "server/compiler/opcodes/mk_dir.h"
#include "server/compiler/opcodes/profile.h"
#include "server/compiler/opcodes/rm_dir.h"
#include "server/compiler/opcodes/sleep.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/runtime/interpreter.h"

namespace registration_test {

namespace {

// Each tag must be known to the dispatcher and must lead to an executor row. Some names are
// written in mixed case and are looked up exactly as written.
TEST(FilesRegistration, TagsHaveTheirOwnParsersAndExecutors) {
    const char* const tags[] = {
        "kelfileopen",   "kelfilegetline", "kelfilegetchar", "kelfileputline", "kelfileputchar",
        "kelfileclose",  "kelFileDelete",  "kelFileCopy",    "kelFileRename",  "kelFileMove",
        "kelgetprofile", "kelputprofile",  "kelFileGetAll",  "kelMkDir",       "kelRmDir",
        "kelDir",        "kelinirefresh"};
    for (const char* tag : tags) {
        const TagDispatchEntry* entry = findTagEntry(tag);
        ASSERT_NE(entry, nullptr) << tag;
        EXPECT_NE(findExecutorRow(entry->opcode), nullptr) << tag;
    }
    // The opcodes are also checked directly, OP_SLEEP among them, whose tag is not in the list
    // above.
    const int opcodes[] = {OP_FILE_OPEN,    OP_FILE_CLOSE,   OP_FILE_GETLINE, OP_FILE_GETCHAR,
                           OP_FILE_PUTLINE, OP_FILE_PUTCHAR, OP_FILE_GET_ALL, OP_GET_PROFILE,
                           OP_PUT_PROFILE,  OP_FILE_DELETE,  OP_FILE_COPY,    OP_FILE_RENAME,
                           OP_SLEEP,        OP_MKDIR,        OP_RMDIR,        OP_DIR};
    for (int opcode : opcodes)
        EXPECT_NE(findExecutorRow(opcode), nullptr) << opcodeConstantName(opcode);
}

TEST(FilesRegistration, EveryFileAndAdministrationBuiltinIsRegistered) {
    // The built-ins are registered first. isBuiltinRegistered must then answer 1 for every id in
    // both groups.
    registerAllBuiltins();
    const int ids[] = {24, 46, 47, 48, 49, 50, 60,  81, 82, 83, 88, 89,  // files and folders
                       42, 43, 44, 45, 72, 78, 223, 224};                // administration
    for (int id : ids)
        EXPECT_EQ(isBuiltinRegistered(id), 1) << id;
}

}  // namespace

}  // namespace registration_test

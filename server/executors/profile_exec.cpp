/*
 * Reads or writes one key of an INI-style file for kelgetprofile and kelputprofile. Each exec
 * function evaluates the tag's text slots into ProfileTexts and passes them on. getProfileValue
 * and putProfileValue put the file name into the error fields, resolve the path with the password
 * and call the INI reader or writer. The name is removed from the error fields only on success.
 */
#include "server/executors/profile_exec.h"

#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "server/compiler/opcodes/profile.h"
#include "server/core/base/ini_file.h"
#include "server/core/base/log.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

using exec_slots::passwordOrNull;
using exec_slots::slotInt;
using exec_slots::slotOf;
using exec_slots::slotText;

namespace {

// A Size of 0 asks for the usual 4096 characters (and the terminating zero).
constexpr int kDefaultProfileSize = 4097;
// This is the buffer size including the terminator, so at most 65535 characters are read.
constexpr int kMaxProfileSize = 65536;

void traceProfile(CScriptContext* context, int level, const std::string& text) {
    add_log_file(static_cast<int>(context->logId), level, text.c_str());
}

// Returns 0 so a caller can return the raise directly.
int raiseFileError(CScriptContext* context, const char* file) {
    raiseScriptError(context, ErrorCode::FILE_NOT_OPENED, context->output, file, 0);
    return 0;
}

struct ProfileTexts {
    vxstring section, key, value, file, password;
};

bool evaluateProfileTexts(CScriptContext* context, Instruction* instruction, bool withValue,
                          ProfileTexts& texts) {
    // Stops at the first slot that fails; for kelgetprofile, Result names a variable and is not
    // read as text.
    return slotText(context, instruction, ProfileSlot::Section, texts.section) &&
           slotText(context, instruction, ProfileSlot::Key, texts.key) &&
           (!withValue || slotText(context, instruction, ProfileSlot::Result, texts.value)) &&
           slotText(context, instruction, ProfileSlot::File, texts.file) &&
           slotText(context, instruction, ProfileSlot::Password, texts.password);
}

}  // namespace

int getProfileValue(CScriptContext* context, const char* password, const char* section,
                    const char* key, ExprNode* resultNode, int size, const char* file) {
    setErrorFieldText(context, PredefinedName::FILENAME, file, 0);
    vxstring physical;
    if (!resolveFilePath(context, file, physical, "r", password, context->output))
        return 0;
    // A missing file is logged at level 3 before the error is raised: the log shows the resolved
    // path, the error the name as written.
    if (access(physical, F_OK) != 0) {
        traceProfile(context, 3,
                     std::string("Error: File ") + static_cast<const char*>(physical) +
                         " does not exists\n");
        return raiseFileError(context, file);
    }
    // Example: Size 0 gives a 4097-byte buffer and Size 100000 one of 65536.
    if (size <= 0)
        size = kDefaultProfileSize;
    if (size > kMaxProfileSize)
        size = kMaxProfileSize;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(size)]);
    // A failed allocation is logged and returns 0 without a script error.
    if (!buffer) {
        traceProfile(context, 3, "Error: allocate memory problem in get_profile\n");
        return 0;
    }
    buffer[0] = '\0';
    // A missing key gives the default ""; only a negative return counts as a file error.
    if (getIniValue(section, key, "", buffer.get(), size, physical) < 0)
        return raiseFileError(context, file);
    assignVariableText(context, resultNode, buffer.get());
    removeErrorField(context, PredefinedName::FILENAME);
    return 1;
}

int putProfileValue(CScriptContext* context, const char* password, const char* section,
                    const char* key, const char* value, const char* file) {
    setErrorFieldText(context, PredefinedName::FILENAME, file, 0);
    vxstring physical;
    if (!resolveFilePath(context, file, physical, "w", password, context->output))
        return 0;
    // An empty value goes to the writer as null, which removes the key.
    const char* written = value != nullptr && *value != '\0' ? value : nullptr;
    if (!putIniValue(section, key, written, physical))
        return raiseFileError(context, file);
    removeErrorField(context, PredefinedName::FILENAME);
    return 1;
}

int execKelGetProfile(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    ProfileTexts texts;
    int size = 0;
    // Size defaults to 0, the usual size; Result is passed on as the variable's node, not
    // evaluated.
    if (!evaluateProfileTexts(context, instruction, false, texts) ||
        !slotInt(context, instruction, ProfileSlot::Size, 0, size))
        return 0;
    return getProfileValue(context, passwordOrNull(texts.password), texts.section, texts.key,
                           slotOf(instruction, ProfileSlot::Result), size, texts.file);
}

int execKelPutProfile(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    ProfileTexts texts;
    if (!evaluateProfileTexts(context, instruction, true, texts))
        return 0;
    return putProfileValue(context, passwordOrNull(texts.password), texts.section, texts.key,
                           texts.value, texts.file);
}

#include "server/executors/run_exec.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

#include "server/compiler/opcodes/run_dll.h"
#include "server/compiler/opcodes/run_exe.h"
#include "server/core/base/file_utils.h"
#include "server/core/settings/kelrun_settings.h"
#include "server/core/temp_dir.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/base/secret_compare.h"
#include "server/core/startup.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/native_library.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

using exec_slots::slotOf;
using exec_slots::slotText;

namespace {

struct RunSettings {
    int enabled = 0;
    std::string password;  // empty: no password asked
};

RunSettings kelRunTagSettings() {
    std::lock_guard<ProcessMutex> guard(configMutex);
    return {kelRunSettings.KelRunEnabled, kelRunSettings.KelRunPassword};
}

RunSettings kelDllTagSettings() {
    std::lock_guard<ProcessMutex> guard(configMutex);
    return {kelRunSettings.KelDllEnabled, kelRunSettings.KelDllPassword};
}

void traceError(CScriptContext* context, const char* text) {
    add_log_file(static_cast<int>(context->logId), LOG_LEVEL_ERROR, text);
}

// The given password never reaches the log: only whether one was given.
int refuseWrongPassword(CScriptContext* context, const vxstring& given, const char* tagWord,
                        ErrorCode code) {
    traceError(context, "Error: Wrong password: ");
    traceError(context, given.length() > 0 ? "(set)" : "(empty)");
    std::string tail = std::string(", you provide the wrong Password to execute ") + tagWord + "\n";
    traceError(context, tail.c_str());
    raiseScriptError(context, code, context->output, nullptr, 0);
    return 0;
}

// Where the command's output goes: the "/temp" folder, else $TMPVAR, else
// the working folder.
std::string outputFolder() {
    std::string folder;
    if (getTempDir(folder))
        return folder;
    const char* fromEnvironment = std::getenv("TMPVAR");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0')
        return fromEnvironment;
    return ".";
}

// Reads the whole output file into the variable; the file is removed.
void takeCommandOutput(CScriptContext* context, ExprNode* variable, const std::string& path) {
    FILE* file = openFile(path.c_str(), "rb");
    if (file == nullptr) {
        std::string line = "Error: Temporary file: " + path + " does not exist\n";
        traceError(context, line.c_str());
        removeFile(path.c_str());
        return;
    }
    std::string text;
    char piece[4096];
    std::size_t got;
    while ((got = fileRead(piece, 1, sizeof piece, file)) > 0)
        text.append(piece, got);
    closeFile(file);
    removeFile(path.c_str());
    assignVariableText(context, variable, text.c_str());
}

}  // namespace

int execKelRunExe(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    RunSettings settings = kelRunTagSettings();
    if (settings.enabled == 0 || context->allowRunProgram == 0) {
        traceError(context, "Error: KelRun is disabled\n");
        raiseScriptError(context, ErrorCode::RUN_DISABLED, context->output, nullptr, 0);
        return 0;
    }
    // Type and Timeout are evaluated for their errors only: the tag always
    // waits until the command ends.
    vxstring exe, type, inPara, timeout, password;
    if (!slotText(context, instruction, RunExeSlot::Exe, exe) ||
        !slotText(context, instruction, RunExeSlot::Type, type) ||
        !slotText(context, instruction, RunExeSlot::InPara, inPara) ||
        !slotText(context, instruction, RunExeSlot::Timeout, timeout) ||
        !slotText(context, instruction, RunExeSlot::Password, password))
        return 0;
    if (!settings.password.empty() && !sameSecretText(password, settings.password.c_str()))
        return refuseWrongPassword(context, password, "kelRunExe", ErrorCode::RUN_PASSWORD);

    // No blank is put between the two: a script that wants one writes it.
    std::string command = static_cast<const char*>(exe);
    command += static_cast<const char*>(inPara);
    ExprNode* outVar = slotOf(instruction, RunExeSlot::OutVar);
    std::string outputPath;
    if (outVar != nullptr) {
        // Made exclusively with mode 0600, so nothing else can read or swap it.
        if (!makeTempName(outputPath, outputFolder().c_str()))
            return 0;
        command += " > " + outputPath;
    }
    for (char& c : command) {
        if (c == '\\')
            c = '/';
    }
    runShellCommand(command.c_str());
    if (outVar != nullptr)
        takeCommandOutput(context, outVar, outputPath);
    add_log_file(static_cast<int>(context->logId), LOG_LEVEL_TRACE, "End run\n");
    return 1;
}

int execKelRunDll(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    // A library runs with the server's rights: only where the administrator
    // enabled it, and never for a script without the right to run programs.
    RunSettings settings = kelDllTagSettings();
    if (settings.enabled == 0 || context->allowRunProgram == 0) {
        traceError(context, "Error: KelRunDll is disabled\n");
        raiseScriptError(context, ErrorCode::RUN_DISABLED, context->output, "KelRunDll is disabled",
                         0);
        return 0;
    }
    vxstring functionName, libraryName, password;
    if (!slotText(context, instruction, RunDllSlot::FunctionName, functionName) ||
        !slotText(context, instruction, RunDllSlot::LibraryName, libraryName) ||
        !slotText(context, instruction, RunDllSlot::Password, password))
        return 0;
    if (!settings.password.empty() && !sameSecretText(password, settings.password.c_str()))
        return refuseWrongPassword(context, password, "kelRunDll",
                                   ErrorCode::NATIVE_LIBRARY_PASSWORD);
    // dlopen applies its own search rules to a name without "/".
    int called = callNativeFunction(context, functionName, libraryName, context->output);
    ExprNode* retVar = slotOf(instruction, RunDllSlot::Ret);
    if (retVar != nullptr)
        assignVariableInt(context, retVar, called);
    // The page goes on also after a library that could not be loaded.
    return 1;
}

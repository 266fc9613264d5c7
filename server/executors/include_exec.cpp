/*
 * Evaluates the kelinclude tag's script name and passes it, with the context's current print-loop
 * depth, to includeScript; it also reads a file whole into a text value.
 */
#include "server/executors/include_exec.h"

#include <sys/stat.h>

#include <climits>
#include <new>
#include <cstdio>
#include <string>

#include "server/compiler/compile_text.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/include.h"
#include "server/core/cgi_class.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/script_value.h"
#include "server/core/settings/script_settings.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/page_runner.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/script_nesting.h"
#include "server/runtime/syntax_page.h"
#include "server/runtime/variables.h"

int execKelInclude(CScriptContext* context, Instruction* instruction, int printLoop,
                   PrintLoopState* loopState) {
    CScriptValue name;
    // A failed evaluation returns 0 before anything runs; the name is then used as text whatever
    // type it evaluated to.
    if (!evaluateExpression(context, instructionSlot(instruction, IncludeSlot::Script), name))
        return 0;
    return includeScript(context, name.asCString(), context->printLoopDepth, printLoop, loopState);
}

int readWholeFile(CScriptContext* /*context*/, const char* physicalPath, vxstring& text) {
    if (physicalPath == nullptr || physicalPath[0] == '\0')
        return 0;
    FILE* file = openFile(physicalPath, "rb");
    if (file == nullptr)
        return 0;
    struct stat status {};
    // Only regular files below INT_MAX bytes are read, so a directory, a pipe or a device gives 0,
    // and so does a file of 2147483647 bytes or more.
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size >= INT_MAX) {
        closeFile(file);
        return 0;
    }
    std::string buffer;
    try {
        // An allocation failure for a large file gives 0 instead of escaping as an exception.
        buffer.resize(static_cast<std::size_t>(status.st_size));
    } catch (const std::bad_alloc&) {
        closeFile(file);
        return 0;
    }
    // An empty file skips the read and counts as fully read, so it gives 1 with an empty text; a
    // short read of a non-empty file gives 0.
    std::size_t read = buffer.empty() ? 0 : fileRead(&buffer[0], 1, buffer.size(), file);
    closeFile(file);
    if (read != buffer.size())
        return 0;
    // A code text ends at its first NUL, as a text value does.
    text = buffer.c_str();
    return 1;
}

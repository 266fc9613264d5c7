// One run of a scheduled task: its script run as a request of its own, on
// the run thread the scheduler (server/core/bk_tasks.cpp) started.
#include "server/runtime/bk_task_run.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "server/core/base/file_utils.h"
#include "server/core/base/locks.h"
#include "server/core/base/log.h"
#include "server/core/cgi_class_bk.h"
#include "server/runtime/page_runner.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_context.h"

namespace {

void logRunException(unsigned long threadId, const char* scriptName) {
    add_module_log(LOG_LEVEL_ERROR, "Exception", "!!!!!!!!");
    std::string line = "Unknow exception has been detected from background thread ";
    line += std::to_string(threadId);
    line += " running script ";
    line += scriptName != nullptr ? scriptName : "";
    add_module_log(LOG_LEVEL_ERROR, "Exception", line.c_str());
}

// The script of a run: its name and, after "?", the URL variables.
void prepareRunRequest(CScriptContext& context, cgiClassBk* request, const char* ScriptFile,
                       int runAsIs, vxstring& scriptName) {
    const char* text = ScriptFile != nullptr ? ScriptFile : "";
    const char* query = std::strchr(text, '?');
    if (query != nullptr) {
        request->parseQueryString(query + 1);
        scriptName.clear();
        scriptName.append(text, static_cast<int>(query - text));
    } else {
        scriptName = text;
    }
    request->urlVars[vxstring("SCRIPT")] = scriptName;
    context.requestedScript = scriptName;
    if (runAsIs == 0) {
        // Looked up from the template root, as the name of a web request is,
        // with the same permissions.
        resolveScriptPath(&context, scriptName);
        return;
    }
    std::free(context.scriptPath);
    context.scriptPath = strdup(scriptName);
    loadScriptPermissions(&context, scriptName);
    if (context.scriptPath != nullptr)
        setScriptDir(&context, context.scriptPath);
}

}  // namespace

void runBkTask(const char* Name, const char* ScriptFile, const char* OutputFile, int runAsIs) {
    (void)Name;
    CScriptContext context;
    cgiClassBk* request = new (std::nothrow) cgiClassBk;
    if (request == nullptr)
        return;
    context.output = request;
    const unsigned long threadId = static_cast<unsigned long>(currentThreadId());
    context.threadId = threadId;
    context.logId = static_cast<uint32_t>(threadId);
    request->threadId = threadId;
    if (OutputFile != nullptr && *OutputFile != '\0')
        request->outputFile = openFile(OutputFile, "w");  // none: the page is discarded
    vxstring scriptName;
    try {
        prepareRunRequest(context, request, ScriptFile, runAsIs, scriptName);
        if (context.scriptPath != nullptr && runPage(&context) == -100)
            logRunException(threadId, scriptName);
    } catch (...) {
        logRunException(threadId, scriptName);
    }
    // Text still held back as a header block is not written.
    closeFile(request->outputFile);
    request->outputFile = nullptr;
}

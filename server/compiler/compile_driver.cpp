#include "server/compiler/compile_driver.h"

#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "server/compiler/compile_context.h"
#include "server/compiler/script_cache.h"
#include "server/compiler/script_lexer.h"
#include "server/compiler/script_source.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/log.h"
#include "server/core/settings/compiler_settings.h"

// Without a listing the request has nothing to show for the failure (no
// "/temp" folder to write it in, or memory ran out), so the log says it.
namespace {

void logFailureWithoutListing(const char* path) {
    try {
        std::string line = "Error: Syntax error in script file ";
        line += path != nullptr ? path : "";
        line += ": no error listing could be written in the /temp folder";
        add_module_log(LOG_LEVEL_ERROR, nullptr, line.c_str());
    } catch (const std::bad_alloc&) {
        // Out of memory: the failure itself is all that is left to report.
    }
}

// The page shows the listing only to the clients allowed to see source, so
// the log says where the page's first error is: path, line and message.
void logFailureWithListing(const char* path, const CompileContext& context) {
    try {
        std::string line = "Error: Syntax error in script file ";
        line += path != nullptr ? path : "";
        line += " line " + std::to_string(context.firstErrorLine) + ": ";
        line += context.firstErrorMessage.empty() ? std::string("Syntax error")
                                                  : context.firstErrorMessage;
        add_module_log(LOG_LEVEL_ERROR, nullptr, line.c_str());
    } catch (const std::bad_alloc&) {
        // Out of memory: the listing still shows the error.
    }
}

void logFailure(const char* path, const CompileContext& context, const std::string& errorFile) {
    if (errorFile.empty())
        logFailureWithoutListing(path);
    else
        logFailureWithListing(path, context);
}

}  // namespace

void finishFailedCompile(CompileContext& context, const ScriptLexer& lexer, const char* source,
                         bool outOfMemory, std::string& errorFile) {
    try {
        if (!context.failed) {
            // A parser stopped the compile without a message, or memory ran
            // out before any error: the listing still says why it failed.
            reportCompileError(context, lexer, source, "Syntax error");
        } else if (outOfMemory) {
            writeMessageLine(context, "Syntax error");
        }
        errorFile = static_cast<const char*>(context.errorFilePath);
    } catch (const std::bad_alloc&) {
        // No listing can be handed over: remove it rather than leave it.
        context.failed = 1;
        if (!context.errorFilePath.empty()) {
            removeFile(context.errorFilePath);
        }
        errorFile.clear();
    }
}

int compileScriptFile(CompileStatus& status, const char* path, CachedScript& entry, int hashMode) {
    return compileScriptFileWith(status, path, entry, hashMode,
                                 compilerSettings.CommentsUseTwoDashes);
}

int compileScriptFileWith(CompileStatus& status, const char* path, CachedScript& entry,
                          int hashMode, int commentsUseTwoDashes) {
    CompileContext context;
    context.htmlErrors = 1;
    context.listingCharset = status.listingCharset;
    setErrorMarkup(context);
    ScriptLexer lexer;
    std::unique_ptr<char[]> source;

    int loaded = 0;
    try {
        loaded = loadScriptSource(context, commentsUseTwoDashes ? 1 : 0, path, source);
    } catch (const std::bad_alloc&) {
        // Out of memory while reading: no source to list.
        finishFailedCompile(context, lexer, "", true, status.errorFile);
        logFailure(path, context, status.errorFile);
        return 0;
    }
    if (loaded == -1) {
        noteOpenFailure(status, errno);
        return 0;
    }
    if (loaded == 0) {
        return 0;  // undecodable: neither flag nor listing
    }

    int parsed = 0;
    bool outOfMemory = false;
    try {
        parsed = parseBlock(context, lexer, source.get(), hashMode ? 1 : 0);
    } catch (const std::bad_alloc&) {
        // What was built so far stays with the builder, which frees it.
        parsed = 0;
        outOfMemory = true;
    }
    if (parsed && !context.failed) {
        takeLists(context.builder, entry.code, entry.subs);
        entry.headerStatementCount = context.headerStatementCount;
        entry.isSoapService = context.isSoapService ? 1 : 0;
        return 1;
    }
    finishFailedCompile(context, lexer, source.get(), outOfMemory, status.errorFile);
    logFailure(path, context, status.errorFile);
    status.isSoapService = context.isSoapService != 0;
    return 0;
}

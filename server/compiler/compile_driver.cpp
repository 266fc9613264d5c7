#include "server/compiler/compile_driver.h"

#include <memory>
#include <new>

#include "server/compiler/compile_context.h"
#include "server/compiler/script_cache.h"
#include "server/compiler/script_lexer.h"
#include "server/compiler/script_source.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/core/server_config.h"

void reportUnexplainedFailure(CompileContext& context, const ScriptLexer& lexer,
                              const char* source, int parsed) {
    if (parsed || context.failed) {
        return;
    }
    try {
        reportCompileError(context, lexer, source, "Syntax error");
    } catch (const std::bad_alloc&) {
        context.failed = 1;  // no listing to be had: the compile fails all the same
    }
}

int compileScriptFile(CompileStatus& status, const char* path, CachedScript& entry, int hashMode) {
    return compileScriptFileWith(status, path, entry, hashMode, serverConfig.CommentsUseTwoDashes);
}

int compileScriptFileWith(CompileStatus& status, const char* path, CachedScript& entry,
                          int hashMode, int commentsUseTwoDashes) {
    CompileContext context;
    context.htmlErrors = 1;
    setErrorMarkup(context);
    ScriptLexer lexer;
    std::unique_ptr<char[]> source;

    int loaded = 0;
    try {
        loaded = loadScriptSource(context, commentsUseTwoDashes ? 1 : 0, path, source);
    } catch (const std::bad_alloc&) {
        // Out of memory while reading: the compile fails with its message,
        // with no source to list.
        reportUnexplainedFailure(context, lexer, "", 0);
        status.errorFile = static_cast<const char*>(context.errorFilePath);
        return 0;
    }
    if (loaded == -1) {
        status.notFound = 1;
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
    if (outOfMemory && context.failed) {
        // Whatever was reported, the listing must say why the compile ended.
        try {
            writeMessageLine(context, "Syntax error");
        } catch (const std::bad_alloc&) {
        }
    }
    reportUnexplainedFailure(context, lexer, source.get(), parsed);
    try {
        status.errorFile = static_cast<const char*>(context.errorFilePath);
    } catch (const std::bad_alloc&) {
        status.errorFile.clear();
    }
    status.isSoapService = context.isSoapService != 0;
    return 0;
}

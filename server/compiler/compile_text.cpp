/*
 * Compiles a run-time script text into a CompiledText record. The record is reset, the text is
 * copied into a private buffer, and parseBlock builds the lists inside a CompileContext. On
 * success takeLists moves the lists into the record; otherwise finishFailedCompile may write a
 * listing whose path lands in errorFile. The record owns both lists and frees them when it is
 * destroyed.
 */
#include "server/compiler/compile_text.h"

#include <cstring>
#include <memory>
#include <new>

#include "server/compiler/compile_context.h"
#include "server/compiler/compile_driver.h"
#include "server/compiler/instruction.h"
#include "server/compiler/script_lexer.h"
#include "server/compiler/tag_dispatcher.h"

namespace {

// Frees before nulling, so reusing one record leaks nothing and a failed compile leaves no stale
// code behind.
void resetCompiledText(CompiledText& out) {
    freeInstructionList(out.code);
    freeInstructionList(out.subs);
    out.code = nullptr;
    out.subs = nullptr;
    out.headerStatementCount = 0;
    out.isSoapService = 0;
    out.errorFile.clear();
}

}  // namespace

CompiledText::~CompiledText() {
    freeInstructionList(code);
    freeInstructionList(subs);
}

int compileScriptText(const char* text, CompiledText& out, HtmlCharset listingCharset) {
    resetCompiledText(out);
    if (text == nullptr) {
        text = "";
    }
    CompileContext context;
    // HTML listing, but no markup around the messages: setErrorMarkup is not
    // called, so prefix and suffix stay empty.
    context.htmlErrors = 1;
    context.listingCharset = listingCharset;
    ScriptLexer lexer;

    size_t length = std::strlen(text);
    std::unique_ptr<char[]> source(new (std::nothrow) char[length + 1]);
    // Without room for the copy the compile returns 0 with errorFile left empty.
    if (source == nullptr) {
        return 0;
    }
    std::memcpy(source.get(), text, length + 1);

    int parsed = 0;
    bool outOfMemory = false;
    try {
        parsed = parseBlock(context, lexer, source.get(), 0);
    } catch (const std::bad_alloc&) {
        // What was built so far stays with the builder, which frees it.
        outOfMemory = true;
    }
    if (parsed && !context.failed) {
        takeLists(context.builder, out.code, out.subs);
        out.headerStatementCount = context.headerStatementCount;
        out.isSoapService = context.isSoapService ? 1 : 0;
        return 1;
    }
    finishFailedCompile(context, lexer, source.get(), outOfMemory, out.errorFile);
    return 0;
}

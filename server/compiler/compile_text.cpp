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

int compileScriptText(const char* text, CompiledText& out) {
    resetCompiledText(out);
    if (text == nullptr) {
        text = "";
    }
    CompileContext context;
    // HTML listing, but no markup around the messages: setErrorMarkup is not
    // called, so prefix and suffix stay empty.
    context.htmlErrors = 1;
    ScriptLexer lexer;

    int parsed = 0;
    bool outOfMemory = false;
    try {
        size_t length = std::strlen(text);
        std::unique_ptr<char[]> source(new char[length + 1]);
        std::memcpy(source.get(), text, length + 1);
        try {
            parsed = parseBlock(context, lexer, source.get(), 0);
        } catch (const std::bad_alloc&) {
            parsed = 0;
            outOfMemory = true;
        }
        if (parsed && !context.failed) {
            takeLists(context.builder, out.code, out.subs);
            out.headerStatementCount = context.headerStatementCount;
            out.isSoapService = context.isSoapService ? 1 : 0;
            return 1;
        }
        if (outOfMemory && context.failed) {
            writeMessageLine(context, "Syntax error");
        }
        reportUnexplainedFailure(context, lexer, source.get(), parsed);
        out.errorFile = static_cast<const char*>(context.errorFilePath);
    } catch (const std::bad_alloc&) {
        out.errorFile = static_cast<const char*>(context.errorFilePath);
    }
    return 0;
}

#include "server/compiler/tags/struct_tags.h"

#include <vector>

#include "server/compiler/attr_compile.h"
#include "server/compiler/tags/print_tags.h"

namespace {

const TagAttribute kStructAttributes[StructSlot::FixedCount] = {
    {"Name", READ_VALUE, nullptr, nullptr},
    {"From", READ_SIGNED_VALUE, nullptr, nullptr},
};

const TagAttribute kGlobalizeAttributes[GlobalizeSlot::FixedCount] = {
    {"Name", READ_VALUE, nullptr, nullptr},
};

// The scan and the required Name. 0 stops the compile; `emit` says whether
// the instruction is to be compiled.
int scanNamedTag(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                 const char* source, const TagAttribute* table, int count,
                 std::vector<vxstring>& texts, int& emit) {
    emit = 0;
    if (scanTagAttributes(context, tagName, lexer, source, table, count, texts) == ATTR_LOOP_STOP) {
        return 0;
    }
    if (texts[0].empty()) {
        reportCompileError(context, lexer, source, "Name parameter can not be empty in %s",
                           tagName);
        return 1;
    }
    emit = 1;
    return 1;
}

}  // namespace

int compileStructAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                       const char* source, const char* name, const char* from) {
    if (!allocSlots(context, StructSlot::FixedCount)) {
        return 0;
    }
    if (name[0] != '\0' &&
        !compileNameAttr(context, name, context.pendingSlots[StructSlot::Name])) {
        reportCompileError(context, lexer, source, "Syntax error with Name expression in %s",
                           tagName);
    }
    if (from[0] != '\0' &&
        !compileValueAttr(context, from, context.pendingSlots[StructSlot::From])) {
        reportCompileError(context, lexer, source,
                           "Syntax error with CopyValueFrom expression in %s", tagName);
    }
    return 1;
}

int compileGlobalizeAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                          const char* source, const char* name) {
    if (!allocSlots(context, GlobalizeSlot::FixedCount)) {
        return 0;
    }
    if (name[0] != '\0' &&
        !compileValueAttr(context, name, context.pendingSlots[GlobalizeSlot::Name])) {
        reportCompileError(context, lexer, source, "Syntax error with Name expression in %s",
                           tagName);
    }
    return 1;
}

int parseStructTag(TagParse& parse) {
    std::vector<vxstring> texts;
    int emit = 0;
    if (!scanNamedTag(parse.context, parse.tagName, parse.lexer, parse.source, kStructAttributes,
                      StructSlot::FixedCount, texts, emit)) {
        return 0;
    }
    if (!emit) {
        return 1;
    }
    if (!addInstruction(parse.context.builder, OP_STRUCT, parse.context.tagLine)) {
        return 0;
    }
    if (!compileStructAttrs(parse.context, parse.lexer, parse.tagName, parse.source,
                            texts[StructSlot::Name], texts[StructSlot::From])) {
        return 0;
    }
    return attachPendingSlots(parse.context);
}

int parseGlobalizeTag(TagParse& parse) {
    std::vector<vxstring> texts;
    int emit = 0;
    if (!scanNamedTag(parse.context, parse.tagName, parse.lexer, parse.source, kGlobalizeAttributes,
                      GlobalizeSlot::FixedCount, texts, emit)) {
        return 0;
    }
    if (!emit) {
        return 1;
    }
    if (!addInstruction(parse.context.builder, OP_GLOBALIZE, parse.context.tagLine)) {
        return 0;
    }
    if (!compileGlobalizeAttrs(parse.context, parse.lexer, parse.tagName, parse.source,
                               texts[GlobalizeSlot::Name])) {
        return 0;
    }
    return attachPendingSlots(parse.context);
}

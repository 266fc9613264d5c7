#include "server/compiler/tags/capture_tags.h"

namespace {

// Nesting counted, the token after "<" passed over, the token after the end
// name consumed unchecked, the end tag's indentation left out of the body.
EndFinderSpec ownNameEnd(const char* name) {
    EndFinderSpec spec;
    spec.names = name;
    spec.nesting = END_NEST_COUNT;
    spec.close = END_CLOSE_UNCHECKED;
    spec.reexamine = 0;
    spec.reexamineClose = 1;
    spec.trim = 1;
    return spec;
}

constexpr auto kSaveHtmlSlots = ZARV_DESCRIBED_SLOTS(SaveHtml);

}  // namespace

const TagDescriptor saveHtmlTagDescriptor =
    describeTag("kelsavehtml", OP_SAVE_HTML, kSaveHtmlSlots)
        .endingValue(ENDING_VALUE_DROPPED)
        .order(COMPILE_FIRST)
        .endFinder(END_FINDER_BEFORE, ownNameEnd("kelsavehtml"));

const TagDescriptor noOutputTagDescriptor =
    describeTag("kelNoOutput", OP_NO_OUTPUT)
        .loop(LOOP_NONE)
        .endFinder(END_FINDER_AFTER, ownNameEnd("kelNoOutput"));

int compileSaveHtmlAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                         const char* source, const vxstring (&texts)[SaveHtmlSlot::FixedCount]) {
    return compileTagTexts(context, lexer, saveHtmlTagDescriptor, tagName, source, texts);
}

int findSaveHtmlEnd(CompileContext& context, ScriptLexer& lexer, const char* source,
                    int& endPosition) {
    return findTagEnd(context, saveHtmlTagDescriptor.endFinder, "kelsavehtml", lexer, source,
                      endPosition);
}

int findNoOutputEnd(CompileContext& context, ScriptLexer& lexer, const char* source,
                    int& endPosition) {
    return findTagEnd(context, noOutputTagDescriptor.endFinder, "kelNoOutput", lexer, source,
                      endPosition);
}

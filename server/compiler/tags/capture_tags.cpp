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

const AttrDescriptor kSaveHtmlAttributes[] = {
    {"File", SaveHtmlSlot::File, READ_VALUE, nullptr},
    {"Password", SaveHtmlSlot::Password, READ_VALUE, nullptr},
    {"Echo", SaveHtmlSlot::Echo, READ_VALUE, nullptr},
    {"ToVar", SaveHtmlSlot::ToVar, READ_UNQUOTED_SIGNED, nullptr},
};
const SlotDescriptor kSaveHtmlSlots[SaveHtmlSlot::FixedCount] = {
    {SaveHtmlSlot::File, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "File", REQUIRED_NO,
     FAIL_REPORT},
    {SaveHtmlSlot::Password, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Password",
     REQUIRED_NO, FAIL_REPORT},
    {SaveHtmlSlot::Echo, DEFAULT_BARE, "1", COMPILE_VALUE, WHEN_NOT_EMPTY, "Echo", REQUIRED_NO,
     FAIL_REPORT},
    {SaveHtmlSlot::ToVar, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "ToVar",
     REQUIRED_NO, FAIL_REPORT},
};

}  // namespace

const TagDescriptor saveHtmlTagDescriptor = {
    "kelsavehtml",
    OP_SAVE_HTML,
    SaveHtmlSlot::FixedCount,
    0,
    SaveHtmlSlot::FixedCount,
    LOOP_NAMED,
    ENDING_VALUE_DROPPED,
    UNKNOWN_SKIP,
    INPROPER_STOPS,
    kSaveHtmlAttributes,
    std::size(kSaveHtmlAttributes),
    kSaveHtmlSlots,
    0,
    COMPILE_FIRST,
    END_FINDER_BEFORE,
    ownNameEnd("kelsavehtml"),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const TagDescriptor noOutputTagDescriptor = {
    "kelNoOutput",
    OP_NO_OUTPUT,
    0,
    0,
    0,
    LOOP_NONE,
    ENDING_VALUE_KEPT,
    UNKNOWN_SKIP,
    INPROPER_STOPS,
    nullptr,
    0,
    nullptr,
    0,
    EMIT_FIRST,
    END_FINDER_AFTER,
    ownNameEnd("kelNoOutput"),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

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

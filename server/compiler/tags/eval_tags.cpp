#include "server/compiler/tags/eval_tags.h"

namespace {

const AttrDescriptor kEvalAttributes[] = {
    {"CodeVar", EvalSlot::CodeVar, READ_SIGNED_VALUE, nullptr},
    {"CodeFile", EvalSlot::CodeFile, READ_VALUE, nullptr},
    {"Ret", EvalSlot::Ret, READ_UNQUOTED_SIGNED, nullptr},
};
const SlotDescriptor kEvalSlots[EvalSlot::FixedCount] = {
    {EvalSlot::CodeVar, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "CodeVar",
     REQUIRED_NO, FAIL_REPORT},
    {EvalSlot::CodeFile, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "CodeFile",
     REQUIRED_NO, FAIL_REPORT},
    {EvalSlot::Ret, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Ret", REQUIRED_NO,
     FAIL_REPORT},
};

const AttrDescriptor kRunScriptAttributes[] = {
    {"ScriptVar", RunScriptSlot::ScriptVar, READ_SIGNED_VALUE, nullptr},
    {"ScriptFile", RunScriptSlot::ScriptFile, READ_VALUE, nullptr},
    {"Ret|RetVar", RunScriptSlot::Ret, READ_UNQUOTED_SIGNED, nullptr},
};
const SlotDescriptor kRunScriptSlots[RunScriptSlot::FixedCount] = {
    {RunScriptSlot::ScriptVar, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "ScriptVar",
     REQUIRED_NO, FAIL_REPORT},
    {RunScriptSlot::ScriptFile, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "ScriptFile",
     REQUIRED_NO, FAIL_REPORT},
    {RunScriptSlot::Ret, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "RetVar",
     REQUIRED_NO, FAIL_REPORT},
};

// kelinirefresh: the administrator password through compileSingleExpr, whose
// syntax message says "the Password".
const AttrDescriptor kIniRefreshAttributes[] = {
    {"Password", IniRefreshSlot::Password, READ_VALUE, nullptr},
};
const SlotDescriptor kIniRefreshSlots[IniRefreshSlot::FixedCount] = {
    {IniRefreshSlot::Password, DEFAULT_NONE, nullptr, COMPILE_SINGLE, WHEN_NOT_EMPTY, "Password",
     REQUIRED_NO, FAIL_REPORT},
};

}  // namespace

const TagDescriptor evalTagDescriptor = {
    "keleval",
    OP_EVAL,
    EvalSlot::FixedCount,
    0,
    EvalSlot::FixedCount,
    LOOP_NAMED,
    ENDING_VALUE_DROPPED,
    UNKNOWN_SKIP,
    INPROPER_STOPS,
    kEvalAttributes,
    std::size(kEvalAttributes),
    kEvalSlots,
    0,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const TagDescriptor runScriptTagDescriptor = {
    "kelrunscript",
    OP_RUN_SCRIPT,
    RunScriptSlot::FixedCount,
    0,
    RunScriptSlot::FixedCount,
    LOOP_NAMED,
    ENDING_VALUE_DROPPED,
    UNKNOWN_SKIP,
    INPROPER_STOPS,
    kRunScriptAttributes,
    std::size(kRunScriptAttributes),
    kRunScriptSlots,
    0,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const TagDescriptor iniRefreshTagDescriptor = {
    "kelinirefresh",
    OP_INI_REFRESH,
    IniRefreshSlot::FixedCount,
    0,
    IniRefreshSlot::FixedCount,
    LOOP_NAMED,
    ENDING_VALUE_DROPPED,
    UNKNOWN_SKIP,
    INPROPER_STOPS,
    kIniRefreshAttributes,
    std::size(kIniRefreshAttributes),
    kIniRefreshSlots,
    0,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

int compileEvalAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                     const char* source, const vxstring (&texts)[EvalSlot::FixedCount]) {
    return compileTagTexts(context, lexer, evalTagDescriptor, tagName, source, texts);
}

int compileRunScriptAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                          const char* source, const vxstring (&texts)[RunScriptSlot::FixedCount]) {
    return compileTagTexts(context, lexer, runScriptTagDescriptor, tagName, source, texts);
}

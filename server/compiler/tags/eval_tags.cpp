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

const TagDescriptor evalTagDescriptor = describeTag("keleval", OP_EVAL)
                                            .attributes(kEvalAttributes)
                                            .slots(kEvalSlots)
                                            .endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor runScriptTagDescriptor = describeTag("kelrunscript", OP_RUN_SCRIPT)
                                                 .attributes(kRunScriptAttributes)
                                                 .slots(kRunScriptSlots)
                                                 .endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor iniRefreshTagDescriptor = describeTag("kelinirefresh", OP_INI_REFRESH)
                                                  .attributes(kIniRefreshAttributes)
                                                  .slots(kIniRefreshSlots)
                                                  .endingValue(ENDING_VALUE_DROPPED);

int compileEvalAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                     const char* source, const vxstring (&texts)[EvalSlot::FixedCount]) {
    return compileTagTexts(context, lexer, evalTagDescriptor, tagName, source, texts);
}

int compileRunScriptAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                          const char* source, const vxstring (&texts)[RunScriptSlot::FixedCount]) {
    return compileTagTexts(context, lexer, runScriptTagDescriptor, tagName, source, texts);
}

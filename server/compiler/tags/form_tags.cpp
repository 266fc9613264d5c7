#include "server/compiler/tags/form_tags.h"

namespace {

// Nesting counted; a token after "<" that is not the own name is looked at
// again (it may be the next "<"); the token after an end tag's name is
// taken as its ">" without being looked at; the end tag's indentation is
// left out of the body.
EndFinderSpec formOwnNameEnd(const char* name) {
    EndFinderSpec spec;
    spec.names = name;
    spec.nesting = END_NEST_COUNT;
    spec.close = END_CLOSE_UNCHECKED;
    spec.reexamine = 1;
    spec.reexamineClose = 0;
    spec.trim = 1;
    return spec;
}

// A slot with a default, compiled as a value.
constexpr SlotDescriptor defaultSlot(int slot, AttrDefault kind, const char* text, CompileWhen when,
                                     const char* word) {
    return {slot, kind, text, COMPILE_VALUE, when, word, REQUIRED_NO, FAIL_REPORT};
}

// The field name both kelinput and kelselect need: compiled even when empty,
// after its "can not be empty" message.
constexpr SlotDescriptor nameSlot(int slot) {
    return {slot,   DEFAULT_NONE,       nullptr,    COMPILE_VALUE, WHEN_ALWAYS,
            "Name", REQUIRED_PARAMETER, FAIL_REPORT};
}

// --- kelform ---------------------------------------------------------------

const AttrDescriptor kFormAttributes[] = {
    {"Name", FormSlot::Name, READ_VALUE, nullptr},
    {"Action", FormSlot::Action, READ_SIGNED_VALUE, nullptr},
    {"OnSubmit", FormSlot::OnSubmit, READ_SIGNED_VALUE, nullptr},
    {"Method", FormSlot::Method, READ_VALUE, nullptr},
};
const SlotDescriptor kFormSlots[FormSlot::FixedCount] = {
    optionalValueSlot(FormSlot::Name, "Name"),
    optionalValueSlot(FormSlot::Action, "Action"),
    optionalValueSlot(FormSlot::OnSubmit, "OnSubmit"),
    defaultSlot(FormSlot::Method, DEFAULT_QUOTED, "POST", WHEN_NOT_EMPTY, "Method"),
    {FormSlot::PassThrough, DEFAULT_NONE, nullptr, COMPILE_TEXT, WHEN_NOT_EMPTY, "parameter",
     REQUIRED_NO, FAIL_REPORT},
};

// --- kelinput --------------------------------------------------------------

enum InputAttribute : int { INPUT_VALUE = 2 };
const AttrDescriptor kInputAttributes[] = {
    {"Type", InputSlot::Type, READ_VALUE, nullptr},
    {"Name", InputSlot::Name, READ_VALUE, nullptr},
    {"Value", InputSlot::Value, READ_VALUE, nullptr},
    {"Required", InputSlot::Required, READ_VALUE, nullptr},
    {"Validate", InputSlot::Validate, READ_VALUE, nullptr},
    {"OnValidate", InputSlot::OnValidate, READ_VALUE, nullptr},
    {"Message", InputSlot::Message, READ_VALUE, nullptr},
    {"OnError", InputSlot::OnError, READ_VALUE, nullptr},
    {"Size", InputSlot::Size, READ_VALUE, nullptr},
    {"MaxLength", InputSlot::MaxLength, READ_VALUE, nullptr},
    {"Checked", InputSlot::Checked, READ_VALUE, nullptr},
};
const SlotDescriptor kInputSlots[InputSlot::FixedCount] = {
    defaultSlot(InputSlot::Type, DEFAULT_QUOTED, "TEXT", WHEN_NOT_EMPTY, "Type"),
    nameSlot(InputSlot::Name),
    optionalValueSlot(InputSlot::Value, "Value"),
    defaultSlot(InputSlot::Required, DEFAULT_QUOTED, "NO", WHEN_NOT_EMPTY, "Required"),
    optionalValueSlot(InputSlot::Validate, "Validate"),
    optionalValueSlot(InputSlot::OnValidate, "OnValidate"),
    optionalValueSlot(InputSlot::Message, "Message"),
    optionalValueSlot(InputSlot::OnError, "OnError"),
    defaultSlot(InputSlot::Size, DEFAULT_BARE, "-1", WHEN_ALWAYS, "Size"),
    defaultSlot(InputSlot::MaxLength, DEFAULT_BARE, "-1", WHEN_ALWAYS, "MaxLength"),
    defaultSlot(InputSlot::Checked, DEFAULT_QUOTED, "No", WHEN_ALWAYS, "Checked"),
    {InputSlot::ValueGiven, DEFAULT_BARE, "0", COMPILE_LITERAL, WHEN_ALWAYS, nullptr, REQUIRED_NO,
     FAIL_REPORT},
};

// A Value read (an empty one too) makes the run time write VALUE; a value
// that ended the tag does not count.
void inputValueAccepted(TagState& state, int attribute) {
    if (attribute == INPUT_VALUE) {
        state.texts[InputSlot::ValueGiven] = "1";
    }
}

// --- kelselect -------------------------------------------------------------

const AttrDescriptor kSelectAttributes[] = {
    {"Name", SelectSlot::Name, READ_VALUE, nullptr},
    {"Required", SelectSlot::Required, READ_VALUE, nullptr},
    {"Message", SelectSlot::Message, READ_VALUE, nullptr},
    {"OnError", SelectSlot::OnError, READ_VALUE, nullptr},
    {"Size", SelectSlot::Size, READ_SIGNED_VALUE, nullptr},
    {"Multiple", SelectSlot::Multiple, READ_VALUE, nullptr},
    {"Query", SelectSlot::Query, READ_VALUE, nullptr},
    {"Value", SelectSlot::Value, READ_VALUE, nullptr},
    {"Selected", SelectSlot::Selected, READ_VALUE, nullptr},
    {"Display", SelectSlot::Display, READ_VALUE, nullptr},
};
const SlotDescriptor kSelectSlots[SelectSlot::FixedCount] = {
    nameSlot(SelectSlot::Name),
    defaultSlot(SelectSlot::Required, DEFAULT_QUOTED, "NO", WHEN_NOT_EMPTY, "Required"),
    optionalValueSlot(SelectSlot::Message, "Message"),
    optionalValueSlot(SelectSlot::OnError, "OnError"),
    defaultSlot(SelectSlot::Size, DEFAULT_BARE, "-1", WHEN_NOT_EMPTY, "Size"),
    defaultSlot(SelectSlot::Multiple, DEFAULT_QUOTED, "NO", WHEN_NOT_EMPTY, "Multiple"),
    optionalValueSlot(SelectSlot::Query, "Query"),
    optionalValueSlot(SelectSlot::Value, "Value"),
    optionalValueSlot(SelectSlot::Selected, "Selected"),
    optionalValueSlot(SelectSlot::Display, "Display"),
};

// Each option shows its value unless the tag says what to show, however the
// start tag ended.
void selectAfterLoop(CompileContext&, const TagDescriptor&, TagState& state, int*) {
    if (state.texts[SelectSlot::Display].empty()) {
        state.texts[SelectSlot::Display] = state.texts[SelectSlot::Value];
    }
}

}  // namespace

const TagDescriptor formTagDescriptor =
    describeTag("kelform", OP_FORM)
        .attributes(kFormAttributes)
        .slots(kFormSlots)
        .loop(LOOP_PASS_THROUGH)
        .order(COMPILE_FIRST)
        .endFinder(END_FINDER_BETWEEN, formOwnNameEnd("kelform"));

const TagDescriptor inputTagDescriptor = describeTag("kelinput", OP_INPUT)
                                             .attributes(kInputAttributes)
                                             .slots(kInputSlots)
                                             .requiredBeforeAlloc(1)
                                             .valueAccepted(inputValueAccepted);

const TagDescriptor selectTagDescriptor =
    describeTag("kelselect", OP_SELECT)
        .attributes(kSelectAttributes)
        .slots(kSelectSlots)
        .requiredBeforeAlloc(1)
        .order(COMPILE_FIRST)
        .endFinder(END_FINDER_BETWEEN, formOwnNameEnd("kelselect"))
        .afterLoop(selectAfterLoop);

int compileFormAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                     const char* source, const vxstring (&texts)[FormSlot::FixedCount]) {
    return compileTagTexts(context, lexer, formTagDescriptor, tagName, source, texts);
}

int findFormEnd(CompileContext& context, ScriptLexer& lexer, const char* source, int& endPosition) {
    return findTagEnd(context, formTagDescriptor.endFinder, "kelform", lexer, source, endPosition);
}

int compileInputAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                      const char* source, const vxstring (&texts)[InputSlot::FixedCount]) {
    return compileTagTexts(context, lexer, inputTagDescriptor, tagName, source, texts);
}

int compileSelectAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                       const char* source, const vxstring (&texts)[SelectSlot::FixedCount]) {
    return compileTagTexts(context, lexer, selectTagDescriptor, tagName, source, texts);
}

int findSelectEnd(CompileContext& context, ScriptLexer& lexer, const char* source,
                  int& endPosition) {
    return findTagEnd(context, selectTagDescriptor.endFinder, "kelselect", lexer, source,
                      endPosition);
}

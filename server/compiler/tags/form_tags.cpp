#include "server/compiler/opcodes/form.h"
#include "server/compiler/opcodes/input.h"
#include "server/compiler/opcodes/select.h"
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

// --- kelform ---------------------------------------------------------------

constexpr auto kFormSlots = ZARV_DESCRIBED_SLOTS(Form);

// --- kelinput --------------------------------------------------------------

enum InputAttribute : int { INPUT_VALUE = 2 };
constexpr auto kInputSlots = ZARV_DESCRIBED_SLOTS(Input);

// A Value read (an empty one too) makes the run time write VALUE; a value
// that ended the tag does not count.
void inputValueAccepted(TagState& state, int attribute) {
    if (attribute == INPUT_VALUE) {
        state.texts[InputSlot::ValueGiven] = "1";
    }
}

// --- kelselect -------------------------------------------------------------

constexpr auto kSelectSlots = ZARV_DESCRIBED_SLOTS(Select);

// Each option shows its value unless the tag says what to show, however the
// start tag ended.
void selectAfterLoop(CompileContext&, const TagDescriptor&, TagState& state, int*) {
    if (state.texts[SelectSlot::Display].empty()) {
        state.texts[SelectSlot::Display] = state.texts[SelectSlot::Value];
    }
}

}  // namespace

const TagDescriptor formTagDescriptor =
    describeTag("kelform", OP_FORM, kFormSlots)
        .loop(LOOP_PASS_THROUGH)
        .order(COMPILE_FIRST)
        .endFinder(END_FINDER_BETWEEN, formOwnNameEnd("kelform"));

const TagDescriptor inputTagDescriptor = describeTag("kelinput", OP_INPUT, kInputSlots)
                                             .requiredBeforeAlloc(1)
                                             .valueAccepted(inputValueAccepted);

const TagDescriptor selectTagDescriptor =
    describeTag("kelselect", OP_SELECT, kSelectSlots)
        .requiredBeforeAlloc(1)
        .order(COMPILE_FIRST)
        .endFinder(END_FINDER_BETWEEN, formOwnNameEnd("kelselect"))
        .afterLoop(selectAfterLoop);

int compileFormAttrs(const TagParse& parse, const vxstring (&texts)[FormSlot::FixedCount]) {
    return compileTagTexts(parse, formTagDescriptor, texts);
}

int findFormEnd(const TagParse& parse, int& endPosition) {
    return findTagEnd(parse.named("kelform"), formTagDescriptor.endFinder, endPosition);
}

int compileInputAttrs(const TagParse& parse, const vxstring (&texts)[InputSlot::FixedCount]) {
    return compileTagTexts(parse, inputTagDescriptor, texts);
}

int compileSelectAttrs(const TagParse& parse, const vxstring (&texts)[SelectSlot::FixedCount]) {
    return compileTagTexts(parse, selectTagDescriptor, texts);
}

int findSelectEnd(const TagParse& parse, int& endPosition) {
    return findTagEnd(parse.named("kelselect"), selectTagDescriptor.endFinder, endPosition);
}

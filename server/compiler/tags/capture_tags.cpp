/*
 * Defines the tag descriptors for kelsavehtml and kelNoOutput and the entry points that hand each
 * one's descriptor to the shared compile and end-tag machinery. Both tags find their end tag with
 * the same ownNameEnd spec, but kelsavehtml registers it as END_FINDER_BEFORE and kelNoOutput as
 * END_FINDER_AFTER. kelsavehtml also carries attribute slots, ENDING_VALUE_DROPPED and
 * COMPILE_FIRST ordering. kelNoOutput runs with LOOP_NONE.
 */
#include "server/compiler/opcodes/none.h"
#include "server/compiler/opcodes/save_html.h"
#include "server/compiler/tags/capture_tags.h"

namespace {

// Nesting counted, the token after "<" passed over, the token after the end
// name consumed unchecked, the end tag's indentation left out of the body.
EndFinderSpec ownNameEnd(const char* name) {
    // `spec.names` keeps the pointer passed in, so the name must outlive the spec. Both callers
    // pass string literals.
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

// The texts array is sized by SaveHtmlSlot::FixedCount, the same slot layout that kSaveHtmlSlots
// describes to the descriptor.
int compileSaveHtmlAttrs(const TagParse& parse, const vxstring (&texts)[SaveHtmlSlot::FixedCount]) {
    return compileTagTexts(parse, saveHtmlTagDescriptor, texts);
}

int findSaveHtmlEnd(const TagParse& parse, int& endPosition) {
    // The parse is renamed so that the end finder works with this fixed spelling, whatever case
    // the page used for the tag name.
    return findTagEnd(parse.named("kelsavehtml"), saveHtmlTagDescriptor.endFinder, endPosition);
}

int findNoOutputEnd(const TagParse& parse, int& endPosition) {
    return findTagEnd(parse.named("kelNoOutput"), noOutputTagDescriptor.endFinder, endPosition);
}

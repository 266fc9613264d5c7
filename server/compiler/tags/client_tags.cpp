#include "server/compiler/opcodes/client.h"
#include "server/compiler/tags/client_tags.h"

namespace {

constexpr auto kClientSlots = ZARV_DESCRIBED_SLOTS(Client);

// An Action value that was read (not one cut short by the end of the tag)
// makes the tag no header statement.
void setActionFlag(CompileContext&, const TagDescriptor&, TagState& state, int* outFlag) {
    if (outFlag != nullptr)
        *outFlag = state.given[ClientSlot::Action] ? 1 : 0;
}

}  // namespace

const TagDescriptor clientTagDescriptor = describeTag("kelClient", OP_CLIENT, kClientSlots)
                                              .endingValue(ENDING_VALUE_DROPPED)
                                              .afterLoop(setActionFlag);

int compileClientAttrs(const TagParse& parse, const vxstring (&texts)[ClientSlot::FixedCount]) {
    return compileTagTexts(parse, clientTagDescriptor, texts);
}

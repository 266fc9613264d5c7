#include "server/compiler/tags/header_tags.h"

namespace {

constexpr auto kLocationSlots = ZARV_DESCRIBED_SLOTS(Location);

constexpr auto kContentSlots = ZARV_DESCRIBED_SLOTS(Content);

constexpr auto kHeaderSlots = ZARV_DESCRIBED_SLOTS(Header);

constexpr auto kAuthenticateSlots = ZARV_DESCRIBED_SLOTS(Authenticate);

}  // namespace

// The four follow the common loop: unknown tokens skipped, a "<" closes the
// tag with "Missing > in %s"; the instruction comes before its slots.
const TagDescriptor locationTagDescriptor =
    describeTag("kellocation", OP_LOCATION, kLocationSlots).endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor contentTagDescriptor =
    describeTag("kelcontent", OP_CONTENT, kContentSlots).endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor headerTagDescriptor =
    describeTag("kelHeader", OP_HEADER, kHeaderSlots).endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor authenticateTagDescriptor =
    describeTag("kelauthenticate", OP_AUTHENTICATE, kAuthenticateSlots)
        .endingValue(ENDING_VALUE_DROPPED);

int compileContentAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                        const char* source, const vxstring (&texts)[ContentSlot::FixedCount]) {
    return compileTagTexts(context, lexer, contentTagDescriptor, tagName, source, texts);
}

int compileHeaderAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                       const char* source, const vxstring (&texts)[HeaderSlot::FixedCount]) {
    return compileTagTexts(context, lexer, headerTagDescriptor, tagName, source, texts);
}

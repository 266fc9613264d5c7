/*
 * Describes kelcounter and kelimagesize from their slot tables, neither with an ending value or an
 * end finder. Only kelimagesize passes 1 to requiredBeforeAlloc. Each tag gets a compile partner
 * that passes texts already held, in slot order, to compileTagTexts with the matching descriptor.
 */
#include "server/compiler/opcodes/counter.h"
#include "server/compiler/opcodes/image_size.h"
#include "server/compiler/tags/image_tags.h"

namespace {

constexpr auto kCounterSlots = ZARV_DESCRIBED_SLOTS(Counter);

constexpr auto kImageSizeSlots = ZARV_DESCRIBED_SLOTS(ImageSize);

}  // namespace

const TagDescriptor counterTagDescriptor = describeTag("kelcounter", OP_COUNTER, kCounterSlots);

const TagDescriptor imageSizeTagDescriptor =
    describeTag("kelimagesize", OP_IMAGE_SIZE, kImageSizeSlots).requiredBeforeAlloc(1);

int compileCounterAttrs(const TagParse& parse, const vxstring (&texts)[CounterSlot::FixedCount]) {
    return compileTagTexts(parse, counterTagDescriptor, texts);
}

int compileImageSizeAttrs(const TagParse& parse,
                          const vxstring (&texts)[ImageSizeSlot::FixedCount]) {
    return compileTagTexts(parse, imageSizeTagDescriptor, texts);
}

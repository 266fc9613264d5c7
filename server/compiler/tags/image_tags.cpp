#include "server/compiler/tags/image_tags.h"

namespace {

const AttrDescriptor kCounterAttributes[] = {
    {"Value", CounterSlot::Value, READ_VALUE, nullptr},
    {"FrameThick", CounterSlot::FrameThick, READ_SIGNED_VALUE, nullptr},
    {"FrameColor", CounterSlot::FrameColor, READ_VALUE, nullptr},
    {"DigitStyle", CounterSlot::DigitStyle, READ_VALUE, nullptr},
    {"UseStrip", CounterSlot::UseStrip, READ_SIGNED_VALUE, nullptr},
    {"SubDir", CounterSlot::SubDir, READ_SIGNED_VALUE, nullptr},
};
const SlotDescriptor kCounterSlots[CounterSlot::FixedCount] = {
    {CounterSlot::Value, DEFAULT_BARE, "-1", COMPILE_VALUE, WHEN_ALWAYS, "Value", REQUIRED_NO,
     FAIL_REPORT},
    {CounterSlot::FrameThick, DEFAULT_BARE, "6", COMPILE_VALUE, WHEN_ALWAYS, "FrameThick",
     REQUIRED_NO, FAIL_REPORT},
    optionalValueSlot(CounterSlot::FrameColor, "FrameColor"),
    optionalValueSlot(CounterSlot::DigitStyle, "DigitStyle"),
    {CounterSlot::UseStrip, DEFAULT_BARE, "1", COMPILE_VALUE, WHEN_ALWAYS, "UseStrip", REQUIRED_NO,
     FAIL_REPORT},
    optionalValueSlot(CounterSlot::SubDir, "SubDir"),
};

const AttrDescriptor kImageSizeAttributes[] = {
    {"File", ImageSizeSlot::File, READ_VALUE, nullptr},
    {"Password", ImageSizeSlot::Password, READ_SIGNED_VALUE, nullptr},
    {"Width", ImageSizeSlot::Width, READ_UNQUOTED_SIGNED, nullptr},
    {"Height", ImageSizeSlot::Height, READ_UNQUOTED_SIGNED, nullptr},
    {"Ret", ImageSizeSlot::Ret, READ_UNQUOTED_SIGNED, nullptr},
};
const SlotDescriptor kImageSizeSlots[ImageSizeSlot::FixedCount] = {
    {ImageSizeSlot::File, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "FileName",
     REQUIRED_STRING, FAIL_REPORT},
    optionalValueSlot(ImageSizeSlot::Password, "Password"),
    optionalValueSlot(ImageSizeSlot::Width, "Width"),
    optionalValueSlot(ImageSizeSlot::Height, "Height"),
    optionalValueSlot(ImageSizeSlot::Ret, "Ret"),
};

}  // namespace

const TagDescriptor counterTagDescriptor =
    describeTag("kelcounter", OP_COUNTER).attributes(kCounterAttributes).slots(kCounterSlots);

const TagDescriptor imageSizeTagDescriptor = describeTag("kelimagesize", OP_IMAGE_SIZE)
                                                 .attributes(kImageSizeAttributes)
                                                 .slots(kImageSizeSlots)
                                                 .requiredBeforeAlloc(1);

int compileCounterAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                        const char* source, const vxstring (&texts)[CounterSlot::FixedCount]) {
    return compileTagTexts(context, lexer, counterTagDescriptor, tagName, source, texts);
}

int compileImageSizeAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                          const char* source, const vxstring (&texts)[ImageSizeSlot::FixedCount]) {
    return compileTagTexts(context, lexer, imageSizeTagDescriptor, tagName, source, texts);
}

#include "server/compiler/tags/synchronized_tags.h"

namespace {

EndFinderSpec synchronizedEnd() {
    EndFinderSpec spec;
    spec.names = "kelsynchronized";
    spec.nesting = END_NEST_COUNT;
    spec.close = END_CLOSE_UNCHECKED;
    spec.reexamine = 0;
    spec.reexamineClose = 1;
    spec.trim = 1;
    return spec;
}

const AttrDescriptor kSynchronizedAttributes[] = {
    {"Name", SynchronizedSlot::Name, READ_VALUE, nullptr},
    {"Type", SynchronizedSlot::Type, READ_SIGNED_VALUE, nullptr},
    {"Timeout", SynchronizedSlot::Timeout, READ_SIGNED_VALUE, nullptr},
};
const SlotDescriptor kSynchronizedSlots[SynchronizedSlot::FixedCount] = {
    {SynchronizedSlot::Name, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Name",
     REQUIRED_NO, FAIL_REPORT},
    {SynchronizedSlot::Type, DEFAULT_QUOTED, "Exclusive", COMPILE_VALUE, WHEN_NOT_EMPTY, "Type",
     REQUIRED_NO, FAIL_REPORT},
    {SynchronizedSlot::Timeout, DEFAULT_BARE, "-1", COMPILE_VALUE, WHEN_NOT_EMPTY, "Timeout",
     REQUIRED_NO, FAIL_REPORT},
};

}  // namespace

const TagDescriptor synchronizedTagDescriptor =
    describeTag("kelsynchronized", OP_SYNCHRONIZED)
        .attributes(kSynchronizedAttributes)
        .slots(kSynchronizedSlots)
        .order(COMPILE_FIRST)
        .endFinder(END_FINDER_BETWEEN, synchronizedEnd());

int compileSynchronizedAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                             const char* source,
                             const vxstring (&texts)[SynchronizedSlot::FixedCount]) {
    return compileTagTexts(context, lexer, synchronizedTagDescriptor, tagName, source, texts);
}

int findSynchronizedEnd(CompileContext& context, ScriptLexer& lexer, const char* source,
                        int& endPosition) {
    return findTagEnd(context, synchronizedTagDescriptor.endFinder, "kelsynchronized", lexer,
                      source, endPosition);
}

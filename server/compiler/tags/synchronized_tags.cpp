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

constexpr auto kSynchronizedSlots = ZARV_DESCRIBED_SLOTS(Synchronized);

}  // namespace

const TagDescriptor synchronizedTagDescriptor =
    describeTag("kelsynchronized", OP_SYNCHRONIZED, kSynchronizedSlots)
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

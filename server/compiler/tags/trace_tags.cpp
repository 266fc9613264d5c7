#include "server/compiler/tags/trace_tags.h"

#include "server/compiler/instruction_builder.h"

namespace {

const AttrDescriptor kTraceAttributes[] = {
    {"Host", TraceSlot::Host, READ_VALUE, nullptr},
    {"Port", TraceSlot::Port, READ_VALUE, nullptr},
};
const SlotDescriptor kTraceSlots[TraceSlot::FixedCount] = {
    optionalValueSlot(TraceSlot::Host, "Host"),
    optionalValueSlot(TraceSlot::Port, "Port"),
};

// Reached only when the instruction and its slots are in place.
void startLineTracing(CompileContext& context, const TagDescriptor& /*tag*/) {
    setLineTracing(context.builder, 1);
}

}  // namespace

const TagDescriptor traceTagDescriptor = {
    "kelTrace",
    OP_TRACE,
    TraceSlot::FixedCount,
    0,
    TraceSlot::FixedCount,
    LOOP_NAMED,
    ENDING_VALUE_KEPT,
    UNKNOWN_SKIP,
    INPROPER_STOPS,
    kTraceAttributes,
    std::size(kTraceAttributes),
    kTraceSlots,
    0,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    {nullptr, nullptr, nullptr, startLineTracing, nullptr},
};

int compileTraceAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                      const char* source, const vxstring (&texts)[TraceSlot::FixedCount]) {
    return compileTagTexts(context, lexer, traceTagDescriptor, tagName, source, texts);
}

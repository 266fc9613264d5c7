#include "server/compiler/tags/trace_tags.h"

#include "server/compiler/instruction_builder.h"
#include "server/compiler/opcodes/trace.h"

namespace {

constexpr auto kTraceSlots = ZARV_DESCRIBED_SLOTS(Trace);

// Reached only when the instruction and its slots are in place.
void startLineTracing(CompileContext& context, const TagDescriptor& /*tag*/) {
    setLineTracing(context.builder, 1);
}

}  // namespace

const TagDescriptor traceTagDescriptor =
    describeTag("kelTrace", OP_TRACE, kTraceSlots).afterEmit(startLineTracing);

int compileTraceAttrs(const TagParse& parse, const vxstring (&texts)[TraceSlot::FixedCount]) {
    return compileTagTexts(parse, traceTagDescriptor, texts);
}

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

const TagDescriptor traceTagDescriptor = describeTag("kelTrace", OP_TRACE)
                                             .attributes(kTraceAttributes)
                                             .slots(kTraceSlots)
                                             .afterEmit(startLineTracing);

int compileTraceAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                      const char* source, const vxstring (&texts)[TraceSlot::FixedCount]) {
    return compileTagTexts(context, lexer, traceTagDescriptor, tagName, source, texts);
}

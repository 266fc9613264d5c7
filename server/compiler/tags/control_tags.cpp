#include "server/compiler/tags/control_tags.h"

namespace {

constexpr auto kMonitorSlots = ZARV_DESCRIBED_SLOTS(Monitor);

constexpr auto kControlSlots = ZARV_DESCRIBED_SLOTS(Control);

}  // namespace

const TagDescriptor monitorTagDescriptor = describeTag("kelMonitor", OP_MONITOR, kMonitorSlots);

const TagDescriptor controlTagDescriptor = describeTag("kelControl", OP_CONTROL, kControlSlots);

int compileMonitorAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                        const char* source, const vxstring (&texts)[MonitorSlot::FixedCount]) {
    return compileTagTexts(context, lexer, monitorTagDescriptor, tagName, source, texts);
}

int compileControlAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                        const char* source, const vxstring (&texts)[ControlSlot::FixedCount]) {
    return compileTagTexts(context, lexer, controlTagDescriptor, tagName, source, texts);
}

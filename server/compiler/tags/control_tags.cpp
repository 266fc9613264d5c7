#include "server/compiler/tags/control_tags.h"

namespace {

const AttrDescriptor kMonitorAttributes[] = {
    {"Password", MonitorSlot::Password, READ_VALUE, nullptr},
    {"Request", MonitorSlot::Request, READ_VALUE, nullptr},
    {"Ret|RetVar", MonitorSlot::Ret, READ_SIGNED_VALUE, nullptr},
};
const SlotDescriptor kMonitorSlots[MonitorSlot::FixedCount] = {
    optionalValueSlot(MonitorSlot::Password, "Password"),
    {MonitorSlot::Request, DEFAULT_QUOTED, "Stop", COMPILE_VALUE, WHEN_NOT_EMPTY, "Request",
     REQUIRED_NO, FAIL_REPORT},
    optionalValueSlot(MonitorSlot::Ret, "Ret"),
};

const AttrDescriptor kControlAttributes[] = {
    {"Action", ControlSlot::Action, READ_VALUE, nullptr},
};
const SlotDescriptor kControlSlots[ControlSlot::FixedCount] = {
    optionalValueSlot(ControlSlot::Action, "Action"),
};

}  // namespace

const TagDescriptor monitorTagDescriptor =
    describeTag("kelMonitor", OP_MONITOR).attributes(kMonitorAttributes).slots(kMonitorSlots);

const TagDescriptor controlTagDescriptor =
    describeTag("kelControl", OP_CONTROL).attributes(kControlAttributes).slots(kControlSlots);

int compileMonitorAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                        const char* source, const vxstring (&texts)[MonitorSlot::FixedCount]) {
    return compileTagTexts(context, lexer, monitorTagDescriptor, tagName, source, texts);
}

int compileControlAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                        const char* source, const vxstring (&texts)[ControlSlot::FixedCount]) {
    return compileTagTexts(context, lexer, controlTagDescriptor, tagName, source, texts);
}

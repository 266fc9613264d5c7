/*
 * Builds the kelMonitor and kelControl descriptors from their slot tables and gives each a compile
 * function that hands attribute texts already read, with its descriptor, to the shared
 * compileTagTexts.
 */
#include "server/compiler/opcodes/control.h"
#include "server/compiler/opcodes/monitor.h"
#include "server/compiler/tags/control_tags.h"

namespace {

constexpr auto kMonitorSlots = ZARV_DESCRIBED_SLOTS(Monitor);

constexpr auto kControlSlots = ZARV_DESCRIBED_SLOTS(Control);

}  // namespace

// Neither descriptor chains any setting, so both keep what describeTag gives them, unlike the
// other tags in this directory.
const TagDescriptor monitorTagDescriptor = describeTag("kelMonitor", OP_MONITOR, kMonitorSlots);

const TagDescriptor controlTagDescriptor = describeTag("kelControl", OP_CONTROL, kControlSlots);

int compileMonitorAttrs(const TagParse& parse, const vxstring (&texts)[MonitorSlot::FixedCount]) {
    return compileTagTexts(parse, monitorTagDescriptor, texts);
}

int compileControlAttrs(const TagParse& parse, const vxstring (&texts)[ControlSlot::FixedCount]) {
    return compileTagTexts(parse, controlTagDescriptor, texts);
}

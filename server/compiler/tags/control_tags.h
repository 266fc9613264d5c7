// kelMonitor and kelControl: tags that act on the server itself.
//
//   OP_MONITOR 83: Password (0), Request (1, quoted default "Stop"),
//   Ret (2, also written RetVar, read as a signed value so that -1 is one
//   value). OP_CONTROL 121: Action (0).
//
// Each slot is compiled as a value when it is given; a value that does not
// compile reports "Syntax error with <attribute> expression in <tag>" (Ret
// for RetVar too) and leaves its slot empty. Both emit their instruction
// before compiling the slots.
#pragma once

#include "server/compiler/opcodes/control.h"
#include "server/compiler/opcodes/monitor.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

// The compile partners, for attribute texts already read (in slot order).
int compileMonitorAttrs(const TagParse& parse, const vxstring (&texts)[MonitorSlot::FixedCount]);
int compileControlAttrs(const TagParse& parse, const vxstring (&texts)[ControlSlot::FixedCount]);

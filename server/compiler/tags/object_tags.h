// kelobject 66: a single tag without body, its instruction appended before
// the slots compile.
//   Type ("COM", a quoted default), ProgID (synonym Class; required, still
//   compiled to an empty string), As (required, compiled as a name), Locale,
//   Context (synonym ServerType). Of a synonym pair, the one written last
//   wins. Both required checks run before the slots are allocated.
#pragma once

#include "server/compiler/opcodes/object.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

// The compile partner: the attribute texts in slot order.
int compileObjectAttrs(const TagParse& parse, const vxstring (&texts)[ObjectSlot::FixedCount]);

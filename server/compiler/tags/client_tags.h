// kelClient: one start tag, no body.
//
//   OP_CLIENT 62: Name, Persistent ("1"), UCID, timeout ("-1"), Action, Ret.
//   The defaults compile like written texts, so slots 1 and 3 always hold
//   numbers or what the tag gave. A kelClient without an Action counts as a
//   header statement: the parser's out flag says whether an Action was read.
#pragma once

#include "common/vxstring.h"
#include "server/compiler/opcodes/client.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

// The six texts in slot order; 0 only when the slots cannot be allocated.
int compileClientAttrs(const TagParse& parse, const vxstring (&texts)[ClientSlot::FixedCount]);

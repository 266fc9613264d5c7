// kelgetprofile and kelputprofile: one parser, the same six slots, the
// opcode chosen by the mode (1 OP_GET_PROFILE 27, 0 OP_PUT_PROFILE 28).
//   section, key, result|value (kelgetprofile: the variable; kelputprofile:
//   the value), size ("0"), file, Password.
// `result` and `value` fill one slot, each with its own reader; the last
// written wins. Section, key and file are required jointly: one message
// however many of them are empty.
#pragma once

#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

int parseProfileTag(TagParse& parse);

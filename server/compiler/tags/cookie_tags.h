// kelcookie: one cookie for the reply's header block.
//
//   OP_COOKIE 44: name (required), value, expires, path ("/"), secure ("0"),
//   domain. Name, value, path and secure always compile (an absent value as
//   the empty string); expires and domain only when given.
//
// It departs from the common loop in three points: every unknown token, a
// "<" included, is skipped up to the ">" (a cookie whose ">" is missing runs
// on to the next one); "secure" written alone means secure="1" and the
// token after it is read as the next attribute; and the name check and the
// slots come before the instruction is appended.
#pragma once

#include "server/compiler/opcodes/cookie.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

int compileCookieAttrs(const TagParse& parse, const vxstring (&texts)[CookieSlot::FixedCount]);

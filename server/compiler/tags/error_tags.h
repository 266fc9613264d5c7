// kelError: names, for the rest of the request, the script that shows
// script errors in place of the standard error page, and the address error
// reports are mailed to.
//
//   OP_ERROR 88: Type ("Request", always compiled), Script, MailTo.
//
// Every unknown token, a "<" included, is skipped without a message up to
// the tag's ">". Not a header statement.
#pragma once

#include "server/compiler/opcodes/error.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

int compileErrorAttrs(const TagParse& parse, const vxstring (&texts)[ErrorSlot::FixedCount]);

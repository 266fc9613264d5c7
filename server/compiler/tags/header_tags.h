// The single tags that shape the head of the reply: kellocation,
// kelcontent, kelHeader and kelauthenticate (kelcookie: cookie_tags.h).
//
//   OP_LOCATION 43:     URL                         (compileSingleExpr, "the URL")
//   OP_CONTENT 61:      Type, Password
//   OP_HEADER 92:       Name, Value, CustomHeader (empty when not written)
//   OP_AUTHENTICATE 60: Realm                       (compileSingleExpr, "the Realm")
//
// Every slot compiles only when its text is not empty; nothing is required.
// The dispatcher counts each as a header statement.
#pragma once

#include "server/compiler/opcodes/content.h"
#include "server/compiler/opcodes/header.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

// The compile partners, for texts the caller holds (slot order).
int compileContentAttrs(const TagParse& parse, const vxstring (&texts)[ContentSlot::FixedCount]);
int compileHeaderAttrs(const TagParse& parse, const vxstring (&texts)[HeaderSlot::FixedCount]);

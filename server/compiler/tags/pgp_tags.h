// kelpgp: encrypts, decrypts, signs or adds keys through the outside pgp
// program. An ordinary attribute loop over eleven values.
//
//   OP_PGP 75: Action ("Encrypt"), FromFile, Key, ToFile, FromText, ToVar,
//   UserIDs (also UserID), PassPhrase, FromPassword, ToPassword, Ret (read
//   unquoted). Each slot compiles when its text is not empty.
#pragma once

#include "server/compiler/opcodes/pgp.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

int compilePgpAttrs(const TagParse& parse, const vxstring (&texts)[PgpSlot::FixedCount]);

// kelsynchronized: a block whose body runs while the request holds a named
// lock shared by all requests of the server.
//
//   OP_SYNCHRONIZED 76: Name, Type ("Exclusive"), Timeout (-1), each
//   compiled when its text is not empty.
//
// The slots compile first, then the end is found (nested blocks of the same
// name counted silently), then the instruction is appended.
#pragma once

#include "server/compiler/opcodes/synchronized.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

int compileSynchronizedAttrs(const TagParse& parse,
                             const vxstring (&texts)[SynchronizedSlot::FixedCount]);
int findSynchronizedEnd(const TagParse& parse, int& endPosition);

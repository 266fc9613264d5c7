// kelTrace: hands the running page to a remote debugger.
//
//   OP_TRACE 125: Host (0), Port (1; the run time uses 5558 when empty).
//
// Besides its instruction the tag switches on line tracing for the rest of
// this compile: every later statement but literal text, #expr# output and
// kelTrace gets an OP_LINE marker with its line, at which the debugger can
// stop. Tracing is switched on only once the tag has compiled; a tag cut
// off by the end of the text leaves it as it was.
#pragma once

#include "server/compiler/opcodes/trace.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

int compileTraceAttrs(const TagParse& parse, const vxstring (&texts)[TraceSlot::FixedCount]);

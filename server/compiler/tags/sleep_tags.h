// kelsleep: pauses the page.
//
//   OP_SLEEP 47: Seconds (0), compiled through compileSingleExpr ("Syntax
//   error with the Seconds expression in %s").
//
// When its one slot cannot be allocated the compile stops, and the
// instruction keeps no slot count without slots.
#pragma once

#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

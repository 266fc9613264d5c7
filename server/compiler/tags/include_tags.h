// kelinclude: a single tag naming another script file that runs in place of
// the tag, in the same page and context.
//
//   OP_INCLUDE 13: the script name, written as "template", "script" or
//   "code" (synonyms filling one text: the one read last is compiled).
//
// It has no compile partner: its one text goes through compileSingleExpr,
// and a text that does not compile reports "Syntax error with the Script
// expression in %s". The dispatcher counts it as a header statement.
#pragma once

#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

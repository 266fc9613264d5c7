// Form tags, compile side.
//
//   OP_FORM 80 (block): Name, Action (signed), OnSubmit (signed), Method
//   (quoted "POST"); every other attribute is kept as written in a
//   pass-through text (slot 4), compiled as one string literal so that
//   "#" in it is never evaluated. Compiled first, then the end is looked
//   for, then the instruction. A header statement: the form's check
//   function goes out with the header block.
//   OP_INPUT 81: twelve slots; slot 11 is "1" once Value was given (even an
//   empty one), so the run time writes VALUE for it. Emitted first.
//   OP_SELECT 82 (block): like kelform, Size read signed; an empty Display
//   takes the text of Value, so each option shows its value.
//
// Both end finders count nested blocks of their own name; a token after "<"
// that is not the own name is looked at again, and the one token after the
// end tag's name is taken as its ">" unchecked.
#pragma once

#include "server/compiler/opcodes/form.h"
#include "server/compiler/opcodes/input.h"
#include "server/compiler/opcodes/select.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

int compileFormAttrs(const TagParse& parse, const vxstring (&texts)[FormSlot::FixedCount]);
int findFormEnd(const TagParse& parse, int& endPosition);

int compileInputAttrs(const TagParse& parse, const vxstring (&texts)[InputSlot::FixedCount]);

int compileSelectAttrs(const TagParse& parse, const vxstring (&texts)[SelectSlot::FixedCount]);
int findSelectEnd(const TagParse& parse, int& endPosition);

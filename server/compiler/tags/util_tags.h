// keldeletevar, kelcheck and kelSchedule: plain tags, each one instruction,
// all emitted before their slots are compiled.
//
//   OP_DELETE_VAR 64: the variable, written straight after the tag name.
//   OP_CHECK 51: the code-source flag (-1 neither, 1 CodeVar, 0 CodeFile),
//     the code (CodeVar or CodeFile, the later one wins), the read and write
//     passwords and the result variable (Ret or RetVar).
//   OP_SCHEDULE 87: ScriptFile and Name (both required), Action ("Update"),
//     StartAt ("Now"), OutputFile, Password, RestartEvery, EndAt, Ret/RetVar.
//
// Also kelvarexistcheck and kelbeep:
//   OP_VAR_EXIST_CHECK 53: the switch, written straight after the tag name;
//     On and Off in any case become the texts "On" and "Off".
//   OP_BEEP 46: no attributes, no slots.
#pragma once

#include "server/compiler/opcodes/check.h"
#include "server/compiler/opcodes/schedule.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

// The five texts in slot order. 0 when the slots cannot be allocated or the
// code-source flag does not compile (no message), else 1.
int compileCheckAttrs(const TagParse& parse, const vxstring (&texts)[CheckSlot::FixedCount]);
// The nine texts in slot order; the required checks run before the slots
// are allocated. 0 only when the slots cannot be allocated.
int compileScheduleAttrs(const TagParse& parse, const vxstring (&texts)[ScheduleSlot::FixedCount]);

// 1: the compile goes on (also after "Missing parameter in %s", which leaves
// no instruction); 0: it stops (end of the text, a stray token after the
// value, or no memory, in which case no instruction is left half made).
int parseVarExistCheckTag(TagParse& parse);
int parseBeepTag(TagParse& parse);

// kelrunexe (also kelrun) and kelrundll (also keldll): an outside program
// run through the shell, and a function of a native shared library. The
// parsers only compile the attributes; the passwords and the server's
// switches are checked when the page runs.
//
//   OP_RUN_EXE 17: Exe, Type, InPara, OutVar (written "outvar", its syntax
//   message says "OutPara"), Timeout ("INFINITE" in double quotes, so the
//   slot is never empty), Password. Each compiles when its text is not empty.
//
//   OP_RUN_DLL 18: FunctionName and LibraryName (both required and always
//   compiled; their "string can not be empty" checks run before the slots
//   are allocated, FunctionName first), Ret or RetVar (one text, read
//   unquoted, the last written wins), Password. A header statement.
#pragma once

#include "server/compiler/opcodes/run_dll.h"
#include "server/compiler/opcodes/run_exe.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

int compileRunExeAttrs(const TagParse& parse, const vxstring (&texts)[RunExeSlot::FixedCount]);
int compileRunDllAttrs(const TagParse& parse, const vxstring (&texts)[RunDllSlot::FixedCount]);

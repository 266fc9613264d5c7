// The file tags: single tags without body, each one instruction emitted
// before its slots are compiled.
//
//   kelfileopen 19: Name|File, mode, lock, as (a name: the variable that
//     receives the file object), Ret, Password, Binary ("0").
//   kelfilegetline 21 / kelfilegetchar 22: File|Alias, result.
//   kelfileputline 23 / kelfileputchar 24: File|Alias, Value.
//   kelfileclose 20: File|Alias, through compileSingleExpr.
//   kelFileDelete 40: Name|File, Password, Recursive ("0"), Ret.
//   kelFileCopy 41, kelFileRename and kelFileMove 42: from|FromFile,
//     to|ToFile, Ret, fromPassword, toPassword, OverWrite ("0"; kelFileMove
//     always "1"). An OverWrite that does not compile stops the compile
//     without a message of its own.
//   kelFileGetAll 25: File, Result, Error, Password, NullTo.
// The required attributes are reported empty but still compiled (to an empty
// string); none of these messages stops the compile.
#pragma once

#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

int parseFileCloseTag(TagParse& parse);
// kelFileRename (mode 1) and kelFileMove (mode 2, which always overwrites).
int parseFileRenameTag(TagParse& parse);

// A single tag whose start tag is read by the descriptor's loop and whose
// instruction is emitted before its partner, with a family's own check
// between the two: `ownCheck` returns the message to report (every "%s" the
// tag name), or null. Used by tags whose required message is not the common
// one. 1 go on, 0 stop the compile.
int parseSingleTagWithCheck(TagParse& parse, const TagDescriptor& tag,
                            const char* (*ownCheck)(const TagState& state));

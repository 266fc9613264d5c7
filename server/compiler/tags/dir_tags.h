// kelMkDir 103, kelRmDir 104 and kelDir 105: single tags without body. The
// required Path is reported ("Path string can not be empty in %s") before the
// slots are allocated, and still compiled (to an empty string); Password is
// read as a signed value.
//   kelMkDir: Path, Password, Ret.
//   kelRmDir: Path, Password, Recursive ("0"), Ret.
//   kelDir: Path, Password, File ("*" quoted: the string *), Name (the
//     variable that receives the listing), Recursive ("0"), Ret.
#pragma once

#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

// The FTP tags, all single tags.
//
//   KelFtpOpen (OP_FTP_OPEN 138): Host, Port (21), UserName, Password, Name
//   (required, compiled as a variable name), Timeout (-1), Result or Ret.
//   KelFtpClose (OP_FTP_CLOSE 139): Connection, one slot compiled alone.
//   KelFtpCmd (OP_FTP_CMD 140): Connection (required), Action, Name,
//   TransferMode, FromFile, FromPassword, ToFile, ToPassword, ToVariable,
//   Directory ("."), Ret or Result.
//
// The values of Action and TransferMode are compiled as written; the
// executors compare them.
#pragma once

#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

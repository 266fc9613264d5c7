// The mail box tags, all single tags.
//
//   KelPopOpen (OP_POP_OPEN 69): Host, Port (-1), UserName, Password, Name
//   (required, compiled as a variable name), Timeout (-1), IMAP (0).
//   KelPopRetrieve (OP_POP_RETRIEVE 70): MailBox (required), MessageNumber,
//   Lines (-1), the attachment flag ("1" once AttachmentPath is read, else
//   "0"), AttachmentPath, AttachmentPathPassword, maxrows (-1), startrow
//   (1), CountMailOnly (0).
//   KelPopDelete (OP_POP_DELETE 71): MailBox (required), MessageNumber.
//   KelPopReset (OP_POP_RESET 72), KelPopClose (OP_POP_CLOSE 73): MailBox,
//   one slot compiled alone (required for KelPopReset only).
//
// Their messages name no tag ("Syntax error with Host expression"), so the
// slots are compiled here rather than by the framework's partner, which
// appends the tag name.
#pragma once

#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

int parsePopOpenTag(TagParse& parse);
int parsePopRetrieveTag(TagParse& parse);
int parsePopDeleteTag(TagParse& parse);
int parsePopResetTag(TagParse& parse);
int parsePopCloseTag(TagParse& parse);

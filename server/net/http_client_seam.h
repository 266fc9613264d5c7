// What the run context needs of the mail-box client before it lands:
// freeing the attachment names of mails read from a mail box.
#pragma once

class CScriptContext;

// Frees the list of attachment file names kept for mails read from a mail
// box, and clears the context's pointer.
void freeAttachmentNameList(CScriptContext* context);

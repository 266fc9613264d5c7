// What the run context needs of the HTTP client and the mail-box client
// before they land: destroying a client that a kelhttp block left behind and
// freeing the attachment names of mails read from a mail box.
#pragma once

class httpClient;
class CScriptContext;

// Destroys a client (through its virtual destructor once the client lands).
// Stand-in: no client can be made yet; a null pointer is a no-op.
void destroyHttpClient(httpClient* client);

// Frees the list of attachment file names kept for mails read from a mail
// box, and clears the context's pointer.
void freeAttachmentNameList(CScriptContext* context);

#pragma once
// The mail-box clients' services that the structure tags call when a mailbox
// object becomes shared: a shared object keeps no connection. Until the POP3
// and IMAP clients land, no mailbox object holds a connection; these stand-ins
// only record what they are asked, and tests can give an object a connection
// for them to end.

#include <string>
#include <vector>

class CScriptContext;
class CZarvObject;

// Frees the list of attachment file names kept for mails read from a mail
// box, and clears the context's pointer.
void freeAttachmentNameList(CScriptContext* context);

// The QUIT exchange on an open POP3 connection (descriptor, time-out in
// seconds). The caller closes the descriptor afterwards.
void pop3Quit(int socket, int timeout);

// Closes the open IMAP connection of a mailbox object: 1 when it was closed
// or there was none, 0 when closing failed.
int imapClose(CZarvObject* object);

// Hands over the open POP3 connection of a mailbox object (its descriptor and
// time-out); the object keeps none afterwards. False when it holds none.
bool takePop3Connection(CZarvObject* object, int& socket, int& timeout);

// --- Stand-in support, for tests.
// Gives the object an open connection as the clients will (a POP3 object a
// descriptor and time-out; an IMAP object just the mark).
void setStandInMailboxConnection(CZarvObject* object, int socket, int timeout);
// Whether the object still holds a stand-in connection.
bool hasStandInMailboxConnection(CZarvObject* object);
// What the stand-ins were asked, in call order: "pop3Quit <socket> <timeout>",
// "imapClose" (for an object with a connection).
std::vector<std::string>& mailboxSeamCalls();

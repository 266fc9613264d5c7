// The POP3 client behind the mailbox tags, and what POP3 and IMAP share:
// the connection, the mailbox object lookup. A mailbox object (a record set
// of kind 3) opens its connection lazily at the first operation that needs
// it, keeps it between tags while its keep-open flag is set, and ends it
// with QUIT. Every operation first claims the mail box for the request.
#pragma once

#include <string>
#include <vector>

class CObjectRef;
class CScriptContext;
class CZarvObject;
class CZarvRecordset;
struct ExprNode;

// Connects to host and port, at most `timeout` seconds. A host name is looked
// up by name; a dotted address is looked up by address, and a failed reverse
// lookup fails the connection. The first address found is connected to.
// 1 with *socket set, or -1.
int mailConnect(int* socket, const char* host, int port, int timeout);

// A text for a command line: CR, LF and NUL left out, so that no value can
// end the command and start another.
std::string commandSafe(const char* text);

// Position of `word` in `text` from `from` on, compared without regard to
// case; npos when absent. Mail headers and server replies are read so.
std::size_t findNoCase(const std::string& text, const char* word, std::size_t from = 0);

// One POP3 reply line (line end included) read through `buffer`; 1 or 0.
int pop3ReadReply(int socket, std::string& buffer, std::string& reply, int timeout);
// A reply is positive when its status word is "+OK".
bool pop3Positive(const std::string& reply);

// Greeting, USER, PASS: 1 logged in; -1 when PASS was refused with a reply
// that mentions "lock" (the mail box is in use by another session); 0
// otherwise, and on any failed send or read.
int pop3Login(int socket, std::string& buffer, const char* user, const char* password, int timeout);

// Connects and logs in; a locked mail box is tried again each second, at
// most 300 more times. 1 with *socket set; 0 with *socket -1.
int pop3ConnectAndLogin(CScriptContext* context, const char* host, int port, const char* user,
                        const char* password, int timeout, std::string& buffer, int* socket);

// Without a list the STAT count; with one, the listed numbers the server
// accepts in a LIST. -1 on a failed send or read.
int pop3CountMessages(int socket, std::string& buffer, const std::string& messageList, int timeout);

// "RETR n", or "TOP n lines" when lines is 0 or more. 1 sent, 0 not.
int pop3SendRetrieve(int socket, int number, int lines, int timeout);

// QUIT on an open connection, then +OK expected. The caller closes it.
int pop3Quit(int socket, int timeout);
// RSET, then +OK expected.
int pop3Reset(int socket, std::string& buffer, int timeout);

// The connection part of kelpopretrieve on a POP3 mailbox: claim (15030),
// connect and log in when not connected (15020), fill the query, QUIT when
// the keep-open flag is 0, and the time accounting. 1 or 0.
int pop3Retrieve(CScriptContext* context, CZarvRecordset* mailbox, int countOnly);

// kelpopdelete, kelpopreset and kelpopclose on a POP3 mailbox: `action` is
// "DELETE", "CLOSE" or "RESET" (any case); any other does nothing (1).
int popMailboxAction(CScriptContext* context, CZarvRecordset* mailbox, const char* action,
                     const char* messageList);

// Hands over the open POP3 connection of a mailbox object: its descriptor and
// time-out; the object keeps none afterwards. False when it holds none.
bool takePop3Connection(CZarvObject* object, int& socket, int& timeout);

// The variable's object when it is a mailbox object (POP3 or IMAP).
bool findMailboxObject(CScriptContext* context, ExprNode* variable, CObjectRef& object);

// Claims the mailbox object's mail box for the request, owned by the thread
// of its root context (waiting as claimMailboxWait does); sets the
// request's holdsMailboxClaims. 1 or 0.
int claimMailboxFor(CScriptContext* context, CZarvRecordset* mailbox);

// Adds the span since `startMicros` (monotonic) to the request's query-time
// total and to the mailbox's run time.
void accountMailTime(CScriptContext* context, CZarvRecordset* mailbox, long startMicros);
long mailMonotonicMicros();

// The integers of a message-number list, in list order: the list is cut into
// tokens as script text is, so commas and blanks separate numbers and other
// tokens are passed over.
std::vector<int> messageNumbers(const std::string& messageList);

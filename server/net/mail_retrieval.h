// Mail retrieval into a query: kelpopretrieve turns a mailbox object (a
// record set of kind 3 or 5) into a query with one row per message, or one
// row of counts. retrieveMail stores the settings and resets the rows, then
// runs the POP3 or IMAP retrieval, whose filling steps are here.
#pragma once

#include "server/core/error_codes.h"

class CScriptContext;
class CZarvRecordset;
class QueryChangeGuard;
struct ExprNode;

// Column sets: counting, and one row per message.
constexpr const char* kCountColumns[2] = {"TOTALMAIL", "RECENT"};
constexpr const char* kMailColumns[9] = {"DATE", "FROM",       "TO",   "REPLYTO",      "SUBJECT",
                                         "CC",   "ATTACHMENT", "BODY", "MESSAGENUMBER"};

// Takes the writer side of a mail box for a change to its rows, into
// `guard`. Fails with `ownLoopError` (and the reason) inside this thread's
// own loop over a shared mail box: that loop holds the reader side, which
// the writer side would wait for for ever, and still walks the rows. Fails
// with 12152 when, inside a loop over another shared query, the wait gave
// up: a request looping over this mail box may be waiting for that loop's
// query (QueryChangeGuard). 1 when held.
int holdMailboxForChange(CScriptContext* context, CZarvRecordset* mailbox, QueryChangeGuard& guard,
                         ErrorCode ownLoopError);

// The variable must hold a mailbox object, which stays locked for writing
// for the whole call. `attachmentDir` null: no attachment files. 1 or 0.
int retrieveMail(CScriptContext* context, ExprNode* variable, const char* messageList,
                 const char* attachmentDir, const char* attachmentPassword, int maxRows,
                 int startRow, int lines, int countOnly);

// The filling steps over an open, logged-in connection. 1, or 0 when a
// count, send, read or parse fails (the rows appended so far stay).
int fillPop3MailQuery(CScriptContext* context, CZarvRecordset* mailbox, int countOnly);
int imapFillQuery(CScriptContext* context, CZarvRecordset* mailbox, int countOnly);

// Frees the list of attachment file names the context keeps, and clears it.
void freeAttachmentNameList(CScriptContext* context);

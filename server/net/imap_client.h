// The IMAP client behind the mailbox tags: a mailbox object of kind 5 reads
// its folder over IMAP through the same tags as POP3. Commands carry the
// tags "zarv%08d" of the object's counter; the connection is opened by the
// first operation that needs it and kept while the keep-open flag is set.
#pragma once

#include <string>

class CScriptContext;
class CZarvObject;
class CZarvRecordset;

// The next line from `buffer`, receiving more when it holds no LF; 1 or 0 on
// a time-out, a receive error, the peer's close or a line beyond 1 MiB.
int imapReadLine(int socket, std::string& buffer, std::string& line, int timeout);

// Splits off the first word (up to a blank); `line` keeps what follows the
// blanks after it (nothing when it has no blank).
void splitFirstWord(std::string& line, std::string& word);

// The status word of a tagged reply's rest: true for "OK" (any case).
bool imapStatusOk(const std::string& rest);

// A quoted string for a command: "\" and the quote escaped, CR, LF and NUL
// left out.
std::string imapQuoted(const char* text);

// "zarv%08d" of the object's counter, which moves on.
std::string nextImapTag(CZarvRecordset* mailbox);

// Reads lines until the one tagged `tag`; `rest` then holds its status and
// text. 1 or 0.
int imapWaitTagged(int socket, const std::string& tag, std::string& buffer, std::string& rest,
                   int timeout);

// Connects, reads the greeting (its first word after "*" must be OK) and
// logs in with quoted user and password. 1 with the object's socket set, or 0.
int imapLogin(CScriptContext* context, CZarvRecordset* mailbox);
// Claims the mail box (15050) and logs in when not connected (15040).
int imapEnsureSession(CScriptContext* context, CZarvRecordset* mailbox);
// SELECT of the folder ("inbox" when none): the EXISTS number (0 when none
// came) with *recent the RECENT number, or -1 (15060 when no reply line came).
int imapSelect(CScriptContext* context, CZarvRecordset* mailbox, int* recent);
// FETCH of one message, whole (lines < 0) or its six header fields; 1 with
// the literal's size and the command's tag, 0 when no literal came.
int imapFetch(CZarvRecordset* mailbox, int number, int lines, std::string& tag, long* size);
// The connection part of kelpopretrieve on an IMAP mailbox.
int imapRetrieve(CScriptContext* context, CZarvRecordset* mailbox, int countOnly);
// kelpopdelete, kelpopreset and kelpopclose on an IMAP mailbox.
int imapDeleteMessages(CScriptContext* context, CZarvRecordset* mailbox, const char* messageList);
int imapResetMailbox(CScriptContext* context, CZarvRecordset* mailbox);
// CLOSE and LOGOUT on an open connection; 1 also when there is none.
int imapClose(CZarvObject* object);

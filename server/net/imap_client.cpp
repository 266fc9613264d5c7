/*
 * An IMAP client for mail-box recordsets: it logs in, selects a folder, fetches messages, flags
 * deletions and closes the connection. Every command gets a fresh tag from the session's counter.
 * Replies are read line by line through the session's receive buffer, and untagged lines are
 * skipped until the matching tag arrives. The session holds the state these calls share: the
 * socket (-1 when not connected), the buffer, the tag counter, the recorded deletions and
 * keepOpen. imapEnsureSession must run before select, and select before fetch or store.
 */
#include "server/net/imap_client.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/core/net_routines.h"
#include "server/net/mail_retrieval.h"
#include "server/net/mime_parser.h"
#include "server/net/pop3_client.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"

namespace {

bool imapIsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool holdsNoCase(const std::string& text, const char* word) {
    return findNoCase(text, word) != std::string::npos;
}

// Sends "<tag> <command>" CR LF with a new tag; false when the send fails.
bool sendTagged(CZarvRecordset* mailbox, const std::string& command, std::string& tag) {
    tag = nextImapTag(mailbox);
    std::string line = tag + " " + command + "\r\n";
    // The socket goes in as a copy, so whatever sockSendText does through the pointer leaves the
    // session's field unchanged.
    int fd = mailbox->mailbox.socket;
    return sockSendText(&fd, line.c_str(), mailbox->timeout);
}

// A command and its tagged reply; false when either fails. `rest` holds the
// tagged line's status and text.
bool exchange(CZarvRecordset* mailbox, const std::string& command, std::string& rest) {
    std::string tag;
    // No reply is awaited when the send fails. The tagged status is not checked here; callers pass
    // `rest` to imapStatusOk.
    return sendTagged(mailbox, command, tag) &&
           imapWaitTagged(mailbox->mailbox.socket, tag, mailbox->mailbox.receiveBuffer, rest,
                          mailbox->timeout);
}

void dropConnection(CZarvRecordset* mailbox) {
    if (mailbox->mailbox.socket >= 0)
        close(mailbox->mailbox.socket);
    mailbox->mailbox.socket = -1;
    // Bytes left in the buffer from this connection must never be read as replies on the next one.
    mailbox->mailbox.receiveBuffer.clear();
}

// A listing that goes while it still holds its connection: CLOSE and
// LOGOUT; a failed CLOSE leaves the socket open, it is closed all the same.
void endImapConnection(CZarvObject* listing) {
    imapClose(listing);
    CZarvRecordset* mailbox = asRecordset(listing);
    if (mailbox == nullptr)
        return;
    // imapClose returns with the socket still open when CLOSE or the LOGOUT send fails, so it is
    // closed here.
    if (mailbox->mailbox.socket >= 0)
        close(mailbox->mailbox.socket);
    mailbox->mailbox.socket = -1;
}

std::string storeTarget(int entry) {
    char text[32];
    // A negative entry stands for a whole range: -5 gives "1:5", while 7 gives "7".
    if (entry < 0) {
        std::snprintf(text, sizeof text, "1:%d", -entry);
    } else {
        std::snprintf(text, sizeof text, "%d", entry);
    }
    return text;
}

// Takes the \Deleted flag off every recorded deletion, in order, stopping at
// the first failure; the list is emptied. 1 or 0.
int undoDeletions(CZarvRecordset* mailbox) {
    int result = 1;
    std::string rest;
    for (int entry : mailbox->mailbox.deletedList) {
        if (!exchange(mailbox, "STORE " + storeTarget(entry) + " -FLAGS (\\Deleted)", rest)) {
            result = 0;
            break;
        }
    }
    // The list is cleared even after a failure, so the entries left are never retried.
    mailbox->mailbox.deletedList.clear();
    return result;
}

}  // namespace

int imapReadLine(int socket, std::string& buffer, std::string& line, int timeout) {
    return readBufferedLine(socket, buffer, line, timeout);
}

void splitFirstWord(std::string& line, std::string& word) {
    std::size_t end = 0;
    while (end < line.size() && !imapIsBlank(line[end]))
        ++end;
    word.assign(line, 0, end);
    // For "a1 OK done" the word is "a1" and the line becomes "OK done". A line without a blank
    // becomes the word, and the line is left empty.
    if (end >= line.size()) {
        line.clear();
        return;
    }
    while (end < line.size() && imapIsBlank(line[end]))
        ++end;
    line.erase(0, end);
}

bool imapStatusOk(const std::string& rest) {
    std::string copy = rest;
    std::string word;
    splitFirstWord(copy, word);
    // A bare status word can keep the line's CR, as in "OK\r", which must still count as OK.
    while (!word.empty() && (word.back() == '\r' || word.back() == '\n'))
        word.pop_back();
    return strcasecmp(word.c_str(), "OK") == 0;
}

std::string imapQuoted(const char* text) {
    std::string out = "\"";
    for (char c : commandSafe(text)) {
        // Quote and backslash are escaped after commandSafe, so a"b becomes "a\"b".
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string nextImapTag(CZarvRecordset* mailbox) {
    char tag[24];
    // A counter of 7 gives the tag "zarv00000007". The counter grows on every call, so each
    // command in a session gets its own tag.
    std::snprintf(tag, sizeof tag, "zarv%08u", mailbox->mailbox.tagCounter);
    ++mailbox->mailbox.tagCounter;
    return tag;
}

int imapWaitTagged(int socket, const std::string& tag, std::string& buffer, std::string& rest,
                   int timeout) {
    std::string line;
    std::string word;
    for (;;) {
        if (!imapReadLine(socket, buffer, line, timeout))
            return 0;
        splitFirstWord(line, word);
        if (word == tag) {
            rest = line;
            return 1;
        }
    }
}

int imapLogin(CScriptContext*, CZarvRecordset* mailbox) {
    MailboxSession& session = mailbox->mailbox;
    session.receiveBuffer.clear();
    int connected = -1;
    if (mailConnect(&connected, mailbox->dataSourceName, mailbox->port, mailbox->timeout) != 1) {
        session.socket = -1;
        return 0;
    }
    session.socket = connected;
    // It is set as soon as the socket exists, so a listing that goes away still ends this
    // connection.
    session.endConnection = endImapConnection;
    std::string line;
    std::string word;
    // Lines before the first untagged one are skipped. The greeting's status is then the remainder
    // of that line.
    do {
        if (!imapReadLine(session.socket, session.receiveBuffer, line, mailbox->timeout)) {
            dropConnection(mailbox);
            return 0;
        }
        splitFirstWord(line, word);
    } while (word != "*");
    std::string rest;
    // A greeting that is not OK, a failed exchange or a LOGIN reply that is not OK all drop the
    // connection. dsnPassword and sqlStatement are sent quoted, in that order.
    if (!imapStatusOk(line) ||
        !exchange(
            mailbox,
            "LOGIN " + imapQuoted(mailbox->dsnPassword) + " " + imapQuoted(mailbox->sqlStatement),
            rest) ||
        !imapStatusOk(rest)) {
        dropConnection(mailbox);
        return 0;
    }
    return 1;
}

int imapEnsureSession(CScriptContext* context, CZarvRecordset* mailbox) {
    // A mailbox that cannot be claimed for this context raises an error before any connection is
    // tried.
    if (!claimMailboxFor(context, mailbox)) {
        raiseScriptError(context, ErrorCode::FTP_COMMAND_FAILED, context->output, nullptr, 0);
        return 0;
    }
    // Login happens only when no socket is open, so an open session is reused as it is.
    if (mailbox->mailbox.socket < 0 && !imapLogin(context, mailbox)) {
        raiseScriptError(context, ErrorCode::FTP_NO_CONNECTION, context->output, nullptr, 0);
        return 0;
    }
    return 1;
}

int imapSelect(CScriptContext* context, CZarvRecordset* mailbox, int* recent) {
    MailboxSession& session = mailbox->mailbox;
    // An empty folder name selects "inbox".
    const char* folder = session.folder.empty() ? "inbox" : session.folder.c_str();
    std::string tag;
    if (!sendTagged(mailbox, "SELECT " + imapQuoted(folder), tag))
        return -1;
    int exists = 0;
    if (recent != nullptr)
        *recent = 0;
    std::string line;
    std::string word;
    for (;;) {
        if (!imapReadLine(session.socket, session.receiveBuffer, line, mailbox->timeout)) {
            raiseScriptError(context, ErrorCode::MAILBOX_SELECT_FAILED, context->output, nullptr,
                             0);
            return -1;
        }
        splitFirstWord(line, word);
        if (word == tag)
            return exists;
        if (word != "*")
            continue;
        // After the "*" is split off, "12 EXISTS" reads as 12. RECENT is read the same way, but
        // only when the caller asked for it.
        if (holdsNoCase(line, "EXISTS")) {
            exists = static_cast<int>(std::strtol(line.c_str(), nullptr, 10));
        } else if (holdsNoCase(line, "RECENT") && recent != nullptr) {
            *recent = static_cast<int>(std::strtol(line.c_str(), nullptr, 10));
        }
    }
}

int imapFetch(CZarvRecordset* mailbox, int number, int lines, std::string& tag, long* size) {
    MailboxSession& session = mailbox->mailbox;
    std::string command =
        "FETCH " + std::to_string(number) +
        (lines < 0 ? " RFC822" : " (RFC822.HEADER.LINES (DATE FROM TO REPLYTO SUBJECT CC))");
    if (!sendTagged(mailbox, command, tag))
        return 0;
    std::string numberText = std::to_string(number);
    std::string line;
    std::string word;
    for (;;) {
        if (!imapReadLine(session.socket, session.receiveBuffer, line, mailbox->timeout))
            return 0;
        splitFirstWord(line, word);
        if (word == tag)
            return 0;
        if (word != "*")
            continue;
        if (holdsNoCase(line, "BYE"))
            return 0;
        std::size_t at = line.find(numberText);
        std::size_t fetch = at == std::string::npos ? at : findNoCase(line, "FETCH", at);
        std::size_t brace = line.rfind('{');
        if (fetch == std::string::npos || brace == std::string::npos || brace < fetch)
            continue;
        // For "* 3 FETCH (RFC822 {1234}" the size is 1234, clamped to 0 if negative. The literal
        // is left unread for the caller, who then waits for `tag`.
        long count = std::strtol(line.c_str() + brace + 1, nullptr, 10);
        *size = count < 0 ? 0 : count;
        return 1;
    }
}

int imapRetrieve(CScriptContext* context, CZarvRecordset* mailbox, int countOnly) {
    if (!imapEnsureSession(context, mailbox))
        return 0;
    long start = mailMonotonicMicros();
    int result = imapFillQuery(context, mailbox, countOnly);
    // Without keepOpen the connection is closed after filling, and a failed close turns the result
    // into 0.
    if (mailbox->mailbox.keepOpen == 0 && !imapClose(mailbox))
        result = 0;
    accountMailTime(context, mailbox, start);
    return result;
}

int imapDeleteMessages(CScriptContext* context, CZarvRecordset* mailbox, const char* messageList) {
    MailboxSession& session = mailbox->mailbox;
    int selected = -1;
    // An open socket is taken as already selected; only a new session selects, and its EXISTS
    // count is kept.
    if (session.socket < 0) {
        if (!imapEnsureSession(context, mailbox))
            return 0;
        selected = imapSelect(context, mailbox, nullptr);
        if (selected < 0)
            return 0;
    }
    int result = 1;
    std::string rest;
    std::string list = messageList != nullptr ? messageList : "";
    if (!list.empty()) {
        // Each number is recorded once its STORE exchange succeeds. The first failure stops the
        // loop.
        for (int number : messageNumbers(list)) {
            if (!exchange(mailbox, "STORE " + std::to_string(number) + " +FLAGS (\\Deleted \\Seen)",
                          rest)) {
                result = 0;
                break;
            }
            session.deletedList.push_back(number);
        }
    } else {
        // An empty list flags the whole mailbox, for example "STORE 1:5" when 5 messages exist,
        // and records -5 for undoDeletions. With 0 messages nothing is sent, and the call
        // succeeds.
        int count = selected >= 0 ? selected : imapSelect(context, mailbox, nullptr);
        if (count < 0) {
            result = 0;
        } else if (count >= 1) {
            if (exchange(mailbox, "STORE " + storeTarget(-count) + " +FLAGS (\\Deleted \\Seen)",
                         rest)) {
                session.deletedList.push_back(-count);
            } else {
                result = 0;
            }
        }
    }
    if (result == 1 && session.keepOpen == 0)
        result = imapClose(mailbox);
    // CLOSE removes flagged messages. When the result is a failure and the socket is still open,
    // the recorded flags are taken off again.
    if (result == 0 && session.socket >= 0)
        undoDeletions(mailbox);
    return result;
}

int imapResetMailbox(CScriptContext*, CZarvRecordset* mailbox) {
    if (mailbox->mailbox.socket < 0)
        return 1;
    // The undo result is ignored, so a reset succeeds whenever the close does, or at once with
    // keepOpen.
    undoDeletions(mailbox);
    if (mailbox->mailbox.keepOpen == 0)
        return imapClose(mailbox);
    return 1;
}

int imapClose(CZarvObject* object) {
    CZarvRecordset* mailbox = asRecordset(object);
    // Anything that is not an open IMAP listing has nothing to close and counts as success.
    if (mailbox == nullptr || mailbox->kind() != OBJ_IMAP_LIST || mailbox->mailbox.socket < 0) {
        return 1;
    }
    std::string rest;
    if (!exchange(mailbox, "CLOSE", rest))
        return 0;
    std::string tag;
    if (!sendTagged(mailbox, "LOGOUT", tag))
        return 0;
    int result = imapWaitTagged(mailbox->mailbox.socket, tag, mailbox->mailbox.receiveBuffer, rest,
                                mailbox->timeout) &&
                         imapStatusOk(rest)
                     ? 1
                     : 0;
    // Once LOGOUT has been sent, the connection is dropped whatever the reply.
    dropConnection(mailbox);
    return result;
}

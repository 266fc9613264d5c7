/*
 * Runs POP3 sessions for mailbox listing objects: connecting over IPv4, logging in with USER and
 * PASS, counting, retrieving, deleting and resetting messages, and quitting. The socket and a
 * receive buffer live in the recordset's mailbox session. The buffer is shared by every reply
 * read, so bytes received past one reply stay for the next. Retrieval and actions first claim the
 * mailbox for the request's thread, connect when no socket is open, and send QUIT afterwards
 * unless keepOpen is set. Small helpers parse message lists, search text without regard to case,
 * and add the elapsed time to the context's counters.
 */
#include "server/net/pop3_client.h"

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "server/compiler/script_lexer.h"
#include "server/core/net_routines.h"
#include "server/core/base/object_ref.h"
#include "server/data/crlf_reader.h"
#include "server/net/mail_retrieval.h"
#include "server/net/mailbox_claims.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace {

// Times a locked mail box is tried again, a second apart.
constexpr int kLockedRetries = 300;

bool sendLine(int socket, const std::string& line, int timeout) {
    // sockSendText takes the socket by pointer, so a local copy is passed.
    int fd = socket;
    return sockSendText(&fd, line.c_str(), timeout);
}

// Sends a command and reads its one-line reply; true when it is positive.
bool command(int socket, std::string& buffer, const std::string& line, int timeout,
             std::string* replyOut = nullptr) {
    std::string reply;
    // A send or read failure counts as a negative reply.
    if (!sendLine(socket, line, timeout) || !pop3ReadReply(socket, buffer, reply, timeout)) {
        return false;
    }
    if (replyOut != nullptr)
        *replyOut = reply;
    return pop3Positive(reply);
}

void closeConnection(CZarvRecordset* mailbox) {
    // The buffer is emptied with the socket, so bytes of an old session are never read as a reply
    // of a new one.
    if (mailbox->mailbox.socket >= 0)
        close(mailbox->mailbox.socket);
    mailbox->mailbox.socket = -1;
    mailbox->mailbox.receiveBuffer.clear();
}

// QUIT and close; 1 when the QUIT was answered positively.
int quitAndClose(CZarvRecordset* mailbox) {
    // The socket is closed whether or not QUIT is answered.
    int ok = command(mailbox->mailbox.socket, mailbox->mailbox.receiveBuffer, "QUIT\r\n",
                     mailbox->timeout)
                 ? 1
                 : 0;
    closeConnection(mailbox);
    return ok;
}

const char* userOf(CZarvRecordset* mailbox) {
    // The login user is read from dsnPassword, the host from dataSourceName and the password from
    // sqlStatement.
    return mailbox->dsnPassword;
}
const char* hostOf(CZarvRecordset* mailbox) {
    return mailbox->dataSourceName;
}
const char* passwordOf(CZarvRecordset* mailbox) {
    return mailbox->sqlStatement;
}

// A listing that goes while it still holds its connection: QUIT, then the
// socket closes.
void endPop3Connection(CZarvObject* listing) {
    int socket = -1;
    int seconds = 0;
    // takePop3Connection detaches the socket from the listing, so it is quit and closed only here.
    if (takePop3Connection(listing, socket, seconds)) {
        pop3Quit(socket, seconds);
        close(socket);
    }
}

int connectMailbox(CScriptContext* context, CZarvRecordset* mailbox) {
    int connected = pop3ConnectAndLogin(context, hostOf(mailbox), mailbox->port, userOf(mailbox),
                                        passwordOf(mailbox), mailbox->timeout,
                                        mailbox->mailbox.receiveBuffer, &mailbox->mailbox.socket);
    // The hook is set only once a socket is open, so a listing dropped while still connected sends
    // QUIT.
    if (mailbox->mailbox.socket >= 0)
        mailbox->mailbox.endConnection = endPop3Connection;
    return connected;
}

}  // namespace

int mailConnect(int* socket, const char* host, int port, int timeout) {
    // Returns -1 on an empty host and on every failure, 1 on success.
    if (host == nullptr || *host == '\0')
        return -1;
    HostInfo info;
    struct in_addr dotted;
    // Dotted IPv4 text is resolved as an address; anything else is resolved as a host name.
    if (inet_pton(AF_INET, host, &dotted) == 1) {
        if (!resolveHostAddr(&dotted, sizeof dotted, AF_INET, &info))
            return -1;
    } else if (!resolveHostName(host, &info)) {
        return -1;
    }
    // Only an IPv4 result is used, and of it only the first address.
    if (info.addressType != AF_INET || info.addresses.empty() ||
        info.addresses[0].size() != sizeof(struct in_addr)) {
        return -1;
    }
    struct in_addr first;
    std::memcpy(&first, info.addresses[0].data(), sizeof first);
    char text[16];
    ipToText(first, text);
    int connected = -1;
    // A negative timeout is passed as 0.
    if (!sockConnectTcp(text, port, &connected, timeout > 0 ? timeout : 0))
        return -1;
    sockSendAtOnce(connected);
    *socket = connected;
    return 1;
}

std::string commandSafe(const char* text) {
    // CR and LF are dropped, so a value such as "bob\r\nDELE 1" is sent as "bobDELE 1" on a single
    // command line.
    std::string out;
    for (const char* at = text != nullptr ? text : ""; *at != '\0'; ++at) {
        if (*at != '\r' && *at != '\n')
            out += *at;
    }
    return out;
}

std::size_t findNoCase(const std::string& text, const char* word, std::size_t from) {
    std::size_t length = std::strlen(word);
    // Returns the first case-insensitive match at or after `from`, or npos when `word` is longer
    // than what is left.
    for (std::size_t at = from; at + length <= text.size(); ++at) {
        if (strncasecmp(text.c_str() + at, word, length) == 0)
            return at;
    }
    return std::string::npos;
}

int pop3ReadReply(int socket, std::string& buffer, std::string& reply, int timeout) {
    std::size_t lf;
    // Receives until a LF is buffered. The reply is taken with its line end.
    while ((lf = buffer.find('\n')) == std::string::npos) {
        if (!recvUntilCrLf(socket, buffer, timeout))
            return 0;
    }
    reply.assign(buffer, 0, lf + 1);
    buffer.erase(0, lf + 1);
    return 1;
}

bool pop3Positive(const std::string& reply) {
    // Worked example: "+OK\r\n" and "+OK 2 320" are positive, while "+OKAY" and "-ERR" are not.
    return reply.compare(0, 3, "+OK") == 0 &&
           (reply.size() == 3 || reply[3] == ' ' || reply[3] == '\t' || reply[3] == '\r' ||
            reply[3] == '\n');
}

int pop3Login(int socket, std::string& buffer, const char* user, const char* password,
              int timeout) {
    std::string reply;
    // The server's greeting must be positive before USER is sent.
    if (!pop3ReadReply(socket, buffer, reply, timeout) || !pop3Positive(reply))
        return 0;
    if (!command(socket, buffer, "USER " + commandSafe(user) + "\r\n", timeout))
        return 0;
    if (!sendLine(socket, "PASS " + commandSafe(password) + "\r\n", timeout) ||
        !pop3ReadReply(socket, buffer, reply, timeout)) {
        return 0;
    }
    if (pop3Positive(reply))
        return 1;
    // A refused PASS whose reply mentions "lock" in any case gives -1, which tells the caller to
    // retry.
    return findNoCase(reply, "lock") != std::string::npos ? -1 : 0;
}

int pop3ConnectAndLogin(CScriptContext*, const char* host, int port, const char* user,
                        const char* password, int timeout, std::string& buffer, int* socket) {
    *socket = -1;
    if (host == nullptr || *host == '\0')
        return 0;
    // Up to 301 attempts, each on a new connection a second apart, and only while the login says
    // the box is locked.
    for (int attempt = 0; attempt <= kLockedRetries; ++attempt) {
        int connected = -1;
        buffer.clear();
        if (mailConnect(&connected, host, port, timeout) != 1)
            return 0;
        int login = pop3Login(connected, buffer, user, password, timeout);
        if (login == 1) {
            *socket = connected;
            return 1;
        }
        close(connected);
        buffer.clear();
        if (login == 0)
            return 0;
        sleep(1);  // the mail box is locked by another session
    }
    return 0;
}

int pop3CountMessages(int socket, std::string& buffer, const std::string& messageList,
                      int timeout) {
    std::string reply;
    // Without a list, STAT gives the total. "+OK 3 1200" yields 3.
    if (messageList.empty()) {
        if (!sendLine(socket, "STAT\r\n", timeout) ||
            !pop3ReadReply(socket, buffer, reply, timeout)) {
            return -1;
        }
        if (!pop3Positive(reply))
            return -1;
        return static_cast<int>(std::strtol(reply.c_str() + 3, nullptr, 10));
    }
    int count = 0;
    // With a list, the result is how many listed numbers LIST answers positively. A refused number
    // is not counted and does not fail the count.
    for (int number : messageNumbers(messageList)) {
        if (!sendLine(socket, "LIST " + std::to_string(number) + "\r\n", timeout) ||
            !pop3ReadReply(socket, buffer, reply, timeout)) {
            return -1;
        }
        if (pop3Positive(reply))
            ++count;
    }
    return count;
}

int pop3SendRetrieve(int socket, int number, int lines, int timeout) {
    char line[64];
    // A negative line count sends RETR. Otherwise TOP with that many body lines is sent, so 0 asks
    // for the head only. Only the command is sent; the caller reads the reply.
    if (lines < 0) {
        std::snprintf(line, sizeof line, "RETR %d\r\n", number);
    } else {
        std::snprintf(line, sizeof line, "TOP %d %d\r\n", number, lines);
    }
    return sendLine(socket, line, timeout) ? 1 : 0;
}

int pop3Quit(int socket, int timeout) {
    // A fresh empty buffer is used, so bytes buffered for the session are not consulted.
    std::string buffer;
    return command(socket, buffer, "QUIT\r\n", timeout) ? 1 : 0;
}

int pop3Reset(int socket, std::string& buffer, int timeout) {
    return command(socket, buffer, "RSET\r\n", timeout) ? 1 : 0;
}

long mailMonotonicMicros() {
    using namespace std::chrono;
    // The steady clock does not move with changes to the wall clock.
    return static_cast<long>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void accountMailTime(CScriptContext* context, CZarvRecordset* mailbox, long startMicros) {
    long elapsed = mailMonotonicMicros() - startMicros;
    // Negative differences are clamped to zero.
    if (elapsed < 0)
        elapsed = 0;
    context->rootContext()->totalSqlTicks += elapsed;
    mailbox->executionTicks += elapsed;
}

int claimMailboxFor(CScriptContext* context, CZarvRecordset* mailbox) {
    // Owned by the request's thread: the trace-log id is 0 in every page
    // request, which would make all of them one owner that never waits.
    CScriptContext* root = context->rootContext();
    // The root is marked so that its claims are released later through releaseMailboxClaims.
    root->holdsMailboxClaims = 1;
    root->mailboxClaimsRelease = releaseMailboxClaims;
    // Claims are keyed by user, host and port.
    return claimMailboxWait(userOf(mailbox), hostOf(mailbox), mailbox->port, root->threadId);
}

int pop3Retrieve(CScriptContext* context, CZarvRecordset* mailbox, int countOnly) {
    // A claim that fails raises MAILBOX_COMMAND_FAILED. A connection that fails raises
    // MAIL_RETRIEVE_FAILED.
    if (!claimMailboxFor(context, mailbox)) {
        raiseScriptError(context, ErrorCode::MAILBOX_COMMAND_FAILED, context->output, nullptr, 0);
        return 0;
    }
    if (mailbox->mailbox.socket < 0 && !connectMailbox(context, mailbox)) {
        raiseScriptError(context, ErrorCode::MAIL_RETRIEVE_FAILED, context->output, nullptr, 0);
        return 0;
    }
    // The time is measured from here, so claiming and connecting are not counted.
    long start = mailMonotonicMicros();
    int result = fillPop3MailQuery(context, mailbox, countOnly);
    // A QUIT that is refused turns the result into 0.
    if (mailbox->mailbox.keepOpen == 0 && !quitAndClose(mailbox))
        result = 0;
    accountMailTime(context, mailbox, start);
    return result;
}

int popMailboxAction(CScriptContext* context, CZarvRecordset* mailbox, const char* action,
                     const char* messageList) {
    if (!claimMailboxFor(context, mailbox)) {
        raiseScriptError(context, ErrorCode::MAILBOX_COMMAND_FAILED, context->output, nullptr, 0);
        return 0;
    }
    MailboxSession& session = mailbox->mailbox;
    const char* what = action != nullptr ? action : "";
    // DELETE sends DELE for each listed number, or for 1 through the STAT count when there is no
    // list. It stops at the first refusal. A failed connect returns 0 here without raising an
    // error.
    if (strcasecmp(what, "DELETE") == 0) {
        if (session.socket < 0 && !connectMailbox(context, mailbox))
            return 0;
        int result = 1;
        std::string list = messageList != nullptr ? messageList : "";
        if (!list.empty()) {
            for (int number : messageNumbers(list)) {
                if (!command(session.socket, session.receiveBuffer,
                             "DELE " + std::to_string(number) + "\r\n", mailbox->timeout)) {
                    result = 0;
                    break;
                }
            }
        } else {
            int count =
                pop3CountMessages(session.socket, session.receiveBuffer, "", mailbox->timeout);
            // A count of -1 leaves the loop below empty, and the result is 0.
            if (count < 0)
                result = 0;
            for (int number = 1; number <= count; ++number) {
                if (!command(session.socket, session.receiveBuffer,
                             "DELE " + std::to_string(number) + "\r\n", mailbox->timeout)) {
                    result = 0;
                    break;
                }
            }
        }
        if (session.keepOpen == 0 && !quitAndClose(mailbox))
            result = 0;
        return result;
    }
    if (strcasecmp(what, "CLOSE") == 0) {
        // With no open connection, CLOSE and RESET succeed and do nothing.
        if (session.socket < 0)
            return 1;
        return quitAndClose(mailbox);
    }
    if (strcasecmp(what, "RESET") == 0) {
        if (session.socket < 0)
            return 1;
        int result = pop3Reset(session.socket, session.receiveBuffer, mailbox->timeout);
        if (session.keepOpen == 0 && !quitAndClose(mailbox))
            result = 0;
        return result;
    }
    // Any other action returns 1 without touching the connection.
    return 1;
}

bool takePop3Connection(CZarvObject* object, int& socket, int& timeout) {
    CZarvRecordset* mailbox = asRecordset(object);
    // Only a POP3 listing with an open socket hands it over.
    if (mailbox == nullptr || mailbox->kind() != OBJ_POP3_LIST || mailbox->mailbox.socket < 0) {
        return false;
    }
    socket = mailbox->mailbox.socket;
    timeout = mailbox->timeout;
    // The object forgets the socket, so the caller becomes its only owner.
    mailbox->mailbox.socket = -1;
    mailbox->mailbox.receiveBuffer.clear();
    return true;
}

bool findMailboxObject(CScriptContext* context, ExprNode* variable, CObjectRef& object) {
    CObjectRef found;
    if (variable == nullptr || !getObjectFromVariable(context, variable, found))
        return false;
    CZarvRecordset* mailbox = asRecordset(found.get());
    // Accepts either a POP3 or an IMAP listing.
    if (mailbox == nullptr ||
        (mailbox->kind() != OBJ_POP3_LIST && mailbox->kind() != OBJ_IMAP_LIST)) {
        return false;
    }
    object = found;
    return true;
}

std::vector<int> messageNumbers(const std::string& messageList) {
    std::vector<int> numbers;
    ScriptLexer lexer;
    lexer.hashMode = -1;
    vxstring token;
    // The lexer reads signed values from the list. Only tokens that are integer text become
    // numbers; all other tokens are skipped.
    while (readSignedValue(lexer, messageList.c_str(), 0, token) != TOK_END) {
        if (isIntegerText(token)) {
            numbers.push_back(static_cast<int>(std::strtol(token, nullptr, 10)));
        }
    }
    return numbers;
}

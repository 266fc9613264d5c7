/*
 * Fills a mailbox record set from a POP3 or IMAP session, as one row per message or one row of
 * counts. retrieveMail takes the writer side, stores the call's settings in the session and resets
 * the rows, then hands off by kind. Both fill steps share one order: count, apply start row and
 * row limit in countRow, name the columns, then fetch each number, parse it and append it through
 * appendCells, which keeps rowsFetched. Each ends by moving to the first row.
 */
#include "server/net/mail_retrieval.h"

#include <cstring>
#include <string>
#include <vector>

#include "server/core/base/object_ref.h"
#include "server/net/imap_client.h"
#include "server/net/mime_parser.h"
#include "server/net/pop3_client.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace {

// Maps each name to its position and sets the count, so kCountColumns gives TOTALMAIL 0 and RECENT
// 1.
void nameColumns(CZarvRecordset* mailbox, const char* const* names, int count) {
    mailbox->columns().clear();
    for (int i = 0; i < count; ++i)
        mailbox->columns()[vxstring(names[i])] = i;
    mailbox->setColumnCount(count);
}

int appendCells(CZarvRecordset* mailbox, const std::vector<std::string>& cells) {
    std::vector<const char*> texts;
    std::vector<int> lengths;
    for (const std::string& cell : cells) {
        // Cells are C texts: a NUL byte in a body ends it there.
        texts.push_back(cell.c_str());
        lengths.push_back(static_cast<int>(std::strlen(cell.c_str())));
    }
    if (!mailbox->rows().appendRow(texts.data(), lengths.data(), static_cast<int>(cells.size()))) {
        return 0;
    }
    // rowsFetched is -1 after retrieveMail's reset and 0 after the column setup; either becomes 1
    // on the first row, and each later row adds one.
    mailbox->rowsFetched = mailbox->rowsFetched <= 0 ? 1 : mailbox->rowsFetched + 1;
    return 1;
}

// Sets the error field to the mailbox name and returns 0, so a caller can return it directly.
int countFailed(CScriptContext* context, CZarvRecordset* mailbox) {
    setErrorFieldText(context, PredefinedName::QUERYNAME, mailbox->name(), 0);
    return 0;
}

// Steps 2 and 3 of the filling: the start row and the row limit; with
// countOnly the one row of counts. True when the caller is done.
bool countRow(CZarvRecordset* mailbox, int& count, int recent, int countOnly) {
    // A start row of 0 or below means the first message.
    if (mailbox->startRow <= 0)
        mailbox->startRow = 1;
    // The row limit caps the count: 120 messages with maxRows 50 give count 50, which is also what
    // TOTALMAIL shows with countOnly.
    if (mailbox->maxRows > 0 && mailbox->maxRows < count)
        count = mailbox->maxRows;
    if (!countOnly)
        return false;
    nameColumns(mailbox, kCountColumns, 2);
    mailbox->rowsFetched = 0;
    appendCells(mailbox, {std::to_string(count), std::to_string(recent)});
    mailbox->rows().moveFirst();
    return true;
}

void prepareMailColumns(CZarvRecordset* mailbox) {
    nameColumns(mailbox, kMailColumns, 9);
    mailbox->rowsFetched = 0;
}

// The numbers to fetch: the listed ones, or `count` from the start row on.
std::vector<int> numbersToFetch(CZarvRecordset* mailbox, int count) {
    // A given list decides the numbers on its own, and start row and count are ignored.
    if (!mailbox->mailbox.messageList.empty())
        return messageNumbers(mailbox->mailbox.messageList);
    std::vector<int> numbers;
    // Start row 8 and count 10 give 8 to 17; numbers past the last message are skipped by each
    // fill step.
    for (int i = 0; i < count; ++i)
        numbers.push_back(mailbox->startRow + i);
    return numbers;
}

int appendMailRow(CZarvRecordset* mailbox, const MailFields& fields, int number) {
    const std::string empty;
    return appendCells(
        mailbox, {fields.date, fields.from, fields.to, fields.replyTo, fields.subject, fields.cc,
                  fields.attachments, mailbox->mailbox.lines != 0 ? fields.body : empty,
                  std::to_string(number)});
}

const char* attachmentDirOf(const MailboxSession& session) {
    // Null, not an empty text, when no folder was given, so no attachment files are written.
    return session.hasAttachmentDir ? session.attachmentDir.c_str() : nullptr;
}

}  // namespace

int fillPop3MailQuery(CScriptContext* context, CZarvRecordset* mailbox, int countOnly) {
    MailboxSession& session = mailbox->mailbox;
    mailbox->setExecuted(true);
    int count = 0;
    // With a list and no countOnly the count is skipped; count stays 0 and only the list is
    // fetched.
    if (session.messageList.empty() || countOnly) {
        count = pop3CountMessages(session.socket, session.receiveBuffer, session.messageList,
                                  mailbox->timeout);
        if (count < 0)
            return countFailed(context, mailbox);
    }
    if (countRow(mailbox, count, 0, countOnly))
        return 1;
    prepareMailColumns(mailbox);
    bool parseBody = session.lines != 0;
    for (int number : numbersToFetch(mailbox, count)) {
        std::string reply;
        // A failed send or read ends the whole fill, since the connection can no longer be trusted
        // to be in step.
        if (!pop3SendRetrieve(session.socket, number, session.lines, mailbox->timeout) ||
            !pop3ReadReply(session.socket, session.receiveBuffer, reply, mailbox->timeout)) {
            return 0;
        }
        if (!pop3Positive(reply))
            continue;  // a message the server does not have
        // Reads the message's lines from the same socket and buffer, so the parse must consume the
        // message before the next retrieve is sent.
        Pop3MessageLines source(session.socket, mailbox->timeout, session.receiveBuffer);
        MailFields fields;
        if (!parseMailMessage(context, source, parseBody, fields, attachmentDirOf(session),
                              session.attachmentPassword.c_str())) {
            return 0;
        }
        if (!appendMailRow(mailbox, fields, number))
            return 0;
    }
    mailbox->rows().moveFirst();
    return 1;
}

int imapFillQuery(CScriptContext* context, CZarvRecordset* mailbox, int countOnly) {
    MailboxSession& session = mailbox->mailbox;
    mailbox->setExecuted(true);
    int recent = 0;
    // The select gives the message count and, through `recent`, the recent count for the count
    // row.
    int exists = imapSelect(context, mailbox, &recent);
    if (exists < 0)
        return countFailed(context, mailbox);
    int count = exists;
    if (countRow(mailbox, count, recent, countOnly))
        return 1;
    prepareMailColumns(mailbox);
    bool parseBody = session.lines != 0;
    for (int number : numbersToFetch(mailbox, count)) {
        // A listed number beyond the selected count is skipped, not fetched.
        if (number > exists)
            continue;
        std::string tag;
        long size = 0;
        if (!imapFetch(mailbox, number, session.lines, tag, &size))
            return 0;
        // Reads exactly `size` bytes of the fetched literal, which must be drained before the
        // tagged reply can be read.
        ImapLiteralLines source(session.socket, mailbox->timeout, session.receiveBuffer, size);
        MailFields fields;
        if (!parseMailMessage(context, source, parseBody, fields, attachmentDirOf(session),
                              session.attachmentPassword.c_str())) {
            return 0;
        }
        std::string rest;
        // A row is added only after the server's tagged reply for this fetch reports OK.
        if (!imapWaitTagged(session.socket, tag, session.receiveBuffer, rest, mailbox->timeout) ||
            !imapStatusOk(rest)) {
            return 0;
        }
        if (!appendMailRow(mailbox, fields, number))
            return 0;
    }
    mailbox->rows().moveFirst();
    return 1;
}

int holdMailboxForChange(CScriptContext* context, CZarvRecordset* mailbox, QueryChangeGuard& guard,
                         ErrorCode ownLoopError) {
    // This check comes before guard.hold, as holding would wait on the reader side this thread's
    // own loop keeps.
    if (mailbox->loopedByThisThread()) {
        raiseScriptError(context, ownLoopError, context->output,
                         "It ran inside a loop of its own page over the same shared mail box", 0);
        return 0;
    }
    if (!guard.hold(mailbox)) {
        raiseScriptError(context, ErrorCode::SHARED_CHANGE_WAIT, context->output, nullptr, 0);
        return 0;
    }
    return 1;
}

int retrieveMail(CScriptContext* context, ExprNode* variable, const char* messageList,
                 const char* attachmentDir, const char* attachmentPassword, int maxRows,
                 int startRow, int lines, int countOnly) {
    CObjectRef object;
    // A missing variable, or one not holding an object, returns 0 without raising an error.
    if (variable == nullptr || !getObjectFromVariable(context, variable, object))
        return 0;
    CZarvRecordset* mailbox = asRecordset(object.get());
    if (mailbox == nullptr ||
        (mailbox->kind() != OBJ_POP3_LIST && mailbox->kind() != OBJ_IMAP_LIST)) {
        return 0;
    }
    // The retrieval replaces the rows under the writer side.
    QueryChangeGuard guard;
    if (!holdMailboxForChange(context, mailbox, guard, ErrorCode::MAIL_RETRIEVE_FAILED))
        return 0;
    MailboxSession& session = mailbox->mailbox;
    // Null texts become empty, while hasAttachmentDir keeps apart no folder from an empty one.
    session.messageList = messageList != nullptr ? messageList : "";
    session.hasAttachmentDir = attachmentDir != nullptr;
    session.attachmentDir = attachmentDir != nullptr ? attachmentDir : "";
    session.attachmentPassword = attachmentPassword != nullptr ? attachmentPassword : "";
    session.lines = lines;
    session.countOnly = countOnly;
    mailbox->maxRows = maxRows;
    mailbox->startRow = startRow;
    mailbox->columns().clear();
    mailbox->setColumnCount(0);
    // -1 marks no row fetched; appendCells turns it into 1 on the first row.
    mailbox->rowsFetched = -1;
    // The old rows are deleted and a fresh list set up before the connection is used, so a failed
    // retrieval leaves only the rows it appended.
    delete mailbox->rowList;
    mailbox->rowList = new RowList;
    return mailbox->kind() == OBJ_POP3_LIST ? pop3Retrieve(context, mailbox, countOnly)
                                            : imapRetrieve(context, mailbox, countOnly);
}

void freeAttachmentNameList(CScriptContext* context) {
    // A null context is ignored; the cleared pointer makes a second call delete nothing.
    if (context == nullptr)
        return;
    delete context->attachmentNames;
    context->attachmentNames = nullptr;
}

/*
 * Runs the mailbox tags. kelpopopen builds a mailbox object in a variable through
 * newRecordsetForPop and marks the root context as holding mailbox claims, with
 * releaseMailboxClaims as their release. kelpopretrieve evaluates its slots and hands them to
 * retrieveMail. kelpopdelete, kelpopreset and kelpopclose share actOnMailbox, which finds the
 * object, holds it for change under a QueryChangeGuard and then sends a POP3 command or makes an
 * IMAP call, depending on the object's kind. Each tag returns 0 as soon as one of its slot
 * evaluations fails.
 */
#include "server/executors/mailbox_exec.h"

#include "common/vxstring.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/pop_delete.h"
#include "server/compiler/opcodes/pop_mail_box.h"
#include "server/compiler/opcodes/pop_open.h"
#include "server/compiler/opcodes/pop_retrieve.h"
#include "server/core/base/object_ref.h"
#include "server/net/imap_client.h"
#include "server/net/mail_retrieval.h"
#include "server/net/mailbox_claims.h"
#include "server/net/pop3_client.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/executors/struct_exec.h"

namespace {

using exec_slots::slotInt;
using exec_slots::slotText;

// The three session actions that share one lookup and one change lock in actOnMailbox.
enum class MailboxAction { Delete, Reset, Close };

// kelpopdelete, kelpopreset, kelpopclose: the mailbox object's action under
// its writer lock; 0 when the variable holds no mailbox object, 15030 inside
// this thread's own loop over a shared mail box: that loop holds the reader
// side, which the writer side would wait for for ever, and 12152 when inside
// a loop over another shared query the wait for the writer side gave up
// (QueryChangeGuard).
int actOnMailbox(CScriptContext* context, ExprNode* variable, MailboxAction action,
                 const char* messageList) {
    CObjectRef object;
    // The variable must hold a mailbox object; otherwise 0 and nothing is locked.
    if (!findMailboxObject(context, variable, object))
        return 0;
    CZarvRecordset* mailbox = asRecordset(object.get());
    // The guard lives until the switch returns, so the whole POP3 or IMAP action runs while the
    // mailbox is held for change.
    QueryChangeGuard guard;
    if (!holdMailboxForChange(context, mailbox, guard, ErrorCode::MAILBOX_COMMAND_FAILED))
        return 0;
    // Any mailbox kind other than OBJ_POP3_LIST is handled by the IMAP calls.
    bool pop3 = mailbox->kind() == OBJ_POP3_LIST;
    switch (action) {
        case MailboxAction::Delete:
            // Only Delete forwards the message list; the POP3 path names its action by a command
            // word.
            return pop3 ? popMailboxAction(context, mailbox, "DELETE", messageList)
                        : imapDeleteMessages(context, mailbox, messageList);
        case MailboxAction::Reset:
            return pop3 ? popMailboxAction(context, mailbox, "RESET", "")
                        : imapResetMailbox(context, mailbox);
        case MailboxAction::Close:
        // An unlisted action value falls through to Close.
        default:
            return pop3 ? popMailboxAction(context, mailbox, "CLOSE", "") : imapClose(mailbox);
    }
}

}  // namespace

int execKelPopOpen(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring host;
    vxstring user;
    vxstring password;
    // The -1 here and in the slotInt defaults stands for a port and timeout the script did not
    // give; Imap defaults to 0.
    int port = -1;
    int timeout = -1;
    int imap = 0;
    if (!slotText(context, instruction, PopOpenSlot::Host, host) ||
        !slotInt(context, instruction, PopOpenSlot::Port, -1, port) ||
        !slotText(context, instruction, PopOpenSlot::UserName, user) ||
        !slotText(context, instruction, PopOpenSlot::Password, password) ||
        !slotInt(context, instruction, PopOpenSlot::Timeout, -1, timeout) ||
        !slotInt(context, instruction, PopOpenSlot::Imap, 0, imap)) {
        return 0;
    }
    CObjectRef stored = createObjectVariable(
        context, instructionSlot(instruction, PopOpenSlot::Name),
        [&](CZarvObject* owner, const char* name) -> CZarvObject* {
            // The last argument is true when Imap evaluated to 0 or was left out, and false for
            // any other number.
            return newRecordsetForPop(owner, name, host, port, user, password, timeout, imap == 0);
        });
    // When no object was created or stored, the root context is not marked as holding claims.
    if (stored.get() == nullptr)
        return 0;
    // The request's claims on mail boxes are released when it ends.
    CScriptContext* root = context->rootContext();
    root->holdsMailboxClaims = 1;
    root->mailboxClaimsRelease = releaseMailboxClaims;
    return 1;
}

int execKelPopRetrieve(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring messageList;
    int lines = -1;
    int attachmentFlag = 0;
    vxstring attachmentPath;
    vxstring attachmentPassword;
    int maxRows = -1;
    // StartRow defaults to 1 while MaxRows defaults to -1.
    int startRow = 1;
    int countOnly = 0;
    if (!slotText(context, instruction, PopRetrieveSlot::MessageNumber, messageList) ||
        !slotInt(context, instruction, PopRetrieveSlot::Lines, -1, lines) ||
        !slotInt(context, instruction, PopRetrieveSlot::AttachmentFlag, 0, attachmentFlag) ||
        !slotText(context, instruction, PopRetrieveSlot::AttachmentPath, attachmentPath) ||
        !slotText(context, instruction, PopRetrieveSlot::AttachmentPathPassword,
                  attachmentPassword) ||
        !slotInt(context, instruction, PopRetrieveSlot::Maxrows, -1, maxRows) ||
        !slotInt(context, instruction, PopRetrieveSlot::Startrow, 1, startRow) ||
        !slotInt(context, instruction, PopRetrieveSlot::CountMailOnly, 0, countOnly)) {
        return 0;
    }
    return retrieveMail(context, instructionSlot(instruction, PopRetrieveSlot::MailBox),
                        messageList,
                        attachmentFlag != 0 ? static_cast<const char*>(attachmentPath) : nullptr,
                        attachmentPassword, maxRows, startRow, lines, countOnly);
}

int execKelPopDelete(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring messageList;
    if (!slotText(context, instruction, PopDeleteSlot::MessageNumber, messageList))
        return 0;
    return actOnMailbox(context, instructionSlot(instruction, PopDeleteSlot::MailBox),
                        MailboxAction::Delete, messageList);
}

int execKelPopReset(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    // Reset and close read the mailbox from the PopMailBoxSlot layout, delete from PopDeleteSlot.
    return actOnMailbox(context, instructionSlot(instruction, PopMailBoxSlot::MailBox),
                        MailboxAction::Reset, "");
}

int execKelPopClose(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    ExprNode* variable = instructionSlot(instruction, PopMailBoxSlot::MailBox);
    // kelpopclose with no mailbox variable succeeds without doing anything.
    if (variable == nullptr)
        return 1;
    return actOnMailbox(context, variable, MailboxAction::Close, "");
}

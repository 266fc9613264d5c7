/*
 * Executes the mail part tags against request->currentMail, the message being composed on the
 * request; without one, both tags return 1 and do nothing. The body tag evaluates its slot, runs
 * its body into a text, then looks up the current mail again and appends the text by opcode. The
 * attachment tag resolves its file to a physical path while ERROR.FILENAME names it, evaluates
 * send mode, content id and removal flag, and adds the attachment.
 */
#include "server/executors/mail_part_exec.h"

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/mail_attachment.h"
#include "server/compiler/opcodes/mail_part.h"
#include "server/core/cgi_class.h"
#include "server/runtime/outgoing_mail.h"
#include "server/runtime/body_capture.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/mail_compose.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

using exec_slots::passwordOrNull;
using exec_slots::slotInt;
using exec_slots::slotOf;
using exec_slots::slotText;

int execKelMailBody(CScriptContext* context, Instruction* instruction, int printLoop,
                    PrintLoopState* loopState) {
    cgiClass* request = context->output;
    if (request == nullptr || request->currentMail == nullptr)
        return 1;  // outside a mail the part's body does not run
    vxstring encoding;
    if (!slotText(context, instruction, MailPartSlot::Encoding, encoding))
        return 0;
    vxstring text;
    // The body's output is captured into text rather than sent to the page; a failing body returns
    // 0 and adds nothing.
    if (!runBodyIntoText(context, instruction, printLoop, loopState, text))
        return 0;
    // The part may have committed or left the current mail: it takes the text.
    OutgoingMail* mail = request->currentMail;
    // The body itself may have ended the mail, in which case the captured text is dropped and the
    // tag still returns 1.
    if (mail == nullptr)
        return 1;
    // Opcode OP_MAIL_HTML picks the HTML body; every other opcode reaching here appends to the
    // plain text body.
    bool html = instruction->opcode == OP_MAIL_HTML;
    return (html ? mail->appendHtmlBody(text, true) : mail->appendTextBody(text, true)) ? 1 : 0;
}

int execKelMailAttachment(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    cgiClass* request = context->output;
    // A tag with no File slot attaches nothing and succeeds.
    if (request == nullptr || request->currentMail == nullptr ||
        slotOf(instruction, MailAttachmentSlot::File) == nullptr)
        return 1;
    vxstring file, password, physical;
    if (!slotText(context, instruction, MailAttachmentSlot::File, file) ||
        !slotText(context, instruction, MailAttachmentSlot::Password, password))
        return 0;
    // ERROR.FILENAME names the file while it is resolved, and stays when that fails.
    setErrorFieldText(context, PredefinedName::FILENAME, file, 0);
    if (!resolveFilePath(context, file, physical, "r", passwordOrNull(password), request))
        return 0;
    removeErrorField(context, PredefinedName::FILENAME);
    vxstring sendMode, contentId;
    int remove = 0;
    if (!slotText(context, instruction, MailAttachmentSlot::SendMode, sendMode) ||
        !slotText(context, instruction, MailAttachmentSlot::ContentId, contentId) ||
        !slotInt(context, instruction, MailAttachmentSlot::RemoveFile, 0, remove))
        return 0;
    // The evaluated RemoveFile value is passed through removeFlagAllowed with the script path and
    // password, and its result is what reaches the attachment, so it may differ from what the
    // script asked for.
    remove = removeFlagAllowed(context, file, passwordOrNull(password), remove);
    // The attachment is recorded by its resolved physical path, not by the script's path.
    request->currentMail->addAttachment(physical, sendMode, contentId, remove);
    return 1;
}

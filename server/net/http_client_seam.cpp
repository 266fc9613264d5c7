/*
 * Releases the run context's list of mail attachment file names and nulls the pointer, so a second
 * call deletes nothing.
 */
#include "server/net/http_client_seam.h"

#include "server/runtime/script_context.h"

void freeAttachmentNameList(CScriptContext* context) {
    if (context == nullptr)
        return;
    delete context->attachmentNames;
    context->attachmentNames = nullptr;
}

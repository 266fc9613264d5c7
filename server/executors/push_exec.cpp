/*
 * Runs one block of a server-push page and sends its output as one multipart part. The content
 * type is evaluated first and kept as the pending header on the root context, and it also sets the
 * output's text charset. The optional end word is read next, and then the body runs. The part is
 * written only when the body succeeds and there is an output: the boundary line, then the flushed
 * headers, then the captured output. An Exit part also marks the root as closed.
 */
#include "server/executors/push_exec.h"

#include <strings.h>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/push_page.h"
#include "server/core/cgi_class.h"
#include "server/core/base/scoped_flag.h"
#include "server/core/base/script_value.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/page_runner.h"
#include "server/runtime/runtime_services.h"
#include "server/runtime/script_context.h"
#include "server/executors/header_exec.h"

namespace {

// The part's boundary line, its header and its output, sent as one part.
void sendPart(CScriptContext* context, bool last) {
    cgiClass* request = context->output;
    vxstring boundary;
    makePushBoundary(context, boundary);
    request->writeText("\r\n");
    request->writeText(boundary);
    // The closing boundary of a multipart body carries two trailing dashes, so the Exit part ends
    // the whole stream.
    if (last)
        request->writeText("--");
    request->writeText("\r\n");
    // The part's header is written now, whatever header statements remain.
    CScopedFlag noneHeld(&request->captureDepth, 0);
    flushPendingHeaders(context, nullptr);
    flushPushPart(context);
}

}  // namespace

int execKelPushPage(CScriptContext* context, Instruction* instruction, int printLoop,
                    PrintLoopState* loopState) {
    CScriptValue contentType;
    if (!evaluateExpression(context, instructionSlot(instruction, PushPageSlot::ContentType),
                            contentType))
        return 0;
    vxstring type = headerSafeText(contentType.asCString());
    // The part's header waits on the root, as every pending header does.
    CScriptContext* root = context->rootContext();
    if (context->output != nullptr)
        context->output->textCharset = htmlCharsetOfContentType(type);
    if (!type.empty()) {
        if (root->pendingContentType == nullptr)
            root->pendingContentType = new vxstring;
        *root->pendingContentType = type;
    } else {
        // An empty type drops any pending content type; deleting a null pointer does nothing.
        delete root->pendingContentType;
        root->pendingContentType = nullptr;
    }
    bool last = false;
    ExprNode* endWord = instructionSlot(instruction, PushPageSlot::EndWord);
    if (endWord != nullptr) {
        CScriptValue word;
        if (!evaluateExpression(context, endWord, word))
            return 0;
        last = strcasecmp(word.asCString(), "Exit") == 0;
    }
    int result = executeInstructions(context, instruction->body, printLoop, loopState);
    if (result != 0 && context->output != nullptr) {
        sendPart(context, last);
        if (last)
            root->pushClosed = 1;
    }
    return result;
}

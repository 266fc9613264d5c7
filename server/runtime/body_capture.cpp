/*
 * Runs a tag body with its output pulled out of the page into a text, using the scope-bound
 * BodyCapture. Its constructor saves the sink, echo flag and mail target, forces output on, clears
 * the sink and mail target, and raises captureDepth. It then marks the current output end. take()
 * moves everything written since the mark into the text. When nothing was taken, the destructor
 * cuts the output back to the mark, so a failed or thrown body leaves nothing on the page. It then
 * restores each saved field.
 */
#include "server/runtime/body_capture.h"

#include "server/compiler/instruction.h"
#include "server/core/cgi_class.h"
#include "server/core/base/scoped_flag.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/script_context.h"

namespace {

// The request's output state while a body is captured, restored however
// the body is left; output not taken by then is cut back.
class BodyCapture {
public:
    BodyCapture(CScriptContext* context, cgiClass* request)
        : context_(context),
          request_(request),
          enabled_(&request->outputEnabled, 1),
          sink_(request->captureSink),
          echo_(request->captureEcho),
          mailTarget_(context->mailTarget) {
        request->captureSink = nullptr;
        context->mailTarget = 0;
        request->captureDepth += 1;
        // The mark is taken last, after the state changes, so it sits exactly where the body's own
        // output begins.
        request->markOutput(&mark_, &fill_);
    }
    ~BodyCapture() {
        // Reached when the body returned 0 or threw, since take() was never called.
        if (!taken_)
            request_->truncateOutput(mark_, fill_);
        request_->captureDepth -= 1;
        request_->captureSink = sink_;
        request_->captureEcho = echo_;
        context_->mailTarget = mailTarget_;
    }
    BodyCapture(const BodyCapture&) = delete;
    BodyCapture& operator=(const BodyCapture&) = delete;

    void take(vxstring& text) {
        request_->takeOutputSince(mark_, fill_, text);
        taken_ = true;
    }

private:
    CScriptContext* context_;
    cgiClass* request_;
    CScopedFlag enabled_;
    CSavedZarvOutput* sink_;
    int echo_;
    int mailTarget_;
    OutputChunk* mark_ = nullptr;
    int fill_ = 0;
    bool taken_ = false;
};

}  // namespace

int runBodyIntoText(CScriptContext* context, Instruction* instruction, int printLoop,
                    PrintLoopState* loopState, vxstring& text) {
    cgiClass* request = context->output;
    // Without a request nothing is captured: the body writes where it would anyway, and `text` is
    // left unchanged.
    if (request == nullptr)
        return executeInstructions(context, instruction->body, printLoop, loopState);
    BodyCapture capture(context, request);
    int result = executeInstructions(context, instruction->body, printLoop, loopState);
    // A result of 0 skips take(), so the destructor drops the body's output and `text` stays as it
    // was.
    if (result != 0)
        capture.take(text);
    return result;
}

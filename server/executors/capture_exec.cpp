#include "server/executors/capture_exec.h"

#include <memory>
#include <string>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/save_html.h"
#include "server/core/cgi_class.h"
#include "server/core/cgi_class_bk.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/scoped_flag.h"
#include "server/core/base/script_value.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace {

// Feeds one capture and the one that was installed before it: an echoing
// inner capture inside an outer one.
class TeeSink : public CSavedZarvOutput {
public:
    TeeSink(CSavedZarvOutput* inner, CSavedZarvOutput* outer) : inner_(inner), outer_(outer) {}
    int writeBytes(const char* data, int length) override {
        outer_->writeBytes(data, length);
        return inner_->writeBytes(data, length);
    }
    int writeText(const char* text) override {
        outer_->writeText(text);
        return inner_->writeText(text);
    }
    void getText(vxstring& out) override { inner_->getText(out); }

private:
    CSavedZarvOutput* inner_;
    CSavedZarvOutput* outer_;
};

// One kelsavehtml's capture on the request for the length of the body; the
// capture that was there before comes back however the body is left.
class CaptureScope {
public:
    CaptureScope(cgiClass* request, std::unique_ptr<CSavedZarvOutput> sink, int echo)
        : request_(request),
          sink_(std::move(sink)),
          outerSink_(request->captureSink),
          outerEcho_(request->captureEcho) {
        if (echo != 0 && outerSink_ != nullptr) {
            // Where output went before, and into this capture as well.
            tee_.reset(new TeeSink(sink_.get(), outerSink_));
            request_->captureSink = tee_.get();
        } else {
            request_->captureSink = sink_.get();
            request_->captureEcho = echo;
        }
    }
    ~CaptureScope() {
        request_->captureSink = outerSink_;
        request_->captureEcho = outerEcho_;
    }
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

    void takeText(vxstring& out) { sink_->getText(out); }

private:
    cgiClass* request_;
    std::unique_ptr<CSavedZarvOutput> sink_;
    std::unique_ptr<TeeSink> tee_;
    CSavedZarvOutput* outerSink_;
    int outerEcho_;
};

// The file sink of a kelsavehtml File; null when the path is refused or the
// file cannot be opened (the error has been raised, ERROR.FILENAME is set).
std::unique_ptr<CSavedZarvOutput> openFileSink(CScriptContext* context, const char* file,
                                               const char* password) {
    setErrorFieldText(context, PredefinedName::FILENAME, file, 0);
    vxstring physical;
    if (!resolveFilePath(context, file, physical, "w", password, context->output))
        return nullptr;
    FILE* handle = openFile(physical, "w");
    if (handle == nullptr) {
        std::string message = std::string(" Can not open file ") + file + " for writting.";
        raiseScriptError(context, ErrorCode::FILE_NOT_OPENED, context->output, message.c_str(), 0);
        return nullptr;
    }
    removeErrorField(context, PredefinedName::FILENAME);
    return std::unique_ptr<CSavedZarvOutput>(new CSavedZarvOutputToFile(handle));
}

}  // namespace

int execKelNoOutput(CScriptContext* context, Instruction* instruction, int printLoop,
                    PrintLoopState* loopState) {
    CScopedFlag off;
    if (context->output != nullptr)
        off.set(&context->output->outputEnabled, 0);
    return executeInstructions(context, instruction->body, printLoop, loopState);
}

int execKelSaveHtml(CScriptContext* context, Instruction* instruction, int printLoop,
                    PrintLoopState* loopState) {
    CScriptValue file, password, echo;
    if (!evaluateExpression(context, instructionSlot(instruction, SaveHtmlSlot::File), file) ||
        !evaluateExpression(context, instructionSlot(instruction, SaveHtmlSlot::Password),
                            password) ||
        !evaluateExpression(context, instructionSlot(instruction, SaveHtmlSlot::Echo), echo)) {
        return 0;
    }
    ExprNode* toVar = instructionSlot(instruction, SaveHtmlSlot::ToVar);
    vxstring fileText = file.asCString();
    cgiClass* request = context->output;

    std::unique_ptr<CSavedZarvOutput> sink;
    bool assignText = false;
    if (!fileText.empty()) {
        // A File wins over ToVar: only the file is written.
        sink = openFileSink(context, fileText, password.asCString());
        if (sink == nullptr)
            return 0;
    } else if (toVar != nullptr) {
        sink.reset(new CSavedZarvOutputToString);
        assignText = true;
    }
    if (sink == nullptr || request == nullptr) {
        // Nothing to capture: the body's output goes where it went before.
        return executeInstructions(context, instruction->body, printLoop, loopState);
    }
    CaptureScope capture(request, std::move(sink), echo.asInt());
    int result = executeInstructions(context, instruction->body, printLoop, loopState);
    if (assignText) {
        vxstring text;
        capture.takeText(text);
        assignVariableText(context, toVar, text);
    }
    return result;
}

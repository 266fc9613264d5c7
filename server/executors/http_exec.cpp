/*
 * Runs a kelhttp block and the tags used inside it. execKelHttp evaluates every attribute first,
 * creates the Response structure, and then installs a new client on the context. While the block's
 * body runs, execKelHttpParam finds that client there and adds URL parameters, form fields and
 * cookies to it. For POST, whatever the body prints is captured and becomes the request body
 * instead of reaching the page. After the body, the named files are resolved, the client is
 * configured and the request is sent; the answer fills FILECONTENT, MIMETYPE and CIPHER.
 */
#include "server/executors/http_exec.h"

#include <strings.h>

#include <memory>

#include "common/vxstring.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/http.h"
#include "server/compiler/opcodes/http_param.h"
#include "server/compiler/opcodes/session_param.h"
#include "server/core/cgi_class.h"
#include "server/core/base/scoped_flag.h"
#include "server/core/base/script_value.h"
#include "server/core/settings/ssl_settings.h"
#include "server/net/http_client.h"
#include "server/objects/attr_object.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/session_params.h"
#include "server/executors/struct_exec.h"
#include "server/runtime/variables.h"

namespace {

// The evaluated attributes of one kelhttp.
struct HttpAttributes {
    // Indexed by slot number. The Secure entry stays empty because its value goes to secure
    // instead.
    vxstring text[HttpSlot::FixedCount];
    int secure = 0;
    // Overwritten on every successful evaluateAttributes: from the VerifyServer slot when it is
    // given, otherwise from sslSettings.VerifyServer.
    int verifyServer = 2;
};

// Slots 0 to 11, then 13 to 15, then 16; Ret and Response stay unevaluated.
int evaluateAttributes(CScriptContext* context, Instruction* instruction, HttpAttributes& out) {
    static const int kTextSlots[] = {
        HttpSlot::Url,
        HttpSlot::User,
        HttpSlot::Password,
        HttpSlot::MimeType,
        HttpSlot::Method,
        HttpSlot::Proxy,
        HttpSlot::ProxyUser,
        HttpSlot::ProxyPassword,
        HttpSlot::FromFile,
        HttpSlot::FromPassword,
        HttpSlot::ToFile,
        HttpSlot::ToPassword,
        HttpSlot::Secure,
        HttpSlot::CertificateFile,
        HttpSlot::PrivateKeyFile,
    };
    // The first slot that fails to evaluate ends the loop with 0, and the slots after it are left
    // unevaluated.
    for (int slot : kTextSlots) {
        CScriptValue value;
        if (!evaluateExpression(context, instructionSlot(instruction, slot), value))
            return 0;
        if (slot == HttpSlot::Secure) {
            out.secure = value.asInt();
        } else {
            out.text[slot] = value.asCString();
        }
    }
    ExprNode* verify = instructionSlot(instruction, HttpSlot::VerifyServer);
    if (verify == nullptr) {
        out.verifyServer = sslSettings.VerifyServer;
    } else {
        CScriptValue value;
        if (!evaluateExpression(context, verify, value))
            return 0;
        out.verifyServer = value.asInt();
    }
    return 1;
}

// The context owns the client while the block runs; however the tag ends,
// the client is destroyed and the context forgets it.
class ClientHold {
public:
    // The client is stored on the context rather than kept here, because execKelHttpParam reads it
    // from context->httpClient while the body runs.
    ClientHold(CScriptContext* context, httpClient* client) : context_(context) {
        context_->httpClient = client;
        context_->httpClientRelease = destroyHttpClient;
    }
    // Also runs on the early returns in execKelHttp, so a failing body or path still destroys the
    // client.
    ~ClientHold() {
        destroyHttpClient(context_->httpClient);
        context_->httpClient = nullptr;
    }
    ClientHold(const ClientHold&) = delete;
    ClientHold& operator=(const ClientHold&) = delete;
    httpClient* client() const { return context_->httpClient; }

private:
    CScriptContext* context_;
};

// Holds back everything the body writes, so that it becomes the POST body
// instead of reaching the page.
class HttpBodyCapture {
public:
    // Output is switched on and any capture sink is set aside, so the body's text lands in the
    // request's own buffer. The current end of that buffer is marked as block_ and fill_.
    explicit HttpBodyCapture(cgiClass* request) : request_(request) {
        if (request_ == nullptr)
            return;
        enabled_.set(&request_->outputEnabled, 1);
        savedSink_ = request_->captureSink;
        request_->captureSink = nullptr;
        ++request_->captureDepth;
        request_->markOutput(&block_, &fill_);
    }
    ~HttpBodyCapture() {
        if (request_ == nullptr)
            return;
        // When the text was never taken, for example because the body failed, everything written
        // since the mark is cut off, so it never reaches the page.
        if (!taken_)
            request_->truncateOutput(block_, fill_);
        --request_->captureDepth;
        // The saved sink is restored only after the depth count drops back, which returns an outer
        // capture to its state before this one.
        request_->captureSink = savedSink_;
    }
    HttpBodyCapture(const HttpBodyCapture&) = delete;
    HttpBodyCapture& operator=(const HttpBodyCapture&) = delete;

    void take(vxstring& text) {
        if (request_ == nullptr)
            return;
        // Moves the text written since the mark into text, and marks it as taken so the destructor
        // does not truncate.
        request_->takeOutputSince(block_, fill_, text);
        taken_ = true;
    }

private:
    cgiClass* request_;
    CScopedFlag enabled_;
    CSavedZarvOutput* savedSink_ = nullptr;
    OutputChunk* block_ = nullptr;
    int fill_ = 0;
    bool taken_ = false;
};

void reportFailure(CScriptContext* context, Instruction* instruction, const httpClient& client) {
    // Network and reading failures become Ret 0 with the client's errorText in ERROR.ERRORMSG, and
    // the page goes on.
    assignVariableInt(context, instructionSlot(instruction, HttpSlot::Ret), 0);
    setErrorFieldText(context, PredefinedName::ERRORMSG, client.errorText.c_str(), 0);
}

bool setTextMember(CZarvAttrObject* structure, const char* name, const std::string& text) {
    CScriptValue value;
    value.setString(text.c_str());
    // The result is setMember's result. execKelHttp treats false like a failed response.
    return structure->setMember(name, false, value, 0);
}

}  // namespace

int execKelHttp(CScriptContext* context, Instruction* instruction, int printLoop,
                PrintLoopState* loopState) {
    HttpAttributes a;
    // All attributes are evaluated before anything runs, so a bad attribute stops the tag before
    // the body executes.
    if (!evaluateAttributes(context, instruction, a))
        return 0;
    CObjectRef resultHold =
        createStructVariable(context, instructionSlot(instruction, HttpSlot::Response), nullptr);
    auto* result = static_cast<CZarvAttrObject*>(resultHold.get());
    if (result == nullptr)
        return 0;

    // The client type follows the URL and the Secure flag.
    ClientHold hold(context, newHttpClientFor(a.text[HttpSlot::Url], a.secure));
    httpClient* client = hold.client();

    vxstring body;
    // The method is compared without case, so "post" also captures the body.
    bool post = strcasecmp(a.text[HttpSlot::Method], "POST") == 0;
    {
        // Captures only for POST. Leaving this block destroys the capture before the request is
        // configured.
        std::unique_ptr<HttpBodyCapture> capture;
        if (post)
            capture.reset(new HttpBodyCapture(context->output));
        // A failing body returns 0. The capture discards its text, and the hold destroys the
        // client.
        if (!executeInstructions(context, instruction->body, printLoop, loopState))
            return 0;
        if (capture)
            capture->take(body);
    }

    vxstring physical;
    // The same physical string is reused for ToFile after setPostFile has received the FromFile
    // path.
    if (!a.text[HttpSlot::FromFile].empty()) {
        if (!resolveNamedFilePath(context, a.text[HttpSlot::FromFile], "r",
                                  a.text[HttpSlot::FromPassword], physical)) {
            return 0;
        }
        client->setPostFile(physical);
    }
    if (!a.text[HttpSlot::ToFile].empty()) {
        if (!resolveNamedFilePath(context, a.text[HttpSlot::ToFile], "w",
                                  a.text[HttpSlot::ToPassword], physical)) {
            return 0;
        }
        client->setResultFile(physical);
    }
    // Client certificate and key are read like any other file the script
    // names, within the same rights.
    vxstring certificate, key;
    if (!a.text[HttpSlot::CertificateFile].empty() &&
        !resolveNamedFilePath(context, a.text[HttpSlot::CertificateFile], "r", "", certificate)) {
        return 0;
    }
    if (!a.text[HttpSlot::PrivateKeyFile].empty() &&
        !resolveNamedFilePath(context, a.text[HttpSlot::PrivateKeyFile], "r", "", key)) {
        return 0;
    }

    client->setUrl(a.text[HttpSlot::Url]);
    client->setProxy(a.text[HttpSlot::Proxy], a.text[HttpSlot::ProxyUser],
                     a.text[HttpSlot::ProxyPassword]);
    // Without a MimeType, form fields keep the form type they set: a web
    // application reads no fields from a body of no announced type.
    if (!a.text[HttpSlot::MimeType].empty())
        client->setContentType(a.text[HttpSlot::MimeType]);
    // For a method other than POST, body stays empty, so the client is given an empty body.
    client->setMethod(a.text[HttpSlot::Method]);
    client->setCredentials(a.text[HttpSlot::User], a.text[HttpSlot::Password]);
    client->setThreadId(static_cast<int>(context->logId));
    client->setBody(static_cast<const char*>(body));
    client->setClientCertificate(certificate, key);
    client->setVerifyServer(a.verifyServer);

    std::string request;
    // The request text is filled by sendRequest but not used further here.
    if (!client->sendRequest(request)) {
        reportFailure(context, instruction, *client);
        return 1;
    }
    // Short-circuits: the first step that fails skips the later members and leads to
    // reportFailure.
    if (client->readResponse() && setTextMember(result, "FILECONTENT", client->responseBody()) &&
        setTextMember(result, "MIMETYPE", client->responseContentType()) &&
        setTextMember(result, "CIPHER", client->sslCipher())) {
        assignVariableInt(context, instructionSlot(instruction, HttpSlot::Ret), 1);
    } else {
        reportFailure(context, instruction, *client);
    }
    return 1;
}

int execKelHttpParam(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    httpClient* client = context->httpClient;
    // Outside a kelhttp block there is no client, and the tag does nothing.
    if (client == nullptr)
        return 1;
    CScriptValue name, type, value;
    if (!evaluateExpression(context, instructionSlot(instruction, HttpParamSlot::Name), name) ||
        !evaluateExpression(context, instructionSlot(instruction, HttpParamSlot::Type), type) ||
        !evaluateExpression(context, instructionSlot(instruction, HttpParamSlot::Value), value)) {
        return 0;
    }
    vxstring nameText = name.asCString();
    // A parameter with an empty name is ignored.
    if (nameText.empty())
        return 1;
    vxstring valueText = value.asCString();
    // Both name and value are URL-encoded before being added, whatever the type.
    vxstring::doURLencode(nameText);
    vxstring::doURLencode(valueText);
    const char* kind = type.asCString();
    // Types are matched without case. Any type other than URL, FormField or Cookie adds nothing,
    // and the tag still returns 1.
    if (strcasecmp(kind, "URL") == 0) {
        client->addUrlParam(nameText, valueText);
    } else if (strcasecmp(kind, "FormField") == 0) {
        client->addFormField(nameText, valueText);
    } else if (strcasecmp(kind, "Cookie") == 0) {
        client->addCookie(nameText, valueText);
    }
    return 1;
}

int execKelSessionParam(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                        PrintLoopState* /*loopState*/) {
    CScriptValue name, passBy;
    if (!evaluateExpression(context, instructionSlot(instruction, SessionParamSlot::Name), name) ||
        !evaluateExpression(context, instructionSlot(instruction, SessionParamSlot::PassBy),
                            passBy)) {
        return 0;
    }
    // The tag's result is addSessionParam's result.
    return addSessionParam(context, context->sessionParams, name.asCString(), passBy.asCString());
}

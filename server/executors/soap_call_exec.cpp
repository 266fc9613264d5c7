// The SOAP client: kelSoapCall collects the kelSoapParam values of its body
// in a SoapMessage, posts the envelope over HTTP or HTTPS and reads the
// answer into a result structure. Failures of the exchange become members
// of that structure (ErrorCode, ErrorMsg, Status -1); the tag itself fails
// only when an attribute cannot be evaluated, a file path is refused or the
// body fails.
#include <memory>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/soap_call.h"
#include "server/compiler/opcodes/soap_param.h"
#include "server/core/base/log.h"
#include "server/core/base/object_ref.h"
#include "server/core/settings/ssl_settings.h"
#include "server/net/http_client.h"
#include "server/objects/attr_object.h"
#include "server/objects/xml_parse.h"
#include "server/objects/xml_soap.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/paths.h"
#include "server/executors/struct_exec.h"
#include "server/executors/soap_exec.h"
#include "server/runtime/variables.h"
#include "server/xml/soap_message.h"

using exec_slots::slotInt;
using exec_slots::slotOf;
using exec_slots::slotText;

namespace {

// Both texts go into ErrorMsg, with code -111 when no answer could be parsed and -112 when a
// parsed answer is not accepted.
constexpr const char* kParseFailed = "Failed to parse the reponse XML content";
constexpr const char* kAnalysisFailed = "Error analysing the response";

// Lets postSoapCall hold the client in a unique_ptr, so destroyHttpClient runs on each of its many
// return paths.
struct SoapClientDeleter {
    void operator()(httpClient* client) const { destroyHttpClient(client); }
};

void addText(CZarvAttrObject* result, const char* name, const std::string& text) {
    CScriptValue value;
    value.setString(text.c_str());
    result->setMember(name, false, value, 0);
}

void addInt(CZarvAttrObject* result, const char* name, int number) {
    CScriptValue value;
    value.setInt(number);
    result->setMember(name, false, value, 0);
}

// Always returns false, so a caller can write return callFailed(...); the caller of postSoapCall
// then adds Status -1 beside ErrorCode and ErrorMsg.
bool callFailed(CZarvAttrObject* result, int code, const std::string& message) {
    addInt(result, "ErrorCode", code);
    addText(result, "ErrorMsg", message);
    return false;
}

void logSoap(const std::string& text) {
    add_module_log(LOG_LEVEL_ERROR, "SOAP", text.c_str());
}

}  // namespace

// Reads a count, then that many name and value pairs laid out after it. With countSlot 10 and a
// count of 2, names come from slots 11 and 13 and values from 12 and 14. A count of 0 or less adds
// nothing. Pairs are appended to out, which is not cleared, and the first slot that fails to
// evaluate stops with false.
bool evaluateSoapExtras(CScriptContext* context, const Instruction* instruction, int countSlot,
                        XmlAttributePairs& out) {
    int count = 0;
    if (!slotInt(context, instruction, countSlot, 0, count))
        return false;
    for (int i = 0; i < count; ++i) {
        vxstring name, value;
        if (!slotText(context, instruction, countSlot + 1 + 2 * i, name) ||
            !slotText(context, instruction, countSlot + 2 + 2 * i, value)) {
            return false;
        }
        out.emplace_back(static_cast<const char*>(name), static_cast<const char*>(value));
    }
    return true;
}

namespace {

// A client file of the call, read within the script's [File IO] rights.
bool resolveClientFile(CScriptContext* context, vxstring& path) {
    // An empty path names no file and is left as it is.
    if (path.empty())
        return true;
    vxstring physical;
    // A path refused under mode r makes the whole tag fail, not just the call.
    if (!resolveNamedFilePath(context, path, "r", "", physical))
        return false;
    path = physical;
    return true;
}

// The parsed answer, or null after the -111 members were added.
CObjectRef parseAnswer(CZarvAttrObject* result, const std::string& body) {
    // An empty body is reported the same way as one that does not parse, without calling the
    // parser.
    if (body.empty()) {
        callFailed(result, -111, kParseFailed);
        return CObjectRef();
    }
    try {
        CObjectRef document(parseSoapText(body.c_str()));
        // A null document still comes back as the null reference after the members are added, so
        // the caller's one null check covers both failures.
        if (document.get() == nullptr)
            callFailed(result, -111, kParseFailed);
        return document;
    } catch (const CXMLError&) {
        callFailed(result, -111, kParseFailed);
        return CObjectRef();
    }
}

}  // namespace

httpClient* newSoapHttpClient(const char* url, int secure) {
    return newHttpClientFor(url, secure);
}

// Builds the envelope, configures and sends the request, reads the answer and fills result. It
// returns false after any failure, with ErrorCode and ErrorMsg added on every path except a decode
// that returns false on its own.
bool postSoapCall(CScriptContext* context, ExprNode* sentMessage, const SoapMessage& message,
                  CZarvAttrObject* result, const SoapCallSettings& settings) {
    std::unique_ptr<httpClient, SoapClientDeleter> client(
        newSoapHttpClient(message.url.c_str(), settings.secure));
    std::string envelope;
    if (!writeSoapEnvelope(message, envelope)) {
        return callFailed(result, -110, "Failed to generate the SOAP envelope call");
    }
    client->setUrl(message.url.c_str());
    client->setMethod("POST");
    client->setContentType("text/xml");
    client->addHeader("SOAPAction", settings.soapAction);  // the client keeps it one line
    client->setCharset("utf-8");
    client->setCredentials(settings.user, settings.password);
    client->setClientCertificate(settings.certificateFile, settings.keyFile);
    client->setVerifyServer(settings.verifyServer);
    client->setBody(envelope);
    // A Timeout of -1, the slot's default, leaves the client's own timeout in place.
    if (settings.timeout != -1)
        client->timeout = settings.timeout;
    client->setThreadId(static_cast<int>(context->logId));

    // The log shows the envelope only: the head carries the credentials.
    if (settings.debug != 0)
        logSoap("KelSoapCall requests:\r\n" + envelope);
    std::string head;
    int sent = client->sendRequest(head);
    // The variable receives head and envelope even when sending failed, so it shows what was
    // attempted.
    if (sentMessage != nullptr)
        assignVariableText(context, sentMessage, (head + envelope).c_str());
    if (!sent)
        return callFailed(result, -100, client->errorText);
    if (!client->readResponse())
        return callFailed(result, -101, client->errorText);

    // ReplyEnvelope and ReplyHttpHeader are added before parsing, so they are present even when
    // the answer is then rejected.
    const std::string& body = client->responseBody();
    addText(result, "ReplyEnvelope", body);
    addText(result, "ReplyHttpHeader", client->headText);
    if (settings.debug != 0)
        logSoap("KelSoapCall responds:\r\n" + client->headText + body);

    CObjectRef document = parseAnswer(result, body);
    if (document.get() == nullptr)
        return false;
    int status = client->statusCode;
    // The body is parsed before the status is checked, so a non-XML error page gives -111. A
    // parsed answer with, say, status 404 gives -112, while 500 goes on because a SOAP fault comes
    // back with that status.
    if ((status < 200 || status > 299) && status != 500) {
        return callFailed(result, -112, kAnalysisFailed);
    }
    int fault = 0;
    try {
        // decodeSoapEnvelope fills result from the answer and sets fault when the answer is a
        // fault. A false return ends the call with Status -1 and no error members added here.
        if (!static_cast<CZarvXML*>(document.get())->decodeSoapEnvelope(context, result, fault)) {
            return false;
        }
    } catch (const CSoapError& error) {
        return callFailed(
            result, -112,
            error.message().empty() ? kAnalysisFailed : static_cast<const char*>(error.message()));
    }
    // Status is 1 for a normal answer and 0 for a fault.
    addInt(result, "Status", fault ? 0 : 1);
    return true;
}

int execKelSoapCall(CScriptContext* context, Instruction* instruction, int printLoop,
                    PrintLoopState*) {
    // Every attribute is evaluated before any file check or body run. VerifyServer defaults to the
    // server's SSL setting and Timeout to -1.
    vxstring method, url, methodUri;
    SoapCallSettings settings;
    int plainStyle = 0;
    if (!slotText(context, instruction, SoapCallSlot::Method, method) ||
        !slotText(context, instruction, SoapCallSlot::Url, url) ||
        !slotText(context, instruction, SoapCallSlot::SoapAction, settings.soapAction) ||
        !slotText(context, instruction, SoapCallSlot::MethodUri, methodUri) ||
        !slotInt(context, instruction, SoapCallSlot::Smxp, 0, plainStyle) ||
        !slotText(context, instruction, SoapCallSlot::User, settings.user) ||
        !slotText(context, instruction, SoapCallSlot::Password, settings.password) ||
        !slotInt(context, instruction, SoapCallSlot::Secure, 0, settings.secure) ||
        !slotText(context, instruction, SoapCallSlot::CertificateFile, settings.certificateFile) ||
        !slotText(context, instruction, SoapCallSlot::PrivateKeyFile, settings.keyFile) ||
        !slotInt(context, instruction, SoapCallSlot::VerifyServer, sslSettings.VerifyServer,
                 settings.verifyServer) ||
        !slotInt(context, instruction, SoapCallSlot::Debug, 0, settings.debug) ||
        !slotInt(context, instruction, SoapCallSlot::Timeout, -1, settings.timeout)) {
        return 0;
    }
    // Certificate and key are files the script names: the same rights apply
    // as to any other file it reads.
    if (!resolveClientFile(context, settings.certificateFile) ||
        !resolveClientFile(context, settings.keyFile)) {
        return 0;
    }

    SoapMessage message;
    message.role = SOAP_ROLE_REQUEST;
    message.methodName = static_cast<const char*>(method);
    message.url = static_cast<const char*>(url);
    message.methodUri = static_cast<const char*>(methodUri);
    message.plainStyle = plainStyle;
    message.context = context;
    if (!evaluateSoapExtras(context, instruction, SoapCallSlot::ExtraCount,
                            message.extraAttributes)) {
        return 0;
    }
    // The body runs with the message as its loop argument, which is how kelSoapParam tags inside
    // it append their parameters.
    if (!executeInstructions(context, instruction->body, printLoop, asLoopArgument(&message))) {
        return 0;
    }
    ExprNode* response = slotOf(instruction, SoapCallSlot::Response);
    if (response == nullptr)
        return 1;  // nothing to answer into: nothing is sent
    // The result structure is made through the Response target, and hold keeps it alive while
    // postSoapCall fills it.
    CObjectRef hold = createStructVariable(context, response, nullptr);
    auto* result = static_cast<CZarvAttrObject*>(hold.get());
    if (result == nullptr)
        return 0;
    if (!postSoapCall(context, slotOf(instruction, SoapCallSlot::SentMessage), message, result,
                      settings)) {
        // A failed exchange still returns 1: the script learns of it from Status -1 and the error
        // members.
        addInt(result, "Status", -1);
    }
    return 1;
}

int execKelSoapParam(CScriptContext* context, Instruction* instruction, int,
                     PrintLoopState* loopState) {
    // Outside a call or response the loop argument holds no message, and the tag does nothing.
    SoapMessage* message = soapMessageOf(loopState);
    if (message == nullptr)
        return 1;  // not inside a call or response
    vxstring name, type;
    CScriptValue value;
    if (!slotText(context, instruction, SoapParamSlot::Name, name))
        return 0;
    ExprNode* valueSlot = slotOf(instruction, SoapParamSlot::Value);
    // Without a Value slot the parameter carries an empty value.
    if (valueSlot != nullptr && !evaluateExpression(context, valueSlot, value))
        return 0;
    if (!slotText(context, instruction, SoapParamSlot::Type, type))
        return 0;
    SoapParam param;
    param.name = name;
    param.value = value;
    param.typeCode = soapTypeCode(type);
    // Extra attributes use the same count-then-pairs slot layout as kelSoapCall.
    if (!evaluateSoapExtras(context, instruction, SoapParamSlot::ExtraCount, param.attributes))
        return 0;
    message->params.push_back(param);
    return 1;
}

// The SOAP server side: kelSoapDecode reads a posted envelope into an XML
// document variable, kelSoapResponse answers with a response or fault
// envelope as the whole HTTP reply, and a script error while a SOAP service
// serves a request is answered with a "SOAP-ENV:Server" fault (status 500)
// instead of the HTML error page. The first SOAP reply of a request is its
// only one (CScriptContext::soapReplyWritten on the root).
#include <cstdio>
#include <optional>
#include <string>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/soap_decode.h"
#include "server/compiler/opcodes/soap_response.h"
#include "server/core/cgi_class.h"
#include "server/core/base/object_ref.h"
#include "server/core/base/scoped_flag.h"
#include "server/objects/object_factories.h"
#include "server/objects/xml_parse.h"
#include "server/objects/xml_soap.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/executors/soap_exec.h"
#include "server/executors/xml_exec.h"
#include "server/runtime/variables.h"
#include "server/xml/schema_cache.h"
#include "server/xml/schema_errors.h"
#include "server/xml/soap_envelope.h"

using exec_slots::slotInt;
using exec_slots::slotOf;
using exec_slots::slotText;

namespace {

// Thrown when the posted text is null or empty, when either parser raises CXMLError, or when
// parsing yields no document; execKelSoapDecode reports it under SOAP_UNDECODABLE.
constexpr const char* kServiceParseFailed = "Failed to parse the reponse XML content";
// Message for SOAP_UNDECODABLE when the decode gives false without a text, or when a CSoapError
// carries an empty message.
constexpr const char* kDecodeFailed = "Can not decode the XML content";

// Casts whatever object the value holds to an XML node without checking its kind; every caller
// passes values taken from XML child, attribute or name lists.
CZarvXML* nodeOf(const CScriptValue& value) {
    return static_cast<CZarvXML*>(value.objectRef().get());
}

// A text child holding `text` under `parent`.
bool addTextNode(CZarvXML* parent, const char* text, int length) {
    // False when the node cannot be made or its text cannot be set; the copy routines pass that
    // up, and the decode then gives false.
    CZarvXML* node = parent->createChild("", NODE_TEXT, -1);
    return node != nullptr && node->setText(text, length);
}

// Blanks and line breaks between elements: the sender's layout, not data.
bool isLayout(CZarvXML* text) {
    // Whitespace-only text counts as layout only when its parent also has element children. The
    // text of a leaf such as <a> </a> has no element beside it, so it is kept as the value. An
    // empty text passes the byte loop and is then judged by the same parent test.
    const char* bytes = text->textOrEmpty();
    for (int i = 0; i < text->textLength(); ++i) {
        if (bytes[i] != ' ' && bytes[i] != '\t' && bytes[i] != '\r' && bytes[i] != '\n')
            return false;
    }
    // A text without a parent finds no elements and so is kept.
    CZarvXML* parent = text->parentNode();
    ValueArray elements;
    if (parent != nullptr)
        parent->getChildNodes(NODE_ELEMENT, elements);
    return !elements.empty();
}

// Copies a request node under `parent` by local names: prefixes are
// dropped, attributes keep their local names, and a SOAP-encoded array
// becomes a run of sibling elements named like the array.
bool copySoapElement(CZarvXML* parent, CZarvXML* source, const char* name = nullptr) {
    // Text nodes are copied with their exact length unless isLayout drops them.
    if (source->nodeKind() == NODE_TEXT) {
        if (isLayout(source))
            return true;
        return addTextNode(parent, source->textOrEmpty(), source->textLength());
    }
    // Any other node kind leaves nothing in the copy and still counts as success.
    if (source->nodeKind() != NODE_ELEMENT)
        return true;
    // An explicit `name` is given only for array items, which then take the array element's local
    // name instead of their own; otherwise only the prefix is dropped, so ns:price becomes price.
    std::string ownName = name != nullptr ? name : soapLocalName(source);
    ValueArray children;
    source->getChildNodes(0, children);
    int simple = 0;
    // For an array such as <list> holding <item>1</item><item>2</item>, no list element is made:
    // `parent` gets two sibling <list> elements with texts 1 and 2. Items are copied with the
    // outer name, so a nested array's items also land under `parent` with that name.
    if (source->isSoapArray(simple)) {
        for (const CScriptValue& child : children) {
            CZarvXML* item = nodeOf(child);
            if (item->nodeKind() != NODE_ELEMENT)
                continue;  // layout between the items
            if (!copySoapElement(parent, item, ownName.c_str()))
                return false;
        }
        return true;
    }
    // A failed createChild stops the copy, and the elements made so far stay in the target.
    CZarvXML* copy = parent->createChild(ownName.c_str(), NODE_ELEMENT, -1);
    if (copy == nullptr)
        return false;
    ValueArray attributes;
    // Attribute values are read as text and stored under their local names, so xsi:type is stored
    // as type.
    source->Attributes(attributes);
    for (const CScriptValue& value : attributes) {
        CZarvXML* attribute = nodeOf(value);
        CScriptValue text;
        attribute->getTextValue(text);
        if (!copy->addAttribute(nullptr, soapLocalName(attribute).c_str(), text, false))
            return false;
    }
    // These children were collected with kind 0 and include text nodes, which the recursion keeps
    // as values or drops as layout.
    for (const CScriptValue& child : children) {
        if (!copySoapElement(copy, nodeOf(child)))
            return false;
    }
    return true;
}

// Every element child of `source` copied under a new element `name`.
bool copyChildrenInto(CZarvXML* target, const char* name, CZarvXML* source) {
    // The holder is made even when `source` has no element children, which gives an empty Header
    // or Parameters. Text directly under `source` is not copied, because only NODE_ELEMENT
    // children are collected.
    CZarvXML* holder = target->createChild(name, NODE_ELEMENT, -1);
    if (holder == nullptr)
        return false;
    ValueArray children;
    source->getChildNodes(NODE_ELEMENT, children);
    for (const CScriptValue& child : children) {
        if (!copySoapElement(holder, nodeOf(child)))
            return false;
    }
    return true;
}

// The body checked against the schema: a failure's text is the
// explanation of every finding, each ending in CR LF.
void validateSoapBody(CScriptContext* context, CZarvXML* body, const char* schemaPath) {
    // A passing check returns quietly. On failure, two findings explained as A and B give the
    // CSoapError text A, CR LF, B, CR LF; when the list is empty the validator's own errorText is
    // used instead.
    SchemaErrorList errors;
    vxstring errorText;
    if (validateAgainstSchema(context, body, schemaPath, 0, errors, errorText,
                              static_cast<int>(context->logId))) {
        return;
    }
    std::string text;
    for (const CSchemaValidateError& error : errors) {
        vxstring explained;
        error.explain(explained);
        text += static_cast<const char*>(explained);
        text += "\r\n";
    }
    if (text.empty())
        text = static_cast<const char*>(errorText);
    throw CSoapError(text.c_str());
}

// Fills the predefined SCRIPT, ERRORCODE and ERRORMSG fields. execKelSoapDecode calls it before
// running its body, so the body can read why the decode failed.
void setErrorFields(CScriptContext* context, ErrorCode code, const std::string& message) {
    setErrorFieldText(context, PredefinedName::SCRIPT, context->currentScript, 0);
    setErrorFieldText(context, PredefinedName::ERRORCODE, errorCodeText(code), 0);
    setErrorFieldText(context, PredefinedName::ERRORMSG, message.c_str(), 0);
}

// The text of a slot the tag needs, evaluated; false when that failed.
bool addFaultParam(CScriptContext* context, const Instruction* instruction, int slot,
                   const char* name, const char* prefix, bool onlyWhenGiven, SoapMessage& message) {
    // With onlyWhenGiven, an absent slot adds nothing. Otherwise the param is added even for an
    // absent slot, holding a value that was never evaluated. A prefix turns a fault code of Client
    // into SOAP-ENV:Client.
    ExprNode* chain = slotOf(instruction, slot);
    if (onlyWhenGiven && chain == nullptr)
        return true;
    CScriptValue value;
    if (chain != nullptr && !evaluateExpression(context, chain, value))
        return false;
    SoapParam param;
    param.name = name;
    if (prefix != nullptr) {
        std::string text = std::string(prefix) + value.asCString();
        param.value.setString(text.c_str());
    } else {
        param.value = value;
    }
    message.params.push_back(param);
    return true;
}

// The posted text as a document; `exactValues` keeps the texts of elements
// without child elements as they came (the values the page decodes), else
// they are trimmed as any XML text.
CObjectRef parseRequest(const char* requestText, bool exactValues) {
    // Only CXMLError is turned into CSoapError here; any other exception from the parsers passes
    // through.
    CObjectRef parsed;
    try {
        parsed = CObjectRef(exactValues ? parseSoapText(requestText)
                                        : parseXmlText(nullptr, "TempRoot", requestText, 1,
                                                       "1.0", "utf-8", "yes"));
    } catch (const CXMLError&) {
        throw CSoapError(kServiceParseFailed);
    }
    if (parsed.get() == nullptr)
        throw CSoapError(kServiceParseFailed);
    return parsed;
}

// The envelope as the whole reply: head, held-back envelope, header block.
void writeSoapReply(CScriptContext* context, const SoapMessage& message,
                    const std::string& envelope, vxstring* capture) {
    // The order is needed. The head (status, Content-Length, content type, written flag) is set
    // first, then the envelope goes to the output, and then the header block is flushed.
    setSoapReplyHead(context, message.fault, static_cast<int>(envelope.size()));
    cgiClass* request = context->output;
    if (request != nullptr) {
        // Nothing written yet and nothing held back: hold the envelope so
        // that the header block can go first.
        if (request->captureDepth == 0 && !request->headersWritten)
            request->captureDepth = 1;
        // Output is switched on for this write, so the envelope is sent whatever the page's output
        // setting is.
        CScopedFlag on(&request->outputEnabled, 1);
        request->writeBytes(envelope.data(), static_cast<int>(envelope.size()));
    }
    // When headers were already written and nothing was held back, no capture starts and this
    // flush does nothing; a capture that was already open is ended here.
    flushSoapReplyHeaders(context, capture);
}

}  // namespace

bool decodeSoapRequest(CScriptContext* context, const char* requestText, CZarvXML* target,
                       std::string& methodName, const char* schemaPath) {
    // A null or empty request is a parse failure, thrown before any parsing.
    if (requestText == nullptr || *requestText == '\0')
        throw CSoapError(kServiceParseFailed);
    // The data copied into `target` comes from this exact-value parse.
    CObjectRef parsed = parseRequest(requestText, true);
    CZarvXML* document = static_cast<CZarvXML*>(parsed.get());
    // checkSoapEnvelope yields the method element, and its parent is taken as the Body for the
    // schema check.
    CZarvXML* method = checkSoapEnvelope(document);

    // The guard lives until the function returns or throws, so every createChild below runs under
    // the target document's lock.
    CObjectRef targetLock = target->lockingDocument();
    ObjectLockGuard lock(targetLock.get(), true);
    ValueArray headers;
    // Only the first Header match is copied; without a match, no Header element is made.
    if (document->collectByName(false, "Header", true, "*", headers) && !headers.empty()) {
        if (!copyChildrenInto(target, "Header", nodeOf(headers.front())))
            return false;
    }
    // Validation runs after the Header copy and before Method and Parameters, so a failed check
    // throws with only the Header in `target`. It checks a second, trimmed parse of the same text,
    // not the document that was copied from.
    if (schemaPath != nullptr && *schemaPath != '\0') {
        // The schema check reads the values as it always has, trimmed.
        CObjectRef trimmed = parseRequest(requestText, false);
        CZarvXML* body = checkSoapEnvelope(static_cast<CZarvXML*>(trimmed.get()))->parentNode();
        validateSoapBody(context, body, schemaPath);
    }
    // methodName is set before the Method node is made, so the caller has it even when the decode
    // then gives false.
    methodName = soapLocalName(method);
    CZarvXML* methodNode = target->createChild("Method", NODE_ELEMENT, -1);
    if (methodNode == nullptr ||
        !addTextNode(methodNode, methodName.c_str(), static_cast<int>(methodName.size()))) {
        return false;
    }
    // On success `target` holds Header (when present), Method with the local method name as its
    // text, and Parameters holding the method's element children.
    return copyChildrenInto(target, "Parameters", method);
}

// The content type and the written flag live on the root context, so a reply from any nested
// context stops later replies for the whole request. A 342-byte envelope adds Content-Length: 342
// followed by CR LF; a length of 0 adds no such line.
void setSoapReplyHead(CScriptContext* context, int fault, int contentLength) {
    cgiClass* request = context->output;
    if (request != nullptr) {
        request->statusText = fault ? " 500 Internal Server Error \r\n" : " 200 OK \r\n";
        if (contentLength > 0) {
            char line[64];
            std::snprintf(line, sizeof line, "Content-Length: %d\r\n", contentLength);
            request->headerText += line;
        }
    }
    CScriptContext* root = context->rootContext();
    // Allocated on first need and reused afterwards; replies and faults alike get text/xml.
    if (root->pendingContentType == nullptr)
        root->pendingContentType = new vxstring;
    *root->pendingContentType = "text/xml";
    root->soapReplyWritten = 1;
}

// Acts only while a capture is open: captureDepth is reset to 0 before flushPendingHeaders runs,
// and the header block is copied into `capture` when one is given.
void flushSoapReplyHeaders(CScriptContext* context, vxstring* capture) {
    cgiClass* request = context->output;
    if (request == nullptr || request->captureDepth == 0)
        return;
    request->captureDepth = 0;
    flushPendingHeaders(context, capture);
}

// Does nothing once any SOAP reply of the request was written, and sends no fault when
// writeSoapEnvelope fails. A null errorText becomes an empty faultstring; faultcode is always
// SOAP-ENV:Server.
void writeSoapFaultForError(CScriptContext* context, const char* errorText) {
    if (context->rootContext()->soapReplyWritten)
        return;
    SoapMessage message;
    message.role = SOAP_ROLE_REQUEST;
    message.fault = 1;
    message.context = context;
    SoapParam code;
    code.name = "faultcode";
    code.value.setString("SOAP-ENV:Server");
    SoapParam text;
    text.name = "faultstring";
    text.value.setString(errorText != nullptr ? errorText : "");
    message.params.push_back(code);
    message.params.push_back(text);
    std::string envelope;
    if (!writeSoapEnvelope(message, envelope))
        return;
    writeSoapReply(context, message, envelope, nullptr);
}

// The body runs in both outcomes. Status is set to 1 or 0 and, on failure, the error fields are
// filled before the body; the error is raised after it and the tag gives 0. A failed slot or
// schema path ends the tag before the As variable is touched.
int execKelSoapDecode(CScriptContext* context, Instruction* instruction, int printLoop,
                      PrintLoopState* loopState) {
    vxstring content, expected, schema;
    if (!slotText(context, instruction, SoapDecodeSlot::Content, content) ||
        !slotText(context, instruction, SoapDecodeSlot::MethodName, expected) ||
        !slotText(context, instruction, SoapDecodeSlot::Schema, schema)) {
        return 0;
    }
    // Password is evaluated only when a schema is given, and the schema text is replaced by its
    // resolved physical path for decodeSoapRequest.
    if (!schema.empty()) {
        vxstring password, physical;
        if (!slotText(context, instruction, SoapDecodeSlot::Password, password))
            return 0;
        if (!resolveNamedFilePath(context, schema, "r", password, physical))
            return 0;
        schema = physical;
    }
    // Empty means success; any code set here fails the tag after its body has run.
    std::optional<ErrorCode> code;
    std::string message;
    XmlParseError createError;
    // The As variable is created as a new empty document first, so after a failed decode it keeps
    // whatever decodeSoapRequest had already added.
    CObjectRef hold = createXmlVariable(context, slotOf(instruction, SoapDecodeSlot::As), "", 0,
                                        "1.0", "utf-8", "yes", createError);
    CZarvObject* document = hold.get();
    if (document == nullptr) {
        code = ErrorCode::SOAP_DOCUMENT_FAILED;
        message = static_cast<const char*>(createError.message);
    } else {
        std::string decoded;
        try {
            if (!decodeSoapRequest(context, content, static_cast<CZarvXML*>(document), decoded,
                                   schema)) {
                code = ErrorCode::SOAP_UNDECODABLE;
                message = kDecodeFailed;
            } else if (!expected.empty() && decoded != static_cast<const char*>(expected)) {
                code = ErrorCode::SOAP_METHOD_MISMATCH;
                message = "Method names " + decoded + " and " + static_cast<const char*>(expected) +
                          " do not match";
            }
        } catch (const CSoapError& error) {
            code = ErrorCode::SOAP_UNDECODABLE;
            // A CSoapError with an empty message falls back to kDecodeFailed.
            message =
                error.message().empty() ? kDecodeFailed : static_cast<const char*>(error.message());
        }
    }
    assignVariableInt(context, slotOf(instruction, SoapDecodeSlot::Status), code ? 0 : 1);
    if (code)
        setErrorFields(context, *code, message);
    // The body's result is returned only when the decode succeeded.
    int body = executeInstructions(context, instruction->body, printLoop, loopState);
    if (code) {
        raiseScriptError(context, *code, context->output, message.c_str(), 0);
        return 0;
    }
    return body;
}

// Returns 1 at once when a reply was already written, without evaluating any slot. Otherwise it
// builds the message, runs the body with page output off, writes the envelope as the whole reply,
// and then assigns SentMessage.
int execKelSoapResponse(CScriptContext* context, Instruction* instruction, int printLoop,
                        PrintLoopState*) {
    if (context->rootContext()->soapReplyWritten)
        return 1;
    vxstring method, methodUri, header, bodyText;
    int plainStyle = 0, fault = 0, debug = 0;
    if (!slotText(context, instruction, SoapResponseSlot::Method, method) ||
        !slotText(context, instruction, SoapResponseSlot::MethodUri, methodUri) ||
        !slotInt(context, instruction, SoapResponseSlot::Smxp, 0, plainStyle) ||
        !slotText(context, instruction, SoapResponseSlot::Header, header) ||
        !slotText(context, instruction, SoapResponseSlot::Body, bodyText) ||
        !slotInt(context, instruction, SoapResponseSlot::Fault, 0, fault) ||
        !slotInt(context, instruction, SoapResponseSlot::Debug, 0, debug)) {
        return 0;
    }
    SoapMessage message;
    message.role = SOAP_ROLE_RESPONSE;
    message.plainStyle = plainStyle;
    message.fault = fault;
    message.context = context;
    // A normal reply names its element after the method plus Response, so GetPrice gives
    // GetPriceResponse. A fault carries faultcode (prefixed with SOAP-ENV:) and faultstring even
    // when its slot is absent, then faultactor and detail only when given, in that order.
    if (!fault) {
        message.methodName = std::string(method) + "Response";
        message.methodUri = static_cast<const char*>(methodUri);
        message.headerText = static_cast<const char*>(header);
        message.bodyText = static_cast<const char*>(bodyText);
    } else if (!addFaultParam(context, instruction, SoapResponseSlot::FaultCode, "faultcode",
                              "SOAP-ENV:", false, message) ||
               !addFaultParam(context, instruction, SoapResponseSlot::FaultString, "faultstring",
                              nullptr, false, message) ||
               !addFaultParam(context, instruction, SoapResponseSlot::FaultActor, "faultactor",
                              nullptr, true, message) ||
               !addFaultParam(context, instruction, SoapResponseSlot::Detail, "detail", nullptr,
                              true, message)) {
        return 0;
    }
    if (!evaluateSoapExtras(context, instruction, SoapResponseSlot::ExtraCount,
                            message.extraAttributes)) {
        return 0;
    }
    cgiClass* request = context->output;
    {
        // The body supplies the return values; its text is not part of the reply.
        CScopedFlag off(request != nullptr ? &request->outputEnabled : nullptr, 0);
        // The message reaches the body as its loop argument, so the body can add to it before the
        // envelope is built; a failing body ends the tag with no reply.
        if (!executeInstructions(context, instruction->body, printLoop, asLoopArgument(&message))) {
            return 0;
        }
    }
    std::string envelope;
    // No reply has gone out yet and soapReplyWritten is still unset, so a later
    // writeSoapFaultForError is not blocked.
    if (!writeSoapResponseEnvelope(context, message, envelope, debug)) {
        raiseScriptError(context, ErrorCode::SOAP_RESPONSE_FAILED, request, nullptr, 0);
        return 0;
    }
    vxstring captured;
    writeSoapReply(context, message, envelope, &captured);
    vxstring target;
    bool given = false;
    // SentMessage is evaluated only after the reply is written, so a failure here gives 0 although
    // the reply was already sent.
    if (!slotText(context, instruction, SoapResponseSlot::SentMessage, target, &given))
        return 0;
    if (given && !target.empty()) {
        // The header block without its leading marker character.
        std::string sent = captured.length() > 0 ? static_cast<const char*>(captured) + 1 : "";
        sent += envelope;
        assignVariableTextByName(context, target, sent.c_str());
    }
    return 1;
}

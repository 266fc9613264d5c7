// A SOAP 1.1 message being built (a request of kelSoapCall, a response or
// fault of kelSoapResponse, the fault for a failed script), its parameters,
// and the writers that turn it into an envelope.
//
// Every parameter, return value and fault field is one SoapParam: a name, a
// script value, an optional SOAP type and optional extra attributes. Two
// styles exist: the prefixed one (SOAP-ENV: elements, encoding and schema
// namespaces declared, arrays with encodingStyle:arrayType) and the plain one
// (a default namespace, arrays as runs of sibling elements).
//
// Texts and attribute values are written escaped (& < > " '), with the XML
// writer's own escaping; element, method and namespace names go out as given.
#pragma once

#include <string>
#include <vector>

#include "common/vxstring.h"
#include "server/core/base/script_value.h"
#include "server/objects/xml_node.h"
#include "server/runtime/print_loop.h"

class CScriptContext;

// The types a script can name in kelSoapParam's Type. 1, 2 and 3 are the
// value type codes VT_INT, VT_DOUBLE and VT_STRING, so a value's own type
// can stand in for a missing one. 0: no type.
enum SoapTypeCode : int {
    SOAP_TYPE_NONE = 0,
    SOAP_TYPE_INT = 1,
    SOAP_TYPE_DOUBLE = 2,
    SOAP_TYPE_STRING = 3,
    SOAP_TYPE_LONG = 101,
    SOAP_TYPE_SHORT = 102,
    SOAP_TYPE_FLOAT = 103,
    SOAP_TYPE_BOOLEAN = 104,
    SOAP_TYPE_BYTE = 105,
    SOAP_TYPE_UNSIGNED_SHORT = 106,
    SOAP_TYPE_UNSIGNED_LONG = 107,
    SOAP_TYPE_UNSIGNED_INT = 108,
    SOAP_TYPE_UNSIGNED_BYTE = 109,
    SOAP_TYPE_DATE = 110,
};

// The namespaces every envelope names.
namespace soap_ns {
constexpr const char* kEnvelope = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kEncoding = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr const char* kSchema = "http://www.w3.org/1999/XMLSchema";
constexpr const char* kSchemaInstance = "http://www.w3.org/1999/XMLSchema-instance";
}  // namespace soap_ns

// One element of a message. Copied by value into the message; the copy
// shares text buffers and object references.
struct SoapParam {
    vxstring name;
    CScriptValue value;
    XmlAttributePairs attributes;
    int typeCode = SOAP_TYPE_NONE;
};

enum SoapRole : int {
    SOAP_ROLE_REQUEST = 1,   // kelSoapCall, and the fault for a failed script
    SOAP_ROLE_RESPONSE = 2,  // kelSoapResponse
};

// Lives on the stack of the tag handler that builds it; its body's tags
// reach it as their parent record (kind PARENT_SOAP_MESSAGE).
struct SoapMessage : ParentRecord {
    SoapMessage() : ParentRecord(PARENT_SOAP_MESSAGE) {}

    int role = SOAP_ROLE_REQUEST;
    std::string methodName;
    std::string url;
    std::string methodUri;
    std::string headerText;  // kelSoapResponse Header: kept, written nowhere
    std::string bodyText;    // kelSoapResponse Body: kept, written nowhere
    XmlAttributePairs extraAttributes;
    int plainStyle = 0;
    int fault = 0;
    std::vector<SoapParam> params;
    CScriptContext* context = nullptr;  // handed to the writers of XML node values
};

// The message a body tag received as its parent record, or null.
SoapMessage* soapMessageOf(PrintLoopState* parent);

// The code of a type name, compared without regard to case; 0 for an
// unlisted or empty name.
int soapTypeCode(const char* typeName);

// Sets prefix to "xsd:" (prefixed style) or "" (plain) and name to "";
// for a code with a name appends the name and gives true, else false.
bool soapTypeName(const SoapMessage& message, int code, std::string& name, std::string& prefix);

// Appends the text with & < > " ' and CR escaped (the XML writer's
// escaping), as UTF-8: a text that is not valid UTF-8 is taken as Latin-1.
void escapeSoapText(const char* text, int length, std::string& out);

// Appends the element of one value (scalars, structures in member order,
// XML nodes, arrays in the message's style). False when a structure cannot
// be listed or the values nest beyond the object model's limit (a
// structure that holds itself); what was written before stays in `out`.
bool writeSoapValue(const SoapMessage& message, int level, const char* name,
                    const CScriptValue& value, int typeCode, const XmlAttributePairs* attributes,
                    std::string& out);

// Every parameter of the message in order; stops at the first failure.
bool writeSoapParams(const SoapMessage& message, int level, std::string& out);

// Replaces `out` with the whole envelope. False when a parameter cannot be
// written; the text then must not be sent.
bool writeSoapEnvelope(const SoapMessage& message, std::string& out);

// writeSoapEnvelope; with `debug` a successful envelope is logged (module
// "SOAP", level 3) after "KelSoapResponse responds:\r\n".
bool writeSoapResponseEnvelope(CScriptContext* context, const SoapMessage& message,
                               std::string& out, int debug);

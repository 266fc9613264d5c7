// Reading SOAP envelopes in-process: a response into a structure, a
// request's structure check and its copy into a document.
#include <gtest/gtest.h>

#include <string>

#include "server/core/base/object_ref.h"
#include "server/objects/attr_object.h"
#include "server/objects/object_factories.h"
#include "server/objects/xml_node.h"
#include "server/objects/xml_soap.h"
#include "server/objects/xml_writer.h"
#include "server/executors/soap_exec.h"
#include "server/xml/soap_envelope.h"

namespace soap_decode_test {

namespace {

// The header text goes before the Body. The SOAP-ENC and xsd prefixes are declared for the array
// rows.
std::string envelope(const std::string& body, const std::string& header = "") {
    return "<?xml version=\"1.0\"?>\r\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
           " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
           " xmlns:xsd=\"http://www.w3.org/1999/XMLSchema/\">" +
           header + "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

CObjectRef parse(const std::string& text) {
    return CObjectRef(parseXmlText(nullptr, "TempRoot", text.c_str(), 1));
}

// The decoded structure's members as "name=value" (structures in braces).
std::string dump(CZarvAttrObject* s) {
    // Every value of a member gives its own name=value entry, so a repeated name shows up once per
    // value; structures are dumped recursively inside braces.
    std::string out;
    const std::vector<vxstring>* names = s->memberNames();
    if (names == nullptr)
        return out;
    for (const vxstring& name : *names) {
        ValueArray* array = nullptr;
        if (!s->findMember(name, array) || array == nullptr)
            continue;
        for (const CScriptValue& value : *array) {
            out += static_cast<const char*>(name);
            out += '=';
            if (value.type() == VT_OBJECT) {
                out += "{" + dump(static_cast<CZarvAttrObject*>(value.objectRef().get())) + "}";
            } else {
                out += value.asCString();
            }
            out += ';';
        }
    }
    return out;
}

// Decodes a response: the members, the fault flag, or "error: <text>".
// `asClient`: parsed as kelSoapCall parses its answer.
std::string decode(const std::string& text, int* fault = nullptr, bool asClient = false) {
    // The client parse is the one kelSoapCall uses for its answer and keeps blanks; the plain
    // parse trims them.
    CObjectRef document = asClient ? CObjectRef(parseSoapText(text.c_str())) : parse(text);
    CObjectRef target(newAttrObject(nullptr, "r"));
    int flag = 0;
    // Decode errors are thrown as CSoapError and become "error: " plus their text, so the tables
    // can compare them as strings. The fault flag is passed out only on success.
    try {
        if (!static_cast<CZarvXML*>(document.get())
                 ->decodeSoapEnvelope(nullptr, static_cast<CZarvAttrObject*>(target.get()), flag)) {
            return "false";
        }
    } catch (const CSoapError& error) {
        return std::string("error: ") + static_cast<const char*>(error.message());
    }
    if (fault != nullptr)
        *fault = flag;
    return dump(static_cast<CZarvAttrObject*>(target.get()));
}

// The rows show that a fault is matched without regard to case and gives its members in place of
// Return. A repeated element gives a repeated member, and text beside child elements is dropped.
// An arrayType element gives one member per item, with Return repeated for each. A Body is found
// without the envelope namespace and below other elements.
TEST(SoapResponseDecode, Table) {
    struct Case {
        std::string text;
        const char* members;
        int fault;
    } cases[] = {
        {envelope("<m:addResponse xmlns:m=\"urn:c\"><result>5</result></m:addResponse>"),
         "Return=5;Parameters={result=5;};", 0},
        {envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode>"
                  "<faultstring>bad</faultstring></SOAP-ENV:Fault>"),
         "faultcode=SOAP-ENV:Client;faultstring=bad;", 1},
        {envelope("<fAuLt><faultcode>x</faultcode></fAuLt>"), "faultcode=x;", 1},
        {envelope("<r><a>1</a><a>2</a><s><x>y</x>text</s></r>"),
         "Return=1;Parameters={a=1;a=2;s={x=y;};};", 0},
        {envelope("<r><list SOAP-ENC:arrayType=\"xsd:int[3]\"><i>1</i><i>2</i><i>3</i></list></r>"),
         "Return=1;Return=2;Return=3;Parameters={list=1;list=2;list=3;};", 0},
        {envelope("<r><n SOAP-ENC:arrayType=\"xsd:integer[2]\"><i>7</i><i>8</i></n></r>"),
         "Return=7;Return=8;Parameters={n=7;n=8;};", 0},
        {envelope(
             "<r><p SOAP-ENC:arrayType=\"m:Pt[2]\"><Pt><x>1</x></Pt><Pt><x>2</x></Pt></p></r>"),
         "Return={x=1;};Return={x=2;};Parameters={p={x=1;};p={x=2;};};", 0},
        {envelope("<emptyResponse/>"), "", 0},
        {"<a><b><Body><m><v>1</v></m></Body></b></a>", "Return=1;Parameters={v=1;};", 0},
        {"<a><b>no body</b></a>", "error: No body element found", 0},
        {envelope("only text"), "error: Body does not contain any method", 0},
    };
    for (const Case& c : cases) {
        int fault = 0;
        EXPECT_EQ(decode(c.text, &fault), c.members) << c.text;
        EXPECT_EQ(fault, c.fault) << c.text;
    }
}

// The client's parse keeps a value's text whole; elements with children
// still lose the layout between them, and a plain XML parse still trims.
TEST(SoapResponseDecode, ValuesKeepTheirBlanks) {
    // The rows show a tab, a CDATA section and an entity each kept as text, and a newline kept
    // inside the fault string.
    struct Case {
        std::string text;
        const char* members;
    } cases[] = {
        {envelope("<r><s>  a b  </s></r>"), "Return=  a b  ;Parameters={s=  a b  ;};"},
        {envelope("<r><s> </s><e/><c>\t<![CDATA[ x ]]> &amp; </c></r>"),
         "Return= ;Parameters={s= ;e=;c=\t x  & ;};"},
        {envelope("<r>\n  <t>\n    <u>1</u>\n  </t>\n</r>"),
         "Return={u=1;};Parameters={t={u=1;};};"},
        {envelope("<SOAP-ENV:Fault>\n <faultstring> no \n</faultstring>\n</SOAP-ENV:Fault>"),
         "faultstring= no \n;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.text, nullptr, true), c.members) << c.text;
    // The same first row through the plain parse comes back trimmed to "a b".
    EXPECT_EQ(decode(cases[0].text), "Return=a b;Parameters={s=a b;};");
}

// Returns the method element's local name, or the message thrown for a malformed envelope.
std::string checked(const std::string& text) {
    CObjectRef document = parse(text);
    try {
        return soapLocalName(checkSoapEnvelope(static_cast<CZarvXML*>(document.get())));
    } catch (const CSoapError& error) {
        return static_cast<const char*>(error.message());
    }
}

// Body is matched without regard to case. Header may only come first. Anything after the Body, or
// an empty envelope, is invalid content, and an empty text has no Envelope at all.
TEST(SoapRequestCheck, StructureMessages) {
    const std::string head = "<e:Envelope xmlns:e=\"urn:e\">";
    struct Case {
        std::string text;
        const char* result;
    } cases[] = {
        {head + "<e:Header/><e:Body><m:Add xmlns:m=\"u\"/></e:Body></e:Envelope>", "Add"},
        {head + "<e:BODY><Add/></e:BODY></e:Envelope>", "Add"},
        {head + "<e:Header/></e:Envelope>", "Missing Body element"},
        {head + "<e:Header/><e:Body/><e:X/></e:Envelope>", "Invalid envelope content"},
        {head + "</e:Envelope>", "Invalid envelope content"},
        {head + "<e:Body><Add/></e:Body><e:Header/></e:Envelope>",
         "First element should be Header or Body within an envelope"},
        {head + "<e:Header/><e:Other/></e:Envelope>", "Missing Body element"},
        {head + "<e:Body>text</e:Body></e:Envelope>", "Missing method element"},
        {"<Letter/>", "Wrong envelope format"},
        {"", "Missing Envelope element"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checked(c.text), c.result) << c.text;
}

// The request copied into a fresh document, written as text.
std::string decodedRequest(const std::string& text, std::string* method = nullptr) {
    // The decoded request is copied into a fresh, empty document.
    CObjectRef target(parseXmlText(nullptr, "doc", "", 0));
    std::string name;
    try {
        if (!decodeSoapRequest(nullptr, text.c_str(), static_cast<CZarvXML*>(target.get()), name,
                               nullptr)) {
            return "false";
        }
    } catch (const CSoapError& error) {
        return std::string("error: ") + static_cast<const char*>(error.message());
    }
    if (method != nullptr)
        *method = name;
    std::string out;
    writeXmlDocumentText(static_cast<CZarvXML*>(target.get()), nullptr, out);
    return out;
}

TEST(SoapRequestDecode, MethodParametersAndHeaderWithoutPrefixes) {
    std::string method;
    std::string out = decodedRequest(
        envelope("<m:Add xmlns:m=\"urn:calc\"><a xsi:type=\"xsd:int\" "
                 "xmlns:xsi=\"urn:i\">1</a><b>2</b></m:Add>",
                 "<SOAP-ENV:Header><t:Trans xmlns:t=\"urn:t\">5</t:Trans></SOAP-ENV:Header>"),
        &method);
    EXPECT_EQ(method, "Add");
    // Prefixes are dropped from names and attributes: the header goes under Header, the method
    // name into Method, and the parameters under Parameters, each written with a two-blank indent
    // and CRLF.
    EXPECT_EQ(out,
              "<Header>\r\n  <Trans>5</Trans>\r\n</Header>\r\n"
              "<Method>Add</Method>\r\n"
              "<Parameters>\r\n  <a type=\"xsd:int\">1</a>\r\n  <b>2</b>\r\n</Parameters>\r\n");
}

TEST(SoapRequestDecode, AnArrayBecomesSiblings) {
    std::string out =
        decodedRequest(envelope("<Sum><list SOAP-ENC:arrayType=\"xsd:int[3]\">\r\n <i>1</i>\r\n "
                                "<i>2</i> <i>3</i></list></Sum>"));
    // The items take the array element's name and become siblings; the blanks between items are
    // ignored.
    EXPECT_EQ(out,
              "<Method>Sum</Method>\r\n"
              "<Parameters>\r\n  <list>1</list>\r\n  <list>2</list>\r\n  <list>3</list>\r\n"
              "</Parameters>\r\n");
}

// Both malformed and empty text fail the parse here, while the envelope check reports empty text
// as a missing Envelope.
TEST(SoapRequestDecode, TextThatIsNoXmlIsAParseFailure) {
    EXPECT_EQ(decodedRequest("not <xml"), "error: Failed to parse the reponse XML content");
    EXPECT_EQ(decodedRequest(""), "error: Failed to parse the reponse XML content");
}

}  // namespace

}  // namespace soap_decode_test

// The SOAP envelope in its two styles, request or response and fault, and
// the structural check of a received request envelope.
//
// Both styles declare every prefix they use: the fault of the prefixed
// style declares the encoding and schema namespaces like a request, and
// the plain style declares xsi, since typed values carry xsi:type. A
// namespace-aware reader (this server's own included) refuses an envelope
// with an unbound prefix.
#include <strings.h>

#include "server/core/base/log.h"
#include "server/core/base/utf8_text.h"
#include "server/objects/xml_soap.h"
#include "server/objects/xml_writer.h"
#include "server/xml/soap_envelope.h"

namespace {

const char* const kCrLf = "\r\n";

void appendLine(std::string& out, const std::string& line) {
    out += line;
    out += kCrLf;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Lines 1 to 6 of the prefixed style: the declaration and the envelope's
// start tag with its five namespace declarations.
void writePrefixedHead(std::string& out) {
    const std::string indent(19, ' ');
    appendLine(out, "<?xml version=" + quoted("1.0") + "?>");
    appendLine(out, std::string("<SOAP-ENV:Envelope xmlns:SOAP-ENV=") + quoted(soap_ns::kEnvelope));
    appendLine(out, indent + "xmlns:SOAP-ENC=" + quoted(soap_ns::kEncoding));
    appendLine(out, indent + "xmlns:encodingStyle=" + quoted(soap_ns::kEncoding));
    appendLine(out, indent + "xmlns:xsd=" + quoted(std::string(soap_ns::kSchema) + "/"));
    appendLine(out,
               indent + "xmlns:xsi=" + quoted(std::string(soap_ns::kSchemaInstance) + "/") + ">");
}

bool writePrefixed(const SoapMessage& message, std::string& out) {
    writePrefixedHead(out);
    appendLine(out, "  <SOAP-ENV:Body>");
    if (message.fault) {
        appendLine(out, "    <SOAP-ENV:Fault>");
        if (!writeSoapParams(message, 6, out))
            return false;
        appendLine(out, "    </SOAP-ENV:Fault>");
    } else {
        appendLine(out,
                   "    <m:" + message.methodName + " xmlns:m=" + quoted(message.methodUri) + ">");
        if (!writeSoapParams(message, 6, out))
            return false;
        appendLine(out, "    </m:" + message.methodName + ">");
    }
    appendLine(out, "  </SOAP-ENV:Body>");
    appendLine(out, "</SOAP-ENV:Envelope>");
    return true;
}

bool writePlain(const SoapMessage& message, std::string& out) {
    const std::string indent(10, ' ');
    const std::string xsiLine =
        indent + "xmlns:xsi=" + quoted(std::string(soap_ns::kSchemaInstance) + "/") + ">";
    std::string extras;
    appendXmlAttributes(message.extraAttributes, extras);
    appendLine(out, "<?xml version=" + quoted("1.0") + "?>");
    appendLine(out, std::string("<Envelope xmlns=") + quoted(soap_ns::kEnvelope));
    if (message.fault) {
        appendLine(out, xsiLine);
        appendLine(out, "  <Body>");
        appendLine(out, "    <Fault" + extras + ">");
        if (!writeSoapParams(message, 6, out))
            return false;
        appendLine(out, "    </Fault>");
    } else {
        appendLine(out, indent + "xmlns:encodingStyle=" + quoted(soap_ns::kEncoding));
        appendLine(out, xsiLine);
        appendLine(out, "  <Header>");
        appendLine(out, "  </Header>");
        appendLine(out, "  <Body>");
        appendLine(out, "    <" + message.methodName + " xmlns=" + quoted(message.methodUri) +
                            extras + ">");
        if (!writeSoapParams(message, 6, out))
            return false;
        appendLine(out, "    </" + message.methodName + ">");
    }
    appendLine(out, "  </Body>");
    appendLine(out, "</Envelope>");
    return true;
}

// The element children of a node.
ValueArray elementChildren(CZarvXML* node) {
    ValueArray children;
    node->getChildNodes(NODE_ELEMENT, children);
    return children;
}

CZarvXML* nodeAt(const ValueArray& nodes, std::size_t index) {
    return static_cast<CZarvXML*>(nodes[index].objectRef().get());
}

bool envelopeLocalNameIs(CZarvXML* node, const char* name) {
    return strcasecmp(soapLocalName(node).c_str(), name) == 0;
}

}  // namespace

bool writeSoapEnvelope(const SoapMessage& message, std::string& out) {
    out.clear();
    if (!(message.plainStyle ? writePlain(message, out) : writePrefixed(message, out)))
        return false;
    // Values were made UTF-8 as they were written; names, namespaces,
    // attribute values and the texts of XML nodes of a Latin-1 page are
    // made so here, so that the envelope is what it declares.
    repairUtf8(out);
    return true;
}

bool writeSoapResponseEnvelope(CScriptContext*, const SoapMessage& message, std::string& out,
                               int debug) {
    if (!writeSoapEnvelope(message, out))
        return false;
    if (debug != 0) {
        std::string line = "KelSoapResponse responds:\r\n" + out;
        add_module_log(LOG_LEVEL_ERROR, "SOAP", line.c_str());
    }
    return true;
}

CZarvXML* checkSoapEnvelope(CZarvXML* document) {
    ValueArray top = elementChildren(document);
    if (top.size() != 1)
        throw CSoapError("Missing Envelope element");
    CZarvXML* envelope = nodeAt(top, 0);
    if (!envelopeLocalNameIs(envelope, "Envelope"))
        throw CSoapError("Wrong envelope format");
    ValueArray parts = elementChildren(envelope);
    if (parts.empty() || parts.size() > 2)
        throw CSoapError("Invalid envelope content");
    CZarvXML* body = nodeAt(parts, parts.size() - 1);
    if (parts.size() == 2 && !envelopeLocalNameIs(nodeAt(parts, 0), "Header")) {
        throw CSoapError("First element should be Header or Body within an envelope");
    }
    if (!envelopeLocalNameIs(body, "Body"))
        throw CSoapError("Missing Body element");
    ValueArray methods = elementChildren(body);
    if (methods.empty())
        throw CSoapError("Missing method element");
    return nodeAt(methods, 0);
}

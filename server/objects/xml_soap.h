// The SOAP operations of the XML node model: reading a parsed SOAP response
// into a script structure (CZarvXML_Node::decodeSoapEnvelope) and telling a
// SOAP-encoded array (CZarvXML_Node::isSoapArray). Elements are matched by
// local name, so any prefix, or none, may stand on them. Every decoded value
// is a text: xsi:type is not read.
#pragma once

#include <stdexcept>
#include <string>

#include "common/vxstring.h"
#include "server/objects/xml_node.h"

class CScriptContext;
class CZarvAttrObject;

// A text that is not a usable SOAP envelope.
class CSoapError : public std::exception {
public:
    explicit CSoapError(const char* message) : m_message(message) {}
    const vxstring& message() const { return m_message; }
    const char* what() const noexcept override { return m_message; }

private:
    vxstring m_message;
};

// A SOAP message text parsed with namespaces into a new document (no
// reference held yet), as parseXmlText parses it, except that an element
// without child elements keeps its text exactly: blanks around a string
// value are part of it. Raises CXMLError; null when the document cannot be
// made.
CZarvObject* parseSoapText(const char* text);

// The local name of a node (its name as stored when it has none).
std::string soapLocalName(CZarvXML* node);

// The text of an element's first text child, "" without one.
std::string soapElementText(CZarvXML* node);

// Stores one element's content in `target` under `memberName` (null: the
// element's local name): a text for an element without element children, a
// new structure for one with them, the item texts or items of a SOAP array.
bool soapElementToValue(CZarvXML* element, CScriptContext* context, CZarvAttrObject* target,
                        const char* memberName);

// A new structure (the target's shared flag, member names in insertion
// order) appended as member `name` of the target; null when it cannot be
// made.
CZarvAttrObject* createStructMember(CZarvAttrObject* target, const char* name);

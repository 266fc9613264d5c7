// SOAP data in XML documents: a parsed SOAP response read into a script
// structure, and SOAP-encoded arrays recognised.
#include "server/objects/xml_soap.h"

#include <strings.h>

#include <cstring>

#include "server/objects/attr_object.h"
#include "server/objects/object_factories.h"
#include "server/objects/object_nesting.h"
#include "server/objects/xml_parse.h"

namespace {

// Casts the object held by the value; the values come from child and name lookups on XML nodes, so
// the value must hold a node.
CZarvXML* nodeOf(const CScriptValue& value) {
    return static_cast<CZarvXML*>(value.objectRef().get());
}

// Only element children are gathered: text, comments and attributes are left out.
ValueArray elementChildren(CZarvXML* node) {
    ValueArray children;
    node->getChildNodes(NODE_ELEMENT, children);
    return children;
}

bool storeText(CZarvAttrObject* target, const char* name, const std::string& text) {
    CScriptValue value;
    value.setString(text.c_str());
    return target->setMember(name, false, value, -1);
}

}  // namespace

CZarvObject* parseSoapText(const char* text) {
    if (text == nullptr || *text == '\0')
        return parseXmlText(nullptr, "TempRoot", "", 1);
    XmlParseState state;
    // Blanks around a leaf's text are kept, so "<s> a </s>" gives " a ", not "a".
    state.exactLeafText = true;
    // False only when the document root cannot be made; a text that is not well-formed raises
    // CXMLError, which this function lets pass to its caller.
    if (!parseXmlDocument(state, text, std::strlen(text), true))
        return nullptr;
    return state.root;
}

// With namespaces "soap:Body" has the local name "Body"; a node without one falls back to its
// stored name.
std::string soapLocalName(CZarvXML* node) {
    if (!node->localNameText().empty())
        return node->localNameText();
    return static_cast<const char*>(node->name());
}

// Only the first text child counts; any later text nodes of the element are not read.
std::string soapElementText(CZarvXML* node) {
    ValueArray texts;
    node->getChildNodes(NODE_TEXT, texts);
    if (texts.empty())
        return std::string();
    CZarvXML* text = nodeOf(texts.front());
    return std::string(text->textOrEmpty(), static_cast<size_t>(text->textLength()));
}

CZarvAttrObject* createStructMember(CZarvAttrObject* target, const char* name) {
    CZarvAttrObject* structure = newAttrObject(target, name);
    if (structure == nullptr)
        return nullptr;
    // The reference held here keeps the new structure alive while it is stored; when the store
    // fails, it is released on return and the structure goes.
    CObjectRef hold(structure);
    if (!target->storeObjectMember(name, structure))
        return nullptr;
    return structure;
}

bool soapElementToValue(CZarvXML* element, CScriptContext* context, CZarvAttrObject* target,
                        const char* memberName) {
    // A response nests as deep as its sender likes; the walk recurses.
    ObjectNesting nesting;
    if (!nesting.ok())
        return false;
    std::string member = memberName != nullptr ? memberName : soapLocalName(element);
    ValueArray children = elementChildren(element);
    // A leaf becomes a text member, even when it is empty.
    if (children.empty())
        return storeText(target, member.c_str(), soapElementText(element));
    int simple = 0;
    // A plain element becomes a structure named after it, whose members take the children's local
    // names.
    if (!element->isSoapArray(simple)) {
        CZarvAttrObject* structure = createStructMember(target, member.c_str());
        if (structure == nullptr)
            return false;
        for (const CScriptValue& child : children) {
            if (!soapElementToValue(nodeOf(child), context, structure, nullptr))
                return false;
        }
        return true;
    }
    // Array items are not wrapped in a structure: each goes into the target under the array's own
    // member name, a simple item as its text, any other item as a value of that name.
    for (const CScriptValue& child : children) {
        bool stored = simple ? storeText(target, member.c_str(), soapElementText(nodeOf(child)))
                             : soapElementToValue(nodeOf(child), context, target, member.c_str());
        if (!stored)
            return false;
    }
    return true;
}

bool CZarvXML_Node::isSoapArray(int& simple) {
    ValueArray attributes;
    if (!Attributes(attributes) || attributes.empty())
        return false;
    CScriptValue found;
    if (!findAttributeNs("arrayType", "", found))
        return false;
    const char* text = nodeOf(found)->textOrEmpty();
    // A substring test on the arrayType text: "xsd:string[3]" and "xsd:integer[2]" give 1,
    // "tns:Item[2]" gives 0.
    simple = std::strstr(text, "int") != nullptr || std::strstr(text, "string") != nullptr ||
                     std::strstr(text, "float") != nullptr
                 ? 1
                 : 0;
    return true;
}

bool CZarvXML_Node::decodeSoapEnvelope(CScriptContext* context, CZarvAttrObject* target,
                                       int& fault) {
    // Works from any node: the search starts at its document when it has one.
    CZarvXML* root = m_document != nullptr ? m_document : this;
    ValueArray bodies;
    if (!root->collectByName(false, "Body", true, "*", bodies) || bodies.empty()) {
        throw CSoapError("No body element found");
    }
    // Only the Body's first element child is read as the method; any further ones are ignored.
    ValueArray methods = elementChildren(nodeOf(bodies.front()));
    if (methods.empty())
        throw CSoapError("Body does not contain any method");
    CZarvXML* method = nodeOf(methods.front());
    ValueArray children = elementChildren(method);
    // The Fault test ignores case; the fault's children (code, text and so on) go straight into
    // the target under their own names.
    if (strcasecmp(soapLocalName(method).c_str(), "Fault") == 0) {
        fault = 1;
        for (const CScriptValue& child : children) {
            if (!soapElementToValue(nodeOf(child), context, target, nullptr))
                return false;
        }
        return true;
    }
    // A method without children stores nothing, and fault keeps the caller's value.
    if (children.empty())
        return true;
    // The first child is stored twice: as "Return" and, by the loop below, under its own name in
    // Parameters; "<r><price>3</price><cur>EUR</cur></r>" gives Return "3", Parameters.price "3",
    // Parameters.cur "EUR".
    if (!soapElementToValue(nodeOf(children.front()), context, target, "Return"))
        return false;
    CZarvAttrObject* parameters = createStructMember(target, "Parameters");
    // A failed structure raises instead of returning false.
    if (parameters == nullptr)
        throw CSoapError("Fail to create structure in memory");
    for (const CScriptValue& child : children) {
        if (!soapElementToValue(nodeOf(child), context, parameters, nullptr))
            return false;
    }
    return true;
}

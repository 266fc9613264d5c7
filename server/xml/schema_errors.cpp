/*
 * Builds validator findings and turns them into readable text: a finding is either a node-based
 * record with a count or a record carrying its own message. explain picks a message template by
 * code, fills it from the schema node's names, the XML node and its parent, the count and the
 * schema node's minimum, and ends it with the line location. reportSchemaError walks a list of
 * findings, finds or creates the root context's ERROR structure and appends one structure per
 * finding to its XML array; schemaErrorsToText joins the same explanations into one string.
 */
#include "server/xml/schema_errors.h"

#include <cstdio>
#include <string>

#include "server/core/base/script_value.h"
#include "server/objects/attr_object.h"
#include "server/objects/xml_node.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/xml/schema_node.h"

// Node-based finding: text stays empty and the nodes are kept as plain pointers, so the finding is
// meaningful only while the schema and the document live.
CSchemaValidateError::CSchemaValidateError(int code, CSchemaNode* schemaNode, CZarvXML* xmlNode,
                                           int count, CZarvXML* otherXmlNode)
    : code(code),
      count(count),
      schemaNode(schemaNode),
      xmlNode(xmlNode),
      otherXmlNode(otherXmlNode) {}

// Text-based finding: count stays 0 and every node pointer null.
CSchemaValidateError::CSchemaValidateError(int code, const char* text) : code(code), text(text) {}

void CSchemaValidateError::countText(vxstring& out) const {
    // Sixteen bytes hold any int in decimal: at most 11 characters with the sign, plus the
    // terminator.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", count);
    out = digits;
}

void CSchemaValidateError::locationText(vxstring& out) const {
    out = "";
    if (xmlNode == nullptr || xmlNode->lineNumber() == -1)
        return;
    char line[48];
    std::snprintf(line, sizeof line, "%d.", xmlNode->lineNumber());
    out = "\r\nLocated: around line ";
    out += line;
}

namespace {

// Empty for a null node, so callers may pass a missing node.
std::string qualifiedNameOf(const CZarvXML* node) {
    std::string name;
    if (node != nullptr)
        node->qualifiedName(name);
    return name;
}

// A text node shows its text, any other node its qualified name.
std::string nodeText(const CZarvXML* node) {
    if (node == nullptr)
        return std::string();
    if (node->nodeKind() == NODE_TEXT)
        return node->textOrEmpty();
    return qualifiedNameOf(node);
}

vxstring described(CSchemaNode* schemaNode, CZarvXML* xmlNode, bool brackets) {
    vxstring out;
    describeSchemaNode(schemaNode, out, xmlNode, brackets);
    return out;
}

// The schema node's minOccurs as its own text, empty without a schema node; explain shows it as
// the required count.
vxstring minimumOf(CSchemaNode* schemaNode) {
    vxstring out;
    if (schemaNode != nullptr)
        schemaNode->minOccursText(out);
    return out;
}

}  // namespace

void describeSchemaNode(CSchemaNode* schemaNode, vxstring& out, CZarvXML* xmlNode, bool brackets) {
    vxstring name;
    if (schemaNode != nullptr)
        schemaNode->displayName(name);
    // Example: display name N, brackets on, and a text node under qty give <N> for <qty>; a text
    // or attribute node without parent is named itself.
    out = brackets ? "<" : "";
    out += name;
    if (brackets)
        out += ">";
    if (xmlNode == nullptr)
        return;
    CZarvXML* element = xmlNode;
    int kind = xmlNode->nodeKind();
    if ((kind == NODE_TEXT || kind == NODE_ATTRIBUTE) && xmlNode->parentNode() != nullptr) {
        element = xmlNode->parentNode();
    }
    out += " for <";
    out += qualifiedNameOf(element).c_str();
    out += ">";
}

void CSchemaValidateError::explain(vxstring& out) const {
    // Cleared first, so an unknown code, or a 2017 without parent, leaves the explanation empty.
    out = "";
    CSchemaNode* s = schemaNode;
    CZarvXML* x = xmlNode;
    // p is the XML node's parent; the codes about a node that does not belong there (2012, 2016,
    // 2018) describe the schema node for that parent.
    CZarvXML* p = x != nullptr ? x->parentNode() : nullptr;
    vxstring count;
    countText(count);
    std::string xText = nodeText(x);
    switch (code) {
        // Codes with their own text return it as is, without a location.
        case SCHEMA_ERR_NOT_WELL_FORMED:
        case SCHEMA_ERR_NOT_LOADED:
        case SCHEMA_ERR_GENERAL:
            out = text;
            return;
        case SCHEMA_ERR_NAMESPACE:
            out = "Element's local name matches, but Name Space does not match.\r\nExpected: <";
            if (s != nullptr)
                out += s->namespaceUri();
            out += ">\r\nFound: <";
            if (x != nullptr)
                out += x->namespaceUri().c_str();
            out += ">";
            break;
        case SCHEMA_ERR_UNQUALIFIED:
            out =
                "Element should not have namespace qualification but it does.\r\n"
                "Expected: <>\r\nFound: <";
            if (x != nullptr)
                out += x->namespaceUri().c_str();
            out += ">";
            break;
        case SCHEMA_ERR_NAME:
            out = "Element's name in the XML document does not match the schema.\r\nExpected: <";
            if (s != nullptr)
                out += s->name();
            out += ">\r\nFound: <";
            if (x != nullptr)
                out += x->localNameText().c_str();
            out += ">";
            break;
        case SCHEMA_ERR_ELEMENT_COUNT:
            out = "<";
            out += count;
            out += "> of occurrences of the element were found,\r\nThe schema requires <";
            out += minimumOf(s);
            out += "> occurrances.";
            break;
        // Example: count 2 and a schema node shown as S for element order give <2> occurrences of
        // <S> for <order> were found, then the schema's minimum on a new line.
        case SCHEMA_ERR_SEQUENCE_COUNT:
            out = "<";
            out += count;
            out += "> occurrences of ";
            out += described(s, x, true);
            out += " were found,\r\nThe schema requires <";
            out += minimumOf(s);
            out += "> occurrences.";
            break;
        case SCHEMA_ERR_CHOICE_COUNT:
            out = "<";
            out += count;
            out += "> occurrences of ";
            out += described(s, x, true);
            out += " were found";
            // Only the choice error built from a name mismatch carries otherXmlNode; the element
            // found there is named after the count.
            if (otherXmlNode != nullptr) {
                out += "(<";
                out += qualifiedNameOf(otherXmlNode).c_str();
                out += "> found instead)";
            }
            out += ",\r\nThe schema requires <";
            out += minimumOf(s);
            out += "> occurrences.";
            break;
        case SCHEMA_ERR_SIMPLE_CHILDREN:
        // Both codes share one message; the expected form repeats the type description as the
        // closing tag.
        case SCHEMA_ERR_SIMPLE_NOT_TEXT: {
            vxstring type = described(s, x, false);
            out = "Sub-elements are not permitted in elements of type ";
            out += type;
            out += "\r\nExpected: <";
            out += xText.c_str();
            out += "...>Some Text</";
            out += type;
            out += ">";
            break;
        }
        case SCHEMA_ERR_VALUE:
            out = "Data type mismatch:\r\nExpected: ";
            out += described(s, x, false);
            out += "\r\nFound: <";
            if (x != nullptr)
                out += x->textOrEmpty();
            out += ">";
            break;
        case SCHEMA_ERR_MISSING_ELEMENT:
            out = "Required element ";
            out += described(s, x, true);
            out += " not found under <";
            out += xText.c_str();
            out += ">";
            break;
        case SCHEMA_ERR_UNDECLARED_ROOT:
            out = "Document contains an element <";
            out += xText.c_str();
            out += "> that is not defined in the schema.";
            break;
        case SCHEMA_ERR_LEFT_OVER:
            out = "Element <";
            out += xText.c_str();
            out += "> can not be validated in ";
            out += described(s, p, true);
            break;
        case SCHEMA_ERR_NIL_NOT_EMPTY:
            out =
                "The nullable attribute has been set for this element, but the element is not "
                "empty.\r\nExpected: <";
            out += xText.c_str();
            out += " ...></";
            out += xText.c_str();
            out += ">\r\n";
            break;
        case SCHEMA_ERR_MISSING_ATTRIBUTE:
            out = "Required attribute ";
            out += described(s, x, true);
            out += " is missing.";
            break;
        case SCHEMA_ERR_FIXED_VALUE:
            out = "Attribute value <";
            if (x != nullptr)
                out += x->textOrEmpty();
            out += "> does not match the schema.\r\nLegal values are: ";
            out += described(s, x, true);
            break;
        case SCHEMA_ERR_UNDECLARED_ATTRIBUTE:
            out = "Attribute <";
            out += xText.c_str();
            out += "> is not defined in ";
            out += described(s, p, true);
            break;
        case SCHEMA_ERR_TEXT_NOT_ALLOWED:
            // Text not allowed needs the enclosing element; a text node without parent gives no
            // explanation.
            if (p == nullptr)
                return;
            out = "Invalid data found in element <";
            out += qualifiedNameOf(p).c_str();
            out +=
                ">.\r\nSchema definition does not permit this element to contain text data, but "
                "the text \"";
            out += xText.c_str();
            out += "\" was found.";
            break;
        case SCHEMA_ERR_NOT_IN_ALL:
            out = "<";
            out += xText.c_str();
            out += "> is not defined within ";
            out += described(s, p, true);
            break;
        // Unknown codes give an empty explanation and no location.
        default:
            return;
    }
    // Every template that leaves the switch by break gets the XML node's line location appended.
    vxstring location;
    locationText(location);
    out += location;
}

namespace {

// The request's ERROR structure, created when absent; null when neither
// works.
CZarvAttrObject* errorStructure(CScriptContext* context, CObjectRef& holder) {
    // ERROR lives in the root context's system scope, so findings from any nested context land in
    // one structure.
    CScriptContext* root = context->rootContext();
    if (root->systemScope.getMemberObject(context, PredefinedName::ERROR, 0, holder)) {
        if (auto* error = dynamic_cast<CZarvAttrObject*>(holder.get()))
            return error;
    }
    // Missing, or present but not a structure: setNestedField is asked for one, and its result,
    // possibly null, is returned as is; both paths leave the object in holder for the caller.
    CZarvAttrObject* made = root->systemScope.setNestedField(PredefinedName::ERROR, 0);
    holder = CObjectRef(made);
    return made;
}

// Element `index` of the array XML, fetched or created as a structure.
CZarvAttrObject* errorEntry(CScriptContext* context, CZarvAttrObject* error, int index,
                            CObjectRef& holder) {
    // Same fetch-or-create rule, for one element of the XML array.
    if (error->getMemberObject(context, "XML", index, holder)) {
        if (auto* entry = dynamic_cast<CZarvAttrObject*>(holder.get()))
            return entry;
    }
    CZarvAttrObject* made = error->setNestedField("XML", index);
    holder = CObjectRef(made);
    return made;
}

void setText(CZarvAttrObject* entry, const char* field, const char* text) {
    CScriptValue value;
    value.setString(text);
    entry->setMember(field, false, value, 0);
}

void setInt(CZarvAttrObject* entry, const char* field, int number) {
    CScriptValue value;
    value.setInt(number);
    entry->setMember(field, false, value, 0);
}

}  // namespace

void reportSchemaError(const std::vector<CSchemaValidateError>& errors, CScriptContext* context) {
    // No context, or no ERROR structure to be had: the findings are dropped without a signal.
    if (context == nullptr)
        return;
    CObjectRef errorHolder;
    CZarvAttrObject* error = errorStructure(context, errorHolder);
    if (error == nullptr)
        return;
    // New entries go after those already in the array: with 3 earlier entries this list is written
    // to indices 3, 4 and on; a negative length counts as 0.
    int base = error->arrayLength("XML");
    if (base < 0)
        base = 0;
    for (size_t i = 0; i < errors.size(); ++i) {
        const CSchemaValidateError& finding = errors[i];
        CObjectRef entryHolder;
        CZarvAttrObject* entry =
            errorEntry(context, error, base + static_cast<int>(i), entryHolder);
        // An entry that cannot be made ends the report; the entries written before it remain.
        if (entry == nullptr)
            return;
        CZarvXML* x = finding.xmlNode;
        setInt(entry, "ErrorNo", finding.code);
        // LineNo is 0 when the finding has no XML node; NodeName is the text of a text node or the
        // qualified name of any other node.
        setInt(entry, "LineNo", x != nullptr ? x->lineNumber() : 0);
        setText(entry, "NodeName", nodeText(x).c_str());
        setText(entry, "NodeNS", x != nullptr ? x->namespaceUri().c_str() : "");
        vxstring typeName;
        if (finding.schemaNode != nullptr)
            finding.schemaNode->displayName(typeName);
        // TypeName stays empty for findings without a schema node, such as those built from a
        // text.
        setText(entry, "TypeName", typeName);
        vxstring explanation;
        finding.explain(explanation);
        setText(entry, "Explanation", explanation);
    }
}

void schemaErrorsToText(const std::vector<CSchemaValidateError>& errors, vxstring& text) {
    // Appends to whatever text already holds; each explanation, even an empty one, is followed by
    // CRLF.
    for (const CSchemaValidateError& finding : errors) {
        vxstring explanation;
        finding.explain(explanation);
        text += explanation;
        text += "\r\n";
    }
}

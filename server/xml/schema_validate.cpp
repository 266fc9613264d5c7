// Element and attribute declarations against document nodes: the name and
// namespace test, the null test, the hand-over to the type, how an element
// counts its occurrences among its parent's children, and missing fixed or
// default attributes.
#include <strings.h>

#include <cstring>
#include <string>

#include "server/objects/xml_node.h"
#include "server/xml/schema_errors.h"
#include "server/xml/schema_node.h"
#include "server/xml/schema_tables.h"
#include "server/xml/schema_validation_support.h"

bool isWhitespaceOnly(CZarvXML* node) {
    if (node == nullptr)
        return true;
    const char* text = node->textOrEmpty();
    for (int i = 0; i < node->textLength(); ++i) {
        char c = text[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    }
    return true;
}

namespace {

// Is the element marked null: an attribute "null" in any namespace whose
// namespace is a schema-instance one and whose text is "true" (any case)?
bool isMarkedNull(CZarvXML* element) {
    CScriptValue found;
    if (!element->findAttributeNs("null", "", found))
        return false;
    CZarvXML* attribute = xmlNodeOf(found.objectRef().get());
    if (attribute == nullptr)
        return false;
    return isInstanceNamespaceUri(attribute->namespaceUri().c_str()) &&
           strcasecmp(attribute->textOrEmpty(), "true") == 0;
}

}  // namespace

int CSchemaElement::validate(CZarvXML* node, int lenient, SchemaErrorList* context) {
    // Name and namespace errors leave at once: the content-model matching
    // decides whether the element merely does not fit at this place.
    if (int code = nameError(node))
        throw CSchemaValidateError(code, this, node);
    // The element is this declaration's: the first error inside it ends its
    // checks only. It is collected and the element counts as matched.
    try {
        if (m_type == nullptr)
            return 1;
        if (m_nillable != 0 && isMarkedNull(node)) {
            checkNilContent(node);
            return m_type->checkAttributes(node, lenient, context);
        }
        return m_type->validate(node, lenient, context);
    } catch (const CSchemaValidateError& error) {
        if (context != nullptr)
            context->push_back(error);
        return 1;
    }
}

int CSchemaElement::checkNilContent(CZarvXML* element) {
    XmlNodeList children;
    schema_validation::childNodes(element, children);
    if (children.empty())
        return 1;
    if (children.size() > 1 || children[0]->nodeKind() != NODE_TEXT ||
        !isWhitespaceOnly(children[0])) {
        throw CSchemaValidateError(SCHEMA_ERR_NIL_NOT_EMPTY, this, element);
    }
    return 1;
}

int CSchemaElement::nameError(CZarvXML* node) const {
    if (node->localNameText() != static_cast<const char*>(m_name))
        return SCHEMA_ERR_NAME;
    const std::string& uri = node->namespaceUri();
    if (m_qualified != 0) {
        // An empty declared namespace accepts any.
        if (!m_namespaceUri.empty() && uri != static_cast<const char*>(m_namespaceUri)) {
            return SCHEMA_ERR_NAMESPACE;
        }
    } else if (!uri.empty()) {
        return SCHEMA_ERR_UNQUALIFIED;
    }
    return 0;
}

bool CSchemaElement::namesMatch(CZarvXML* node) const {
    return nameError(node) == 0;
}

bool CSchemaElementRef::namesMatch(CZarvXML* node) const {
    auto* element = dynamic_cast<CSchemaElement*>(m_referencedElement);
    return element != nullptr && element->namesMatch(node);
}

int CSchemaElementRef::validate(CZarvXML* node, int lenient, SchemaErrorList* context) {
    if (m_referencedElement == nullptr)
        return 0;
    return m_referencedElement->validate(node, lenient, context);
}

int CSchemaElement::matchContent(CSchemaNode* owner, CZarvXML* parent, const XmlNodeList& children,
                                 int& position, int lenient, SchemaErrorList* context) {
    if (m_maxOccurs == 0)
        return 1;
    int p = position;
    int count = 0;
    const int end = static_cast<int>(children.size());
    try {
        for (;;) {
            // With enough occurrences, the end of the children or a sibling of
            // another name ends the run as the dropped error would, without the
            // cost of raising it (which a long list of siblings pays per parent).
            bool enough = count >= m_minOccurs;
            if (p >= end) {
                if (enough)
                    break;
                throw CSchemaValidateError(SCHEMA_ERR_MISSING_ELEMENT, this, parent);
            }
            CZarvXML* child = children[static_cast<size_t>(p)];
            if (child->nodeKind() != NODE_ELEMENT) {
                // Text in the way is consumed (not counted) when the owner type
                // lets it stand in its content.
                if (owner == nullptr || owner->acceptText(child, lenient, context) == 0)
                    break;
                ++p;
                continue;
            }
            if (enough && !namesMatch(child))
                break;
            if (validate(child, lenient, context) == 0)
                break;
            ++count;
            ++p;
            if (m_maxOccurs > 0 && count >= m_maxOccurs)
                break;
        }
        if (count < m_minOccurs) {
            throw CSchemaValidateError(SCHEMA_ERR_ELEMENT_COUNT, this, parent, count);
        }
        position = p;
        return 1;
    } catch (const CSchemaValidateError& error) {
        // Enough occurrences: whatever stopped the run only ends it, unless the
        // element's own content was wrong.
        if (count >= m_minOccurs && !error.isContentError()) {
            position = p;
            return 1;
        }
        throw;
    }
}

int CSchemaAttribute::validate(CZarvXML* node, int lenient, SchemaErrorList* context) {
    int result = m_type != nullptr ? m_type->validate(node, lenient, context) : 1;
    bool compared = m_use == USE_FIXED || (m_use == USE_REQUIRED && m_hasValue != 0);
    if (result != 0 && compared) {
        const char* text = node->textOrEmpty();
        if (std::strcmp(text, m_value) != 0) {
            throw CSchemaValidateError(SCHEMA_ERR_FIXED_VALUE, this, node);
        }
    }
    return result;
}

int CSchemaAttribute::supplyMissingAttribute(CZarvXML* element, CZarvXML*& attribute) {
    attribute = nullptr;
    if (m_use == USE_REQUIRED) {
        throw CSchemaValidateError(SCHEMA_ERR_MISSING_ATTRIBUTE, this, element);
    }
    if (m_use != USE_FIXED && m_use != USE_DEFAULT)
        return 1;
    CZarvXML* node = createXmlNode(NODE_ATTRIBUTE);
    if (node == nullptr)
        return 0;
    CObjectRef hold(node);
    // A qualified attribute of a namespace is named with the prefix bound to
    // that namespace; without one in scope, by the declared name alone.
    std::string prefix;
    std::string uri;
    if (element->usesNamespaces() && m_qualified != 0 && !m_namespaceUri.empty() &&
        element->findNamespacePrefix(m_namespaceUri, prefix)) {
        uri = static_cast<const char*>(m_namespaceUri);
    } else {
        prefix.clear();
    }
    std::string name = prefix.empty() ? std::string(m_name) : prefix + ":" + std::string(m_name);
    node->setShared(element->isShared());
    node->setParent(element);
    node->setDocument(element->documentNode() != nullptr ? element->documentNode() : element);
    node->setName(name.c_str());
    node->setNames(prefix, uri, std::string(m_name));
    if (!node->setText(m_value, m_value.length()))
        return 0;
    if (!element->setAttributeNode(name.c_str(), node, false))
        return 0;
    attribute = node;  // the element holds it now
    return 1;
}

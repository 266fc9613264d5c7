// The type side of validation: a simple type checks a value text against
// its datatype and facets (or hands it to its derivation), a complex type
// checks an element's attributes and then its content, a derivation hands
// everything to its base, and a type reference to the type it names.
#include <strings.h>

#include "server/core/base/object_ref.h"
#include "server/objects/xml_node.h"
#include "server/xml/schema_builtin_types.h"
#include "server/xml/schema_errors.h"
#include "server/xml/schema_node.h"
#include "server/xml/schema_tables.h"
#include "server/xml/schema_validation_support.h"

using schema_validation::attributeNodes;
using schema_validation::childNodes;

// ---------------------------------------------------------------- simple type

CZarvXML* CSchemaSimpleType::getTextNode(CZarvXML* element) {
    XmlNodeList children;
    childNodes(element, children);
    if (children.size() > 1)
        throw CSchemaValidateError(SCHEMA_ERR_SIMPLE_CHILDREN, this, element);
    if (children.empty())
        return emptyTextNode();
    if (children[0]->nodeKind() != NODE_TEXT) {
        throw CSchemaValidateError(SCHEMA_ERR_SIMPLE_NOT_TEXT, this, element);
    }
    return children[0];
}

int CSchemaSimpleType::validate(CZarvXML* node, int lenient, SchemaErrorList* context) {
    CZarvXML* value = node->nodeKind() == NODE_ELEMENT ? getTextNode(node) : node;
    int result = 1;
    if (m_derivation != nullptr) {
        result = m_derivation->validate(value, lenient, context);
    } else if (m_builtinType != nullptr) {
        result = checkBuiltinValue(m_builtinType, value, m_facets) ? 1 : 0;
    }
    if (result != 0)
        return result;
    // The shared empty value has no place in the document: name the element.
    CZarvXML* shown = value == nullptr || value == emptyTextNode() ? node : value;
    throw CSchemaValidateError(SCHEMA_ERR_VALUE, this, shown);
}

int CSchemaSimpleType::validateText(CZarvXML* text, int lenient, SchemaErrorList* context) {
    return validate(text, lenient, context);
}

int CSchemaSimpleType::allNullAttributes(const XmlNodeList& attributes, CZarvXML*& last) {
    for (CZarvXML* attribute : attributes) {
        last = attribute;
        if (strcasecmp(attribute->localNameText().c_str(), "null") != 0)
            return 0;
        if (!isInstanceNamespaceUri(attribute->namespaceUri().c_str()))
            return 0;
    }
    return 1;
}

CZarvXML* CSchemaSimpleType::takeAttribute(XmlNodeList& attributes, CSchemaNode* declaration) {
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        if ((*it)->localNameText() == static_cast<const char*>(declaration->name())) {
            CZarvXML* found = *it;
            attributes.erase(it);
            return found;
        }
    }
    return nullptr;
}

namespace {

// What is left of an element's attributes after the declarations took
// theirs: nothing, or schema-instance null attributes only, passes; any
// other attribute is an error unless validation is lenient.
int checkLeftOver(CSchemaNode* type, const XmlNodeList& attributes, int lenient) {
    if (attributes.empty())
        return 1;
    CZarvXML* last = nullptr;
    if (CSchemaSimpleType::allNullAttributes(attributes, last))
        return 1;
    if (lenient == 0)
        throw CSchemaValidateError(SCHEMA_ERR_UNDECLARED_ATTRIBUTE, type, last);
    return 1;
}

}  // namespace

int CSchemaSimpleType::checkAttributes(CZarvXML* element, int lenient, SchemaErrorList*) {
    XmlNodeList attributes;
    attributeNodes(element, attributes);
    return checkLeftOver(this, attributes, lenient);
}

// ---------------------------------------------------------------- complex type

int CSchemaComplexType::validate(CZarvXML* node, int lenient, SchemaErrorList* context) {
    if (checkAttributes(node, lenient, context) == 0)
        return 0;
    return validateContent(node, lenient, context) != 0 ? 1 : 0;
}

int CSchemaComplexType::validateText(CZarvXML* text, int lenient, SchemaErrorList* context) {
    if (m_derivation != nullptr)
        return m_derivation->validateText(text, lenient, context);
    return 1;
}

int CSchemaComplexType::checkAttributes(CZarvXML* element, int lenient, SchemaErrorList* context) {
    XmlNodeList attributes;
    attributeNodes(element, attributes);
    // Supplying a default or fixed attribute can replace one of the element's
    // own (names are matched without regard to case there): the list keeps
    // every node it names alive until the left-over check has read it.
    std::vector<CObjectRef> held(attributes.begin(), attributes.end());
    if (validateAttributeDecls(element, attributes, lenient, context) == 0)
        return 0;
    return checkLeftOver(this, attributes, lenient);
}

int CSchemaComplexType::validateAttributeDecls(CZarvXML* element, XmlNodeList& attributes,
                                               int lenient, SchemaErrorList* context) {
    // The base's declarations take their attributes first.
    if (m_derivation != nullptr && m_derivation->kind() == SCHEMA_EXTENSION) {
        if (m_derivation->validateAttributeDecls(element, attributes, lenient, context) == 0) {
            return 0;
        }
    }
    for (CSchemaNode* declaration : m_attributes) {
        CZarvXML* attribute = takeAttribute(attributes, declaration);
        if (attribute == nullptr) {
            if (declaration->supplyMissingAttribute(element, attribute) == 0)
                return 0;
            if (attribute == nullptr)
                continue;
        }
        if (declaration->validate(attribute, lenient, context) == 0)
            return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- derivations

int CSchemaDerivation::validate(CZarvXML* node, int lenient, SchemaErrorList* context) {
    return m_base != nullptr ? m_base->validate(node, lenient, context) : 0;
}

int CSchemaDerivation::validateText(CZarvXML* text, int lenient, SchemaErrorList* context) {
    return m_base != nullptr ? m_base->validateText(text, lenient, context) : 0;
}

int CSchemaExtension::validateAttributeDecls(CZarvXML* element, XmlNodeList& attributes,
                                             int lenient, SchemaErrorList* context) {
    if (m_base == nullptr)
        return 0;
    return m_base->validateAttributeDecls(element, attributes, lenient, context);
}

int CSchemaExtension::matchContentModel(CZarvXML* element, const XmlNodeList& children,
                                        int& position, int lenient, SchemaErrorList* context) {
    if (m_base == nullptr)
        return 0;
    return m_base->matchContentModel(element, children, position, lenient, context);
}

namespace {

// The datatype at the end of a chain of bases (through type references
// and derivations); null when the chain ends in a type without one. The
// reader refuses cyclic chains; the bound only keeps a fault from hanging.
CSchemaBuiltinType* chainDatatype(CSchemaNode* node) {
    for (int step = 0; node != nullptr && step < 4096; ++step) {
        switch (node->kind()) {
            case SCHEMA_TYPE_REF:
                node = static_cast<CSchemaTypeRef*>(node)->target();
                break;
            case SCHEMA_SIMPLE_TYPE:
            case SCHEMA_COMPLEX_TYPE: {
                auto* type = static_cast<CSchemaSimpleType*>(node);
                if (type->builtinType() != nullptr)
                    return type->builtinType();
                node = type->derivation();
                break;
            }
            case SCHEMA_EXTENSION:
            case SCHEMA_RESTRICTION:
                node = static_cast<CSchemaDerivation*>(node)->base();
                break;
            default:
                return nullptr;
        }
    }
    return nullptr;
}

// The base's answer narrowed by the facets a restriction kept itself.
int narrowedByFacets(CSchemaNode* base, const SchemaFacetTable& facets, CZarvXML* value,
                     int result) {
    if (result == 0 || facets.empty())
        return result;
    CSchemaBuiltinType* datatype = chainDatatype(base);
    if (datatype == nullptr)
        datatype = findBuiltinTypeByName("string");
    if (datatype == nullptr)
        return result;
    return checkBuiltinValue(datatype, value, facets) ? 1 : 0;
}

}  // namespace

// Facets over a named base are kept here (the base is shared and cannot
// file them); they narrow what the base accepted, with the base chain's
// datatype and the grouping rule of every facet check.
int CSchemaRestriction::validate(CZarvXML* node, int lenient, SchemaErrorList* context) {
    int result = CSchemaDerivation::validate(node, lenient, context);
    return narrowedByFacets(m_base, m_facets, node, result);
}

int CSchemaRestriction::validateText(CZarvXML* text, int lenient, SchemaErrorList* context) {
    int result = CSchemaDerivation::validateText(text, lenient, context);
    return narrowedByFacets(m_base, m_facets, text, result);
}

// ---------------------------------------------------------------- type reference

int CSchemaTypeRef::validate(CZarvXML* node, int lenient, SchemaErrorList* context) {
    return m_target != nullptr ? m_target->validate(node, lenient, context) : 0;
}

int CSchemaTypeRef::validateText(CZarvXML* text, int lenient, SchemaErrorList* context) {
    return m_target != nullptr ? m_target->validateText(text, lenient, context) : 0;
}

int CSchemaTypeRef::acceptText(CZarvXML* node, int lenient, SchemaErrorList* context) {
    return m_target != nullptr ? m_target->acceptText(node, lenient, context) : 0;
}

int CSchemaTypeRef::checkAttributes(CZarvXML* element, int lenient, SchemaErrorList* context) {
    return m_target != nullptr ? m_target->checkAttributes(element, lenient, context) : 0;
}

int CSchemaTypeRef::validateAttributeDecls(CZarvXML* element, XmlNodeList& attributes, int lenient,
                                           SchemaErrorList* context) {
    if (m_target == nullptr)
        return 1;
    return m_target->validateAttributeDecls(element, attributes, lenient, context);
}

int CSchemaTypeRef::matchContentModel(CZarvXML* element, const XmlNodeList& children, int& position,
                                      int lenient, SchemaErrorList* context) {
    if (m_target == nullptr)
        return 1;
    return m_target->matchContentModel(element, children, position, lenient, context);
}

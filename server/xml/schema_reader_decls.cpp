// Element and attribute declarations, type definitions, derivations,
// compositors and facets, read from the schema elements into model nodes.
#include <strings.h>

#include "server/xml/schema_builtin_types.h"
#include "server/xml/schema_reader.h"
#include "server/xml/schema_reader_support.h"

// ---------------------------------------------------------------- helpers

CSchemaNode* newSchemaNode(int kind, const char* name, const char* namespaceUri) {
    // createSchemaNode's null result becomes a CSchemaError here, so every caller in the reader
    // can use the returned node without checking it.
    CSchemaNode* node = createSchemaNode(kind, name, namespaceUri);
    if (node == nullptr)
        throw CSchemaError("Out of memory while reading the schema");
    return node;
}

std::string schemaTag(CZarvXML* node) {
    std::string tag;
    node->qualifiedName(tag);
    return tag;
}

// The message puts the tag in double quotes and then the text, e.g. "xsd:element" does not have
// name attribute; the function always throws, so callers need no code after it.
void throwTagError(CZarvXML* node, const char* text) {
    vxstring message("\"");
    message += schemaTag(node).c_str();
    message += "\" ";
    message += text;
    throw CSchemaError(message);
}

// ---------------------------------------------------------------- declarations

CSchemaNode* CSchemaReader::readElementDeclaration(CZarvXML* node, bool topLevel) {
    // A name gives a declaration with its own type, taken from the type attribute or from the
    // first child that is not an annotation. Without a name, a ref gives a reference node that the
    // resolution pass links to a global element. With neither, null tells the caller there is
    // nothing to add. The holder deletes the half-built node on every early return or throw.
    vxstring name;
    vxstring text;
    SchemaNodeHolder declaration;
    if (getAttributeText(node, "name", name)) {
        declaration.reset(newSchemaNode(SCHEMA_ELEMENT, name, m_targetNamespace));
        if (getAttributeText(node, "type", text)) {
            declaration->setType(typeNodeFor(node, text));
        } else {
            XmlNodeList children;
            elementChildren(node, children);
            size_t index = 0;
            skipAnnotations(children, index);
            // An element with no children, or with annotations only, has no type definition and is
            // refused.
            if (index == children.size())
                throwTagError(node, "does not have type definition");
            int kind = typeDefinitionKind(children[index]);
            if (kind == 0)
                throwTagError(node, "does not have ComplexType or SimpleType following");
            // The anonymous type is read as not top level, so its missing name attribute is
            // allowed.
            CSchemaNode* type = readTypeDefinition(children[index], kind, false);
            // Null from the nested reading ends this declaration too, and the holder deletes it.
            if (type == nullptr)
                return nullptr;
            declaration->setType(type);
        }
    } else if (getAttributeText(node, "ref", text)) {
        // A global reference would be filed under the name it refers to and
        // could replace, or be resolved to, itself: a global element needs a
        // name of its own.
        if (topLevel)
            throwTagError(node, "does not have name attribute");
        vxstring namespaceUri;
        resolveReferenceName(node, text, namespaceUri);
        // resolveReferenceName has replaced text with its local name, so the node is filed under
        // that name and the resolved namespace.
        declaration.reset(newSchemaNode(SCHEMA_ELEMENT_REF, text, namespaceUri));
        // The node waits in the root reader's list until resolvePendingRefs links it to the global
        // element or throws.
        addPendingElementRef(declaration.get());
    } else {
        return nullptr;
    }
    // Occurrence, form and nillable are read for named and referenced declarations alike.
    readOccurs(node, declaration.get());
    applyForm(node, declaration.get(), topLevel);
    readNillable(node, declaration.get());
    return declaration.release();
}

// Every attribute declaration needs a name at any level, so a ref attribute is refused with the
// name error.
CSchemaNode* CSchemaReader::readAttributeDeclaration(CZarvXML* node, bool topLevel) {
    vxstring name;
    if (!getAttributeText(node, "name", name))
        throwTagError(node, "does not have name attribute");
    SchemaNodeHolder declaration(newSchemaNode(SCHEMA_ATTRIBUTE, name, m_targetNamespace));
    vxstring typeName;
    if (getAttributeText(node, "type", typeName)) {
        declaration->setType(typeNodeFor(node, typeName));
    } else {
        XmlNodeList children;
        elementChildren(node, children);
        if (children.empty())
            throwTagError(node, "does not have type definition");
        // Annotations are not skipped here.
        int kind = typeDefinitionKind(children[0]);
        if (kind == 0)
            throwTagError(node, "does not have ComplexType or SimpleType following");
        CSchemaNode* type = readTypeDefinition(children[0], kind, false);
        if (type == nullptr)
            return nullptr;
        declaration->setType(type);
    }
    applyForm(node, declaration.get(), topLevel);
    // use and value are stored as written, without any check of their text.
    readUseAndValue(node, declaration.get());
    return declaration.release();
}

void CSchemaReader::readOccurs(CZarvXML* node, CSchemaNode* declaration) {
    if (declaration == nullptr)
        return;
    vxstring text;
    if (getAttributeText(node, "minOccurs", text))
        declaration->setMinOccurs(readDecimalNumber(text));
    if (getAttributeText(node, "maxOccurs", text)) {
        // "unbounded" in any case becomes -1, so maxOccurs="Unbounded" gives -1 while
        // maxOccurs="3" gives 3 through readDecimalNumber; an absent attribute leaves the node's
        // value unchanged.
        declaration->setMaxOccurs(strcasecmp(text, "unbounded") == 0 ? -1
                                                                     : readDecimalNumber(text));
    }
}

void CSchemaReader::applyForm(CZarvXML* node, CSchemaNode* declaration, bool topLevel) {
    if (declaration == nullptr)
        return;
    vxstring form;
    // An explicit form always wins. A top-level declaration without one gets no form at all, while
    // a local one takes the schema default for its kind: attributes take attributeFormDefault,
    // elements and element references take elementFormDefault.
    if (getAttributeText(node, "form", form)) {
        declaration->setForm(form);
    } else if (!topLevel) {
        declaration->setForm(declaration->kind() == SCHEMA_ATTRIBUTE ? m_attributeFormDefault
                                                                     : m_elementFormDefault);
    }
}

void CSchemaReader::readNillable(CZarvXML* node, CSchemaNode* declaration) {
    if (declaration == nullptr)
        return;
    vxstring text;
    // A present nullable hides nillable, whatever their values.
    if (getAttributeText(node, "nullable", text) || getAttributeText(node, "nillable", text)) {
        // Only "true", in any case, sets the flag; "false" or any other text leaves the node as it
        // was.
        if (strcasecmp(text, "true") == 0)
            declaration->setNillable(1);
    }
}

void CSchemaReader::readUseAndValue(CZarvXML* node, CSchemaNode* declaration) {
    if (declaration == nullptr)
        return;
    vxstring text;
    if (getAttributeText(node, "use", text))
        declaration->setUse(text);
    if (getAttributeText(node, "value", text))
        declaration->setValue(text);
}

// ---------------------------------------------------------------- types

namespace {

// Pairs one accepted spelling of the content attribute with its content kind.
struct ContentValue {
    const char* text;
    int kind;
};

// "etlonly" is a further spelling that maps to the same kind as "elementonly".
const ContentValue kContentValues[] = {
    {"textonly", CONTENT_TEXT_ONLY},   {"elementonly", CONTENT_ELEMENT_ONLY},
    {"mixed", CONTENT_MIXED},          {"empty", CONTENT_EMPTY},
    {"etlonly", CONTENT_ELEMENT_ONLY},
};

int contentKindOf(const char* text) {
    // Matching ignores case, so "ElementOnly" gives CONTENT_ELEMENT_ONLY; text that is not listed
    // gives CONTENT_UNSPECIFIED.
    for (const ContentValue& value : kContentValues) {
        if (strcasecmp(text, value.text) == 0)
            return value.kind;
    }
    return CONTENT_UNSPECIFIED;
}

}  // namespace

int CSchemaReader::readContentKind(CZarvXML* node) {
    vxstring text;
    // A content attribute decides on its own; mixed is read only when content is absent.
    if (getAttributeText(node, "content", text))
        return contentKindOf(text);
    if (getAttributeText(node, "mixed", text)) {
        if (strcasecmp(text, "true") == 0)
            return CONTENT_MIXED;
        // A mixed value other than "true" goes through the content table, so mixed="false" gives
        // CONTENT_UNSPECIFIED and mixed="empty" gives CONTENT_EMPTY.
        return contentKindOf(text);
    }
    return CONTENT_UNSPECIFIED;
}

CSchemaNode* CSchemaReader::readBase(CZarvXML* node, int kind) {
    vxstring base;
    // Without a base attribute there is no derivation, and callers keep whatever derivation they
    // already had.
    if (!getAttributeText(node, "base", base))
        return nullptr;
    // The derivation node has no name or namespace of its own. Its base comes from typeNodeFor,
    // which either wraps a built-in datatype or queues a type reference on the root.
    SchemaNodeHolder derivation(newSchemaNode(kind, "", ""));
    derivation->setBase(typeNodeFor(node, base));
    return derivation.release();
}

CSchemaNode* CSchemaReader::readFacet(CZarvXML* node, int kind) {
    vxstring value;
    if (!getAttributeText(node, "value", value))
        throwTagError(node, "does not have value attribute");
    // The facet node carries the value text as its name, so value="5" gives a node named "5" of
    // the given facet kind.
    return newSchemaNode(kind, value, "");
}

CSchemaNode* CSchemaReader::readCompositor(CZarvXML* node, int kind) {
    // The compositor is named by the element's local name, and its own minOccurs and maxOccurs are
    // read before its particles.
    SchemaNodeHolder compositor(newSchemaNode(kind, node->localNameText().c_str(), ""));
    readOccurs(node, compositor.get());
    XmlNodeList children;
    elementChildren(node, children);
    for (CZarvXML* child : children) {
        CSchemaNode* particle = nullptr;
        // Nested elements are read as local declarations, so a ref is allowed and the form
        // defaults apply.
        if (isElementDecl(child)) {
            particle = readElementDeclaration(child, false);
        } else if (int nested = compositorKind(child)) {
            particle = readCompositor(child, nested);
        } else {
            continue;  // annotation, any, group ...
        }
        // A nested reading that yields null abandons the whole compositor, and the holder deletes
        // it.
        if (particle == nullptr)
            return nullptr;
        compositor->addParticle(particle);
    }
    return compositor.release();
}

// Reads a simpleType or complexType in stages: the attributes on the type itself, then an optional
// content child, then an optional derivation child, then the rest. For a simple type the rest is
// facets; for a complex type it is particles and attributes. When no child remains after a stage,
// the type built so far is returned.
CSchemaNode* CSchemaReader::readTypeDefinition(CZarvXML* node, int kind, bool topLevel) {
    XmlNodeList children;
    elementChildren(node, children);
    size_t index = 0;
    skipAnnotations(children, index);
    vxstring name;
    // Only a top-level type must be named; an anonymous local type keeps an empty name.
    if (!getAttributeText(node, "name", name) && topLevel) {
        throwTagError(node, "does not have name attribute");
    }
    SchemaNodeHolder type(newSchemaNode(kind, name, m_targetNamespace));
    CSchemaSimpleType* simple = static_cast<CSchemaSimpleType*>(type.get());
    // The earlier form: a base on the type itself is always a restriction.
    if (CSchemaNode* derivation = readBase(node, SCHEMA_RESTRICTION))
        type->setDerivation(derivation);
    // A content or mixed attribute on the type sets its content kind; a content child read below
    // can set it again.
    if (int content = readContentKind(node))
        type->setContentKind(content);
    if (index == children.size())
        return type.release();

    // A content child also sets the content kind, and reading goes on among that child's own
    // children.
    if (int content = contentElementKind(children[index])) {
        type->setContentKind(content);
        CZarvXML* contentElement = children[index];
        elementChildren(contentElement, children);
        skipAnnotations(children, index);
        if (index == children.size())
            return type.release();
    }
    int derivationKindRead = 0;
    if (int derivation = derivationKind(children[index])) {
        derivationKindRead = derivation;
        CZarvXML* derivationElement = children[index];
        // A derivation child without a base attribute leaves in place any derivation built from
        // the type's own base, but its children are still read.
        if (CSchemaNode* read = readBase(derivationElement, derivation)) {
            // The replaced derivation may hold a type reference that still waits
            // for resolution: it lives on with the reader.
            CSchemaNode* replaced = simple->releaseDerivation();
            if (replaced != nullptr)
                root()->m_replacedNodes.push_back(replaced);
            type->setDerivation(read);
        }
        elementChildren(derivationElement, children);
        skipAnnotations(children, index);
        if (index == children.size())
            return type.release();
    }

    // A simple type accepts further children only under a restriction; otherwise the extension
    // error is thrown. Each facet child is then read, and any other child is passed over.
    if (kind == SCHEMA_SIMPLE_TYPE) {
        if (derivationKindRead != SCHEMA_RESTRICTION) {
            throwTagError(node, "has facet which is in an extension");
        }
        for (size_t i = index; i < children.size(); ++i) {
            if (int facet = facetKind(children[i]))
                type->addFacet(facet, readFacet(children[i], facet));
        }
        return type.release();
    }
    // A failed nested declaration makes the whole type null, and the holder deletes it.
    if (!readComplexContent(type.get(), children, index, derivationKindRead))
        return nullptr;
    return type.release();
}

// Adds particles and attributes to the type in document order, and keeps facets only under a
// restriction. For example, the children element a, element b, attribute x, element c give
// sequence(a, b), attribute x and then a new sequence(c). Returns false as soon as a nested
// reading yields null.
bool CSchemaReader::readComplexContent(CSchemaNode* type, const XmlNodeList& children, size_t from,
                                       int derivation) {
    // Elements written one after another form one implicit sequence; an
    // attribute or a compositor between them starts the next.
    CSchemaNode* implicitSequence = nullptr;
    for (size_t i = from; i < children.size(); ++i) {
        CZarvXML* child = children[i];
        if (int compositor = compositorKind(child)) {
            CSchemaNode* particle = readCompositor(child, compositor);
            if (particle == nullptr)
                return false;
            type->addTypeParticle(particle);
            implicitSequence = nullptr;
        } else if (isAttributeDecl(child)) {
            CSchemaNode* attribute = readAttributeDeclaration(child, false);
            if (attribute == nullptr)
                return false;
            type->addAttribute(attribute);
            implicitSequence = nullptr;
        } else if (isElementDecl(child)) {
            if (implicitSequence == nullptr) {
                // The sequence is attached to the type before its first element is read, so it is
                // already attached if that read fails.
                implicitSequence = newSchemaNode(SCHEMA_SEQUENCE, "", "");
                type->addTypeParticle(implicitSequence);
            }
            CSchemaNode* element = readElementDeclaration(child, false);
            if (element == nullptr)
                return false;
            implicitSequence->addParticle(element);
        } else if (int facet = facetKind(child)) {
            if (derivation == SCHEMA_RESTRICTION)
                type->addFacet(facet, readFacet(child, facet));
        }
        // Anything else (annotation, any, anyAttribute, group, attributeGroup,
        // facets under an extension) is passed over.
    }
    return true;
}

/*
 * Implements the schema model's nodes except validation: the base class's default operations, the
 * owning setters that delete what they replace, facet filing, the display and kind names used in
 * messages, and the factory that maps a kind code to its class. A facet travels down a chain. A
 * simple or complex type passes it to its derivation, and a derivation passes it to its base. It
 * is filed only by a simple type without derivation or by a restriction over a type reference.
 * Every other holder deletes it.
 */
#include "server/xml/schema_node.h"

#include <strings.h>

#include <cstdio>
#include <new>

namespace {

// Kind code -> facet name, for the kinds 51..65.
const char* const kFacetNames[] = {
    "length",     "minLength",    "maxLength",    "pattern",      "enumeration",
    "whiteSpace", "maxInclusive", "maxExclusive", "minInclusive", "minExclusive",
    "precision",  "scale",        "encoding",     "period",       "duration",
};

void deleteList(SchemaNodeList& list) {
    for (CSchemaNode* node : list)
        delete node;
    list.clear();
}

// Files the facet under its kind and creates the kind's list on first use. If the map or vector
// cannot allocate, the facet is deleted, because ownership passed with the call and nobody else
// frees it.
void appendFacet(SchemaFacetTable& facets, int kind, CSchemaNode* facet) {
    try {
        facets[kind].push_back(facet);
    } catch (const std::bad_alloc&) {
        delete facet;
    }
}

}  // namespace

const char* facetName(int kind) {
    // Element, type and other codes outside 51..65 answer null instead of indexing past the
    // 15-entry table.
    if (kind < FACET_LENGTH || kind > FACET_DURATION)
        return nullptr;
    return kFacetNames[kind - FACET_LENGTH];
}

void deleteFacets(SchemaFacetTable& facets) {
    for (auto& entry : facets)
        deleteList(entry.second);
    facets.clear();
}

// ---------------------------------------------------------------- CSchemaNode

CSchemaNode::CSchemaNode(int kind, const char* name, const char* namespaceUri)
    : m_kind(kind), m_name(name), m_namespaceUri(namespaceUri) {}

CSchemaNode::~CSchemaNode() = default;

void CSchemaNode::setForm(const char* form) {
    // Only "unqualified" clears the flag. Null, "qualified" or any other text leaves the node
    // qualified.
    m_qualified = (form != nullptr && strcasecmp(form, "unqualified") == 0) ? 0 : 1;
}

void CSchemaNode::displayName(vxstring& out) {
    // Compositors always show their kind name, even when they carry a name, and so does any node
    // with an empty name.
    bool compositor = m_kind == SCHEMA_SEQUENCE || m_kind == SCHEMA_CHOICE || m_kind == SCHEMA_ALL;
    if (m_name.empty() || compositor) {
        kindName(out);
        return;
    }
    // An unqualified name drops its namespace: "item" shows as "item" whatever namespace it was
    // declared in.
    if (m_qualified == 0) {
        out = m_name;
        return;
    }
    // Namespace "urn:x" and name "item" give "urn:x:item"; an empty namespace gives the bare name
    // with no colon.
    out = m_namespaceUri;
    if (!m_namespaceUri.empty()) {
        out += ":";
        out += m_name;
    } else {
        out = m_name;
    }
}

// A setter for a field the node's kind lacks does nothing, so a caller may hand any value to any
// node without testing its kind first.
void CSchemaNode::writeFacet(vxstring&) {}
void CSchemaNode::setContentKind(int) {}
void CSchemaNode::setDerivation(CSchemaNode*) {}
void CSchemaNode::setBuiltinType(CSchemaBuiltinType*) {}
void CSchemaNode::setReferencedElement(CSchemaNode*) {}
void CSchemaNode::setType(CSchemaNode*) {}
void CSchemaNode::setMinOccurs(int) {}
void CSchemaNode::minOccursText(vxstring&) {}
void CSchemaNode::setMaxOccurs(int) {}
void CSchemaNode::setNillable(int) {}
void CSchemaNode::setUse(const char*) {}
void CSchemaNode::setValue(const char*) {}
void CSchemaNode::addParticle(CSchemaNode*) {}
void CSchemaNode::addTypeParticle(CSchemaNode*) {}
void CSchemaNode::addAttribute(CSchemaNode*) {}
// A node that keeps no facets drops the one it is handed.
void CSchemaNode::addFacet(int, CSchemaNode* facet) {
    // Deleting keeps the rule that ownership passes with the call even when the facet is not
    // wanted.
    delete facet;
}
// A kind without a declared type answers null.
CSchemaNode* CSchemaNode::getType() {
    return nullptr;
}
int CSchemaNode::supplyMissingAttribute(CZarvXML*, CZarvXML*&) {
    return 0;
}
int CSchemaNode::validate(CZarvXML*, int, SchemaErrorList*) {
    return 0;
}
int CSchemaNode::validateText(CZarvXML*, int, SchemaErrorList*) {
    return 0;
}
// Leaves the text as it was. Callers pass a fresh string and treat an empty result as "no kind
// name".
void CSchemaNode::kindName(vxstring&) {}
int CSchemaNode::acceptText(CZarvXML*, int, SchemaErrorList*) {
    return 0;
}
int CSchemaNode::checkAttributes(CZarvXML*, int, SchemaErrorList*) {
    return 0;
}
// These defaults answer 1, where validate and the text and attribute defaults above answer 0.
int CSchemaNode::validateAttributeDecls(CZarvXML*, XmlNodeList&, int, SchemaErrorList*) {
    return 1;
}
int CSchemaNode::matchContent(CSchemaNode*, CZarvXML*, const XmlNodeList&, int&, int,
                              SchemaErrorList*) {
    return 1;
}
int CSchemaNode::matchContentModel(CZarvXML*, const XmlNodeList&, int&, int, SchemaErrorList*) {
    return 1;
}

// ---------------------------------------------------------------- declarations

CSchemaElement::~CSchemaElement() {
    // The element owns its type node. If that node is a type reference, it is deleted but its
    // target, which the declaration tables own, is not.
    delete m_type;
}

void CSchemaElement::setType(CSchemaNode* node) {
    // Setting the current node again must be a no-op: deleting it first would leave m_type
    // pointing at freed memory. A different node replaces the old one, which is deleted.
    if (node == m_type)
        return;
    delete m_type;
    m_type = node;
}

void CSchemaElement::minOccursText(vxstring& out) {
    // 16 bytes hold any 32-bit int with sign and terminator; -2147483648 takes 12.
    char text[16];
    std::snprintf(text, sizeof text, "%d", m_minOccurs);
    out = text;
}

CSchemaAttribute::~CSchemaAttribute() {
    delete m_type;
}

void CSchemaAttribute::setType(CSchemaNode* node) {
    if (node == m_type)
        return;
    delete m_type;
    m_type = node;
}

void CSchemaAttribute::setUse(const char* use) {
    // Null and unknown words keep the current use, which starts as optional. The word "optional"
    // is not matched, so it too leaves an earlier setting in place.
    if (use == nullptr)
        return;
    if (strcasecmp(use, "required") == 0) {
        m_use = USE_REQUIRED;
    } else if (strcasecmp(use, "fixed") == 0) {
        m_use = USE_FIXED;
    } else if (strcasecmp(use, "default") == 0) {
        m_use = USE_DEFAULT;
    }
}

void CSchemaAttribute::setValue(const char* value) {
    m_value = value;
    // The flag separates a given value from none, since m_value alone starts as an empty string
    // either way.
    m_hasValue = 1;
}

// ---------------------------------------------------------------- types

CSchemaSimpleType::CSchemaSimpleType(int kind, const char* name, const char* namespaceUri)
    : CSchemaNode(kind, name, namespaceUri) {}

CSchemaSimpleType::~CSchemaSimpleType() {
    // Frees the facets filed here and the owned derivation. The built-in datatype is shared and
    // left alone.
    deleteFacets(m_facets);
    delete m_derivation;
}

void CSchemaSimpleType::setDerivation(CSchemaNode* node) {
    if (node == m_derivation)
        return;
    delete m_derivation;
    m_derivation = node;
}

void CSchemaSimpleType::displayName(vxstring& out) {
    // An anonymous type is shown through its derivation. For an unnamed restriction over a type
    // reference that falls back to the kind name, "restriction".
    if (m_name.empty()) {
        if (m_derivation != nullptr) {
            m_derivation->displayName(out);
        } else {
            CSchemaNode::displayName(out);
        }
        return;
    }
    CSchemaNode::displayName(out);
    // A named type with a derivation appends the derivation's kind, e.g. "urn:x:code from
    // restriction". It appends nothing when that kind name is empty.
    if (m_derivation == nullptr)
        return;
    vxstring kind;
    m_derivation->kindName(kind);
    if (kind.empty())
        return;
    out += " from ";
    out += kind;
}

void CSchemaSimpleType::addFacet(int kind, CSchemaNode* facet) {
    // Once a derivation is set, facets go to it. Facets added before that stay in this table.
    if (m_derivation != nullptr) {
        m_derivation->addFacet(kind, facet);
        return;
    }
    // White space is never collapsed, so the facet has nothing to say.
    if (kind == FACET_WHITE_SPACE) {
        delete facet;
        return;
    }
    appendFacet(m_facets, kind, facet);
}

void CSchemaSimpleType::kindName(vxstring& out) {
    out = "simpletype";
    if (!m_name.empty()) {
        out += "(";
        out += m_name;
        out += ")";
    }
    // With one pattern "x" and enumerations "a" and "b", the output is: simpletype(code) with
    // facet(s)((pattern="x"),(enumeration="a",enumeration="b")). Kinds appear in ascending order,
    // and a single kind gets no outer parentheses.
    if (m_facets.empty())
        return;
    out += " with facet(s)";
    bool several = m_facets.size() > 1;
    if (several)
        out += "(";
    bool firstKind = true;
    for (auto& entry : m_facets) {
        if (!firstKind)
            out += ",";
        firstKind = false;
        out += "(";
        bool firstFacet = true;
        for (CSchemaNode* facet : entry.second) {
            if (!firstFacet)
                out += ",";
            firstFacet = false;
            vxstring text;
            facet->writeFacet(text);
            out += text;
        }
        out += ")";
    }
    if (several)
        out += ")";
}

CSchemaComplexType::CSchemaComplexType(int kind, const char* name, const char* namespaceUri)
    : CSchemaSimpleType(kind, name, namespaceUri) {
    // A complex type starts with element-only content, where a simple type starts with text-only.
    m_contentKind = CONTENT_ELEMENT_ONLY;
}

CSchemaComplexType::~CSchemaComplexType() {
    deleteList(m_attributes);
    deleteList(m_particles);
}

// Unlike a simple type, a complex type never fills the facet table it inherits. A facet with no
// derivation to take it is deleted.
void CSchemaComplexType::addFacet(int kind, CSchemaNode* facet) {
    if (m_derivation != nullptr) {
        m_derivation->addFacet(kind, facet);
        return;
    }
    delete facet;
}

// ---------------------------------------------------------------- compositors

CSchemaCompositor::~CSchemaCompositor() {
    deleteList(m_particles);
}

void CSchemaCompositor::minOccursText(vxstring& out) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", m_minOccurs);
    out = text;
}

// ---------------------------------------------------------------- derivations

CSchemaDerivation::~CSchemaDerivation() {
    delete m_base;
}

void CSchemaDerivation::setDerivation(CSchemaNode* node) {
    if (node == m_base)
        return;
    delete m_base;
    m_base = node;
}

void CSchemaDerivation::addFacet(int kind, CSchemaNode* facet) {
    // The facet goes on to the base. A base kind that does not file facets deletes it there, and
    // with no base it is deleted here.
    if (m_base != nullptr) {
        m_base->addFacet(kind, facet);
        return;
    }
    delete facet;
}

void CSchemaDerivation::derivationKindName(const char* word, vxstring& out) {
    // An extension of an unnamed simple type gives "extension of simpletype". A base whose
    // kindName writes nothing, such as a type reference, gives just "extension".
    out = word;
    if (m_base == nullptr)
        return;
    vxstring baseKind;
    m_base->kindName(baseKind);
    if (baseKind.empty())
        return;
    out += " of ";
    out += baseKind;
}

CSchemaRestriction::~CSchemaRestriction() {
    deleteFacets(m_facets);
}

void CSchemaRestriction::addFacet(int kind, CSchemaNode* facet) {
    // A type reference would drop the facet, so over a named base it is kept here instead. White
    // space is dropped, as in CSchemaSimpleType::addFacet. Every other base takes the ordinary
    // derivation path.
    if (m_base != nullptr && m_base->kind() == SCHEMA_TYPE_REF) {
        if (kind == FACET_WHITE_SPACE) {
            delete facet;
            return;
        }
        appendFacet(m_facets, kind, facet);
        return;
    }
    CSchemaDerivation::addFacet(kind, facet);
}

// ---------------------------------------------------------------- facets

void CSchemaFacetNode::writeFacet(vxstring& out) {
    // A length facet with value "5" writes length="5". A kind without a facet name writes just
    // ="5".
    const char* facet = facetName(m_kind);
    out = facet != nullptr ? facet : "";
    out += "=\"";
    out += m_name;
    out += "\"";
}

// ---------------------------------------------------------------- factory

namespace {

template <class T>
CSchemaNode* make(int kind, const char* name, const char* namespaceUri) {
    // With nothrow new, an allocation failure answers null, the same as an unknown kind. Callers
    // test for null; there is nothing to catch.
    return new (std::nothrow) T(kind, name, namespaceUri);
}

}  // namespace

CSchemaNode* createSchemaNode(int kind, const char* name, const char* namespaceUri) {
    // A null name or namespace is stored as an empty string.
    if (name == nullptr)
        name = "";
    if (namespaceUri == nullptr)
        namespaceUri = "";
    // Codes 0, 12 to 50 and above 65 reach default and answer null. CSchemaCompositor and
    // CSchemaDerivation have no code of their own, so they are never made here.
    switch (kind) {
        case SCHEMA_ELEMENT:
            return make<CSchemaElement>(kind, name, namespaceUri);
        case SCHEMA_ELEMENT_REF:
            return make<CSchemaElementRef>(kind, name, namespaceUri);
        case SCHEMA_ATTRIBUTE:
            return make<CSchemaAttribute>(kind, name, namespaceUri);
        case SCHEMA_TYPE_REF:
            return make<CSchemaTypeRef>(kind, name, namespaceUri);
        case SCHEMA_SIMPLE_TYPE:
            return make<CSchemaSimpleType>(kind, name, namespaceUri);
        case SCHEMA_COMPLEX_TYPE:
            return make<CSchemaComplexType>(kind, name, namespaceUri);
        case SCHEMA_SEQUENCE:
            return make<CSchemaSequence>(kind, name, namespaceUri);
        case SCHEMA_CHOICE:
            return make<CSchemaChoice>(kind, name, namespaceUri);
        case SCHEMA_ALL:
            return make<CSchemaAll>(kind, name, namespaceUri);
        case SCHEMA_EXTENSION:
            return make<CSchemaExtension>(kind, name, namespaceUri);
        case SCHEMA_RESTRICTION:
            return make<CSchemaRestriction>(kind, name, namespaceUri);
        case FACET_LENGTH:
            return make<CSchemaFacetLength>(kind, name, namespaceUri);
        case FACET_MIN_LENGTH:
            return make<CSchemaFacetMinLength>(kind, name, namespaceUri);
        case FACET_MAX_LENGTH:
            return make<CSchemaFacetMaxLength>(kind, name, namespaceUri);
        case FACET_PATTERN:
            return make<CSchemaFacetPattern>(kind, name, namespaceUri);
        case FACET_ENUMERATION:
            return make<CSchemaFacetEnumeration>(kind, name, namespaceUri);
        case FACET_WHITE_SPACE:
            return make<CSchemaFacetWhiteSpace>(kind, name, namespaceUri);
        case FACET_MAX_INCLUSIVE:
            return make<CSchemaFacetMaxInclusive>(kind, name, namespaceUri);
        case FACET_MAX_EXCLUSIVE:
            return make<CSchemaFacetMaxExclusive>(kind, name, namespaceUri);
        case FACET_MIN_INCLUSIVE:
            return make<CSchemaFacetMinInclusive>(kind, name, namespaceUri);
        case FACET_MIN_EXCLUSIVE:
            return make<CSchemaFacetMinExclusive>(kind, name, namespaceUri);
        case FACET_PRECISION:
            return make<CSchemaFacetPrecision>(kind, name, namespaceUri);
        case FACET_SCALE:
            return make<CSchemaFacetScale>(kind, name, namespaceUri);
        case FACET_ENCODING:
            return make<CSchemaFacetEncoding>(kind, name, namespaceUri);
        case FACET_PERIOD:
            return make<CSchemaFacetPeriod>(kind, name, namespaceUri);
        case FACET_DURATION:
            return make<CSchemaFacetDuration>(kind, name, namespaceUri);
        default:
            return nullptr;
    }
}

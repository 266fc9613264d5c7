// The in-memory model of a loaded XML Schema: one node per element
// declaration, element reference, attribute declaration, type reference,
// simple type, complex type, compositor, derivation and facet.
//
// The reader (schema_reader.h) creates every node through createSchemaNode,
// fills it through the setters below and files the global declarations in
// its tables. After loading the tree is only read, by any number of request
// threads at once, so no node holds a lock.
//
// Ownership: a node owns what it points to (an element or attribute its
// `type`, a compositor or complex type its particles, a complex type its
// attributes, a derivation its `base`, a simple type its `derivation` and
// its facets, a restriction the facets it keeps itself). A type reference
// never owns its `target` and an element reference never owns its
// `referencedElement`: named types and global elements belong to the
// reader's declaration tables. Built-in datatypes are shared and never
// deleted by the model.
//
// The validation operations (validate, matchContent, ...) are implemented
// by the validator: schema_validate.cpp (element and attribute
// declarations), schema_content.cpp (content models) and schema_types.cpp
// (types, derivations, type references). They never change the model.
#pragma once

#include <exception>
#include <map>
#include <vector>

#include "common/vxstring.h"

class CSchemaBuiltinType;
class CZarvXML;
struct CSchemaValidateError;

// Kind codes: the first field of every node.
enum SchemaNodeKind : int {
    SCHEMA_ELEMENT = 1,
    SCHEMA_ELEMENT_REF = 2,
    SCHEMA_ATTRIBUTE = 3,
    SCHEMA_TYPE_REF = 4,
    SCHEMA_SIMPLE_TYPE = 5,
    SCHEMA_COMPLEX_TYPE = 6,
    SCHEMA_SEQUENCE = 7,
    SCHEMA_CHOICE = 8,
    SCHEMA_ALL = 9,
    SCHEMA_EXTENSION = 10,
    SCHEMA_RESTRICTION = 11,
    FACET_LENGTH = 51,
    FACET_MIN_LENGTH = 52,
    FACET_MAX_LENGTH = 53,
    FACET_PATTERN = 54,
    FACET_ENUMERATION = 55,
    FACET_WHITE_SPACE = 56,
    FACET_MAX_INCLUSIVE = 57,
    FACET_MAX_EXCLUSIVE = 58,
    FACET_MIN_INCLUSIVE = 59,
    FACET_MIN_EXCLUSIVE = 60,
    FACET_PRECISION = 61,
    FACET_SCALE = 62,
    FACET_ENCODING = 63,
    FACET_PERIOD = 64,
    FACET_DURATION = 65,
};

// Content kinds of simple and complex types.
enum SchemaContentKind : int {
    CONTENT_UNSPECIFIED = 0,
    CONTENT_ELEMENT_ONLY = 1,
    CONTENT_TEXT_ONLY = 2,
    CONTENT_MIXED = 3,
    CONTENT_EMPTY = 4,
};

// Values of an attribute declaration's `use`.
enum SchemaAttributeUse : int {
    USE_REQUIRED = 1,
    USE_OPTIONAL = 2,
    USE_FIXED = 3,
    USE_DEFAULT = 4,
};

// The error raised while a schema is loaded and read: one message.
class CSchemaError : public std::exception {
public:
    explicit CSchemaError(const char* message) : m_message(message) {}
    explicit CSchemaError(const vxstring& message) : m_message(message) {}
    const vxstring& message() const { return m_message; }
    const char* what() const noexcept override { return m_message; }

private:
    vxstring m_message;
};

class CSchemaNode;
// Lists the validation operations work on: the error list of one validation
// (`context`), the child nodes or attribute nodes of an XML element.
using SchemaErrorList = std::vector<CSchemaValidateError>;
using XmlNodeList = std::vector<CZarvXML*>;
// Facet kind -> the facet nodes of that kind in the order they were added;
// kinds are visited in ascending order. The holder owns the nodes.
using SchemaFacetTable = std::map<int, std::vector<CSchemaNode*>>;
using SchemaNodeList = std::vector<CSchemaNode*>;

class CSchemaNode {
public:
    CSchemaNode(int kind, const char* name, const char* namespaceUri);
    CSchemaNode(const CSchemaNode&) = delete;
    CSchemaNode& operator=(const CSchemaNode&) = delete;

    int kind() const { return m_kind; }
    const vxstring& name() const { return m_name; }
    const vxstring& namespaceUri() const { return m_namespaceUri; }
    int qualified() const { return m_qualified; }
    // 0 for "unqualified" (any case), else 1.
    void setForm(const char* form);

    // --- The virtual operations, in their declared order.
    virtual ~CSchemaNode();
    // The qualified name ("urn:x:item"), or the kind name.
    virtual void displayName(vxstring& out);
    // Facets: name="value".
    virtual void writeFacet(vxstring& out);
    virtual void setContentKind(int kind);
    // A type's derivation; on extension and restriction the base (setBase).
    virtual void setDerivation(CSchemaNode* node);
    virtual void setBuiltinType(CSchemaBuiltinType* datatype);
    virtual void setReferencedElement(CSchemaNode* node);
    // Declarations: their type (owned); a type reference: its target (not owned).
    virtual void setType(CSchemaNode* node);
    virtual void setMinOccurs(int count);
    virtual void minOccursText(vxstring& out);
    virtual void setMaxOccurs(int count);
    virtual void setNillable(int on);
    virtual void setUse(const char* use);
    virtual void setValue(const char* value);
    // A particle of a compositor.
    virtual void addParticle(CSchemaNode* node);
    // A content particle of a complex type (a second operation: a complex
    // type's particles are not a compositor's).
    virtual void addTypeParticle(CSchemaNode* node);
    virtual void addAttribute(CSchemaNode* node);
    // Files or drops a facet; ownership passes with the call either way.
    virtual void addFacet(int kind, CSchemaNode* facet);
    virtual CSchemaNode* getType();
    virtual int supplyMissingAttribute(CZarvXML* element, CZarvXML*& attribute);
    virtual int validate(CZarvXML* node, int lenient, SchemaErrorList* context);
    virtual int validateText(CZarvXML* text, int lenient, SchemaErrorList* context);
    // Replaces the text with the kind's name; nothing for kinds without one.
    virtual void kindName(vxstring& out);
    virtual int acceptText(CZarvXML* node, int lenient, SchemaErrorList* context);
    virtual int checkAttributes(CZarvXML* element, int lenient, SchemaErrorList* context);
    virtual int validateAttributeDecls(CZarvXML* element, XmlNodeList& attributes, int lenient,
                                       SchemaErrorList* context);
    virtual int matchContent(CSchemaNode* owner, CZarvXML* parent, const XmlNodeList& children,
                             int& position, int lenient, SchemaErrorList* context);
    virtual int matchContentModel(CZarvXML* element, const XmlNodeList& children, int& position,
                                  int lenient, SchemaErrorList* context);

    // setDerivation under the name a derivation's base goes by.
    void setBase(CSchemaNode* node) { setDerivation(node); }

protected:
    // Fields in declaration order.
    int m_kind;
    vxstring m_name;
    vxstring m_namespaceUri;
    int m_qualified = 1;
};

// An element declaration.
class CSchemaElement : public CSchemaNode {
public:
    using CSchemaNode::CSchemaNode;
    ~CSchemaElement() override;
    void setType(CSchemaNode* node) override;
    void setMinOccurs(int count) override { m_minOccurs = count; }
    void minOccursText(vxstring& out) override;
    void setMaxOccurs(int count) override { m_maxOccurs = count; }
    void setNillable(int on) override { m_nillable = on; }
    CSchemaNode* getType() override { return m_type; }
    int validate(CZarvXML* node, int lenient, SchemaErrorList* context) override;
    void kindName(vxstring& out) override { out = "element"; }
    int matchContent(CSchemaNode* owner, CZarvXML* parent, const XmlNodeList& children,
                     int& position, int lenient, SchemaErrorList* context) override;

    // The null test: no children, or one text of white space only; else 2013.
    int checkNilContent(CZarvXML* element);
    // Would validate pass the name and namespace test (2001 to 2003)?
    virtual bool namesMatch(CZarvXML* node) const;

    int minOccurs() const { return m_minOccurs; }
    int maxOccurs() const { return m_maxOccurs; }
    int nillable() const { return m_nillable; }

protected:
    // 2003, 2001 or 2002 when the node fails the name and namespace test,
    // else 0.
    int nameError(CZarvXML* node) const;

    CSchemaNode* m_type = nullptr;  // owned
    int m_minOccurs = 1;
    int m_maxOccurs = 1;  // negative: unbounded; 0: matches nothing
    int m_nillable = 0;
};

// An element reference (`ref`): its own occurrences, the global element it
// stands for.
class CSchemaElementRef : public CSchemaElement {
public:
    using CSchemaElement::CSchemaElement;
    void setReferencedElement(CSchemaNode* node) override { m_referencedElement = node; }
    int validate(CZarvXML* node, int lenient, SchemaErrorList* context) override;
    bool namesMatch(CZarvXML* node) const override;
    void kindName(vxstring& out) override { out = "elementref"; }
    CSchemaNode* referencedElement() const { return m_referencedElement; }

private:
    CSchemaNode* m_referencedElement = nullptr;  // not owned
};

// An attribute declaration.
class CSchemaAttribute : public CSchemaNode {
public:
    using CSchemaNode::CSchemaNode;
    ~CSchemaAttribute() override;
    void setType(CSchemaNode* node) override;
    void setUse(const char* use) override;
    void setValue(const char* value) override;
    CSchemaNode* getType() override { return m_type; }
    int supplyMissingAttribute(CZarvXML* element, CZarvXML*& attribute) override;
    int validate(CZarvXML* node, int lenient, SchemaErrorList* context) override;
    void kindName(vxstring& out) override { out = "attribute"; }

    int use() const { return m_use; }
    int hasValue() const { return m_hasValue; }
    const vxstring& value() const { return m_value; }

private:
    CSchemaNode* m_type = nullptr;  // owned
    int m_use = USE_OPTIONAL;
    int m_hasValue = 0;
    vxstring m_value;
};

// A reference by name to a global type; linked when loading ends.
class CSchemaTypeRef : public CSchemaNode {
public:
    using CSchemaNode::CSchemaNode;
    void setType(CSchemaNode* node) override { m_target = node; }
    // Every type-side operation goes to the target, so that a type named by
    // reference validates as the named type itself (its attributes, its
    // content and its nil form included).
    int validate(CZarvXML* node, int lenient, SchemaErrorList* context) override;
    int validateText(CZarvXML* text, int lenient, SchemaErrorList* context) override;
    int acceptText(CZarvXML* node, int lenient, SchemaErrorList* context) override;
    int checkAttributes(CZarvXML* element, int lenient, SchemaErrorList* context) override;
    int validateAttributeDecls(CZarvXML* element, XmlNodeList& attributes, int lenient,
                               SchemaErrorList* context) override;
    int matchContentModel(CZarvXML* element, const XmlNodeList& children, int& position,
                          int lenient, SchemaErrorList* context) override;
    CSchemaNode* target() const { return m_target; }

private:
    CSchemaNode* m_target = nullptr;  // not owned
};

class CSchemaSimpleType : public CSchemaNode {
public:
    CSchemaSimpleType(int kind, const char* name, const char* namespaceUri);
    ~CSchemaSimpleType() override;
    void displayName(vxstring& out) override;
    void setContentKind(int kind) override { m_contentKind = kind; }
    void setDerivation(CSchemaNode* node) override;
    void setBuiltinType(CSchemaBuiltinType* datatype) override { m_builtinType = datatype; }
    void addFacet(int kind, CSchemaNode* facet) override;
    int validate(CZarvXML* node, int lenient, SchemaErrorList* context) override;
    int validateText(CZarvXML* text, int lenient, SchemaErrorList* context) override;
    void kindName(vxstring& out) override;
    int acceptText(CZarvXML* node, int lenient, SchemaErrorList* context) override;
    int checkAttributes(CZarvXML* element, int lenient, SchemaErrorList* context) override;

    // The text node that holds an element's value: emptyTextNode for no
    // children, 2007 for several, 2008 for one that is not text.
    CZarvXML* getTextNode(CZarvXML* element);
    // Are all attributes schema-instance "null" attributes? `last` is the
    // last one examined (the first that is not, when the answer is no).
    static int allNullAttributes(const XmlNodeList& attributes, CZarvXML*& last);
    // Finds, removes and returns the first attribute whose local name is the
    // declaration's name (case-sensitive, any namespace); null when none.
    static CZarvXML* takeAttribute(XmlNodeList& attributes, CSchemaNode* declaration);

    const SchemaFacetTable& facets() const { return m_facets; }
    CSchemaNode* derivation() const { return m_derivation; }
    CSchemaBuiltinType* builtinType() const { return m_builtinType; }
    int contentKind() const { return m_contentKind; }
    // Gives up the derivation without deleting it (the reader keeps a
    // replaced derivation alive: a reference in it may still wait).
    CSchemaNode* releaseDerivation() {
        CSchemaNode* node = m_derivation;
        m_derivation = nullptr;
        return node;
    }

protected:
    SchemaFacetTable m_facets;                    // owns the facet nodes
    CSchemaNode* m_derivation = nullptr;          // owned
    CSchemaBuiltinType* m_builtinType = nullptr;  // shared
    int m_contentKind = CONTENT_TEXT_ONLY;
};

class CSchemaComplexType : public CSchemaSimpleType {
public:
    CSchemaComplexType(int kind, const char* name, const char* namespaceUri);
    ~CSchemaComplexType() override;
    void addTypeParticle(CSchemaNode* node) override { m_particles.push_back(node); }
    void addAttribute(CSchemaNode* node) override { m_attributes.push_back(node); }
    void addFacet(int kind, CSchemaNode* facet) override;
    // Attributes, then content.
    int validate(CZarvXML* node, int lenient, SchemaErrorList* context) override;
    int validateText(CZarvXML* text, int lenient, SchemaErrorList* context) override;
    void kindName(vxstring& out) override { out = "complextype"; }
    int checkAttributes(CZarvXML* element, int lenient, SchemaErrorList* context) override;
    // The base's declarations first (through an extension, every level of a
    // chain), then the type's own.
    int validateAttributeDecls(CZarvXML* element, XmlNodeList& attributes, int lenient,
                               SchemaErrorList* context) override;
    int matchContentModel(CZarvXML* element, const XmlNodeList& children, int& position,
                          int lenient, SchemaErrorList* context) override;
    // The content half of validate: the content model, then what it left.
    int validateContent(CZarvXML* element, int lenient, SchemaErrorList* context);

    const SchemaNodeList& attributes() const { return m_attributes; }
    const SchemaNodeList& particles() const { return m_particles; }

private:
    SchemaNodeList m_attributes;  // owned
    SchemaNodeList m_particles;   // owned
};

// The common base of sequence, choice and all; never created by itself.
class CSchemaCompositor : public CSchemaNode {
public:
    using CSchemaNode::CSchemaNode;
    ~CSchemaCompositor() override;
    void setMinOccurs(int count) override { m_minOccurs = count; }
    void minOccursText(vxstring& out) override;
    void setMaxOccurs(int count) override { m_maxOccurs = count; }
    void addParticle(CSchemaNode* node) override { m_particles.push_back(node); }

    const SchemaNodeList& particles() const { return m_particles; }
    int minOccurs() const { return m_minOccurs; }
    int maxOccurs() const { return m_maxOccurs; }

protected:
    SchemaNodeList m_particles;  // owned
    int m_minOccurs = 1;
    int m_maxOccurs = 1;
};

class CSchemaSequence : public CSchemaCompositor {
public:
    using CSchemaCompositor::CSchemaCompositor;
    void kindName(vxstring& out) override { out = "sequence"; }
    int matchContent(CSchemaNode* owner, CZarvXML* parent, const XmlNodeList& children,
                     int& position, int lenient, SchemaErrorList* context) override;
};

class CSchemaChoice : public CSchemaCompositor {
public:
    using CSchemaCompositor::CSchemaCompositor;
    void kindName(vxstring& out) override { out = "choice"; }
    int matchContent(CSchemaNode* owner, CZarvXML* parent, const XmlNodeList& children,
                     int& position, int lenient, SchemaErrorList* context) override;
};

class CSchemaAll : public CSchemaCompositor {
public:
    using CSchemaCompositor::CSchemaCompositor;
    void kindName(vxstring& out) override { out = "all"; }
    int matchContent(CSchemaNode* owner, CZarvXML* parent, const XmlNodeList& children,
                     int& position, int lenient, SchemaErrorList* context) override;
};

// The common part of extension and restriction: the base type node.
class CSchemaDerivation : public CSchemaNode {
public:
    using CSchemaNode::CSchemaNode;
    ~CSchemaDerivation() override;
    void setDerivation(CSchemaNode* node) override;
    void addFacet(int kind, CSchemaNode* facet) override;
    // Passed to the base; 0 without one.
    int validate(CZarvXML* node, int lenient, SchemaErrorList* context) override;
    int validateText(CZarvXML* text, int lenient, SchemaErrorList* context) override;
    CSchemaNode* base() const { return m_base; }

protected:
    // "<word>" and, when the base has a kind name, " of " and that name.
    void derivationKindName(const char* word, vxstring& out);
    CSchemaNode* m_base = nullptr;  // owned
};

class CSchemaExtension : public CSchemaDerivation {
public:
    using CSchemaDerivation::CSchemaDerivation;
    void kindName(vxstring& out) override { derivationKindName("extension", out); }
    // Passed to the base; 0 without one.
    int validateAttributeDecls(CZarvXML* element, XmlNodeList& attributes, int lenient,
                               SchemaErrorList* context) override;
    int matchContentModel(CZarvXML* element, const XmlNodeList& children, int& position,
                          int lenient, SchemaErrorList* context) override;
};

// A restriction files its facets with its base. A base that is a named type
// (a type reference) cannot file them, so the restriction keeps those in a
// table of its own, which the validator applies after the base accepted the
// value.
class CSchemaRestriction : public CSchemaDerivation {
public:
    using CSchemaDerivation::CSchemaDerivation;
    ~CSchemaRestriction() override;
    void addFacet(int kind, CSchemaNode* facet) override;
    // The base's check, then the facets kept here.
    int validate(CZarvXML* node, int lenient, SchemaErrorList* context) override;
    int validateText(CZarvXML* text, int lenient, SchemaErrorList* context) override;
    void kindName(vxstring& out) override { derivationKindName("restriction", out); }
    const SchemaFacetTable& facets() const { return m_facets; }

private:
    SchemaFacetTable m_facets;  // owned; only facets over a named base
};

// The common base of the fifteen facet classes; the value is the name.
class CSchemaFacetNode : public CSchemaNode {
public:
    using CSchemaNode::CSchemaNode;
    void writeFacet(vxstring& out) override;
};

// clang-format off
#define ZARV_SCHEMA_FACET_CLASS(cls) \
  class cls : public CSchemaFacetNode { \
   public: \
    using CSchemaFacetNode::CSchemaFacetNode; \
  };
// clang-format on
ZARV_SCHEMA_FACET_CLASS(CSchemaFacetLength)
ZARV_SCHEMA_FACET_CLASS(CSchemaFacetMinLength)
ZARV_SCHEMA_FACET_CLASS(CSchemaFacetMaxLength)
ZARV_SCHEMA_FACET_CLASS(CSchemaFacetPattern)
ZARV_SCHEMA_FACET_CLASS(CSchemaFacetEnumeration)
ZARV_SCHEMA_FACET_CLASS(CSchemaFacetWhiteSpace)
ZARV_SCHEMA_FACET_CLASS(CSchemaFacetMaxInclusive)
ZARV_SCHEMA_FACET_CLASS(CSchemaFacetMaxExclusive)
ZARV_SCHEMA_FACET_CLASS(CSchemaFacetMinInclusive)
ZARV_SCHEMA_FACET_CLASS(CSchemaFacetMinExclusive)
ZARV_SCHEMA_FACET_CLASS(CSchemaFacetPrecision)
ZARV_SCHEMA_FACET_CLASS(CSchemaFacetScale)
ZARV_SCHEMA_FACET_CLASS(CSchemaFacetEncoding)
ZARV_SCHEMA_FACET_CLASS(CSchemaFacetPeriod)
ZARV_SCHEMA_FACET_CLASS(CSchemaFacetDuration)
#undef ZARV_SCHEMA_FACET_CLASS

// A new node of the class of the kind, qualified, with the initial values of
// its class; null for a kind that names no node (0, 12 to 50, above 65).
CSchemaNode* createSchemaNode(int kind, const char* name, const char* namespaceUri);

// The facet's name ("length", "minLength", ...), or null for another kind.
const char* facetName(int kind);

// Deletes every facet node of a table and empties it.
void deleteFacets(SchemaFacetTable& facets);

// True when the node has no text or only spaces, tabs, line feeds and
// carriage returns.
bool isWhitespaceOnly(CZarvXML* node);

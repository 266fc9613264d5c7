// XML documents as trees of script objects (kind 14). Every node can sit in
// a variable, an array, a structure or the shared scope, counts its
// references and answers member access and method calls like any object.
//
// CZarvXML is the leaf (text, CDATA, processing instruction, attribute);
// CZarvXML_Node adds children, attributes and namespace declarations for
// documents and elements. A tree is owned top down through `children` and
// `attributes`; `parent`, `document` and `childrenByName` never own.
//
// Nodes outliving their tree: a node that loses its place while something
// else still holds it (its parent destroyed, RemoveChild, a replaced or
// deleted attribute, the text node the parser drops) is detached first: no
// parent, and its subtree re-rooted on it (a shared one gets its own lock),
// so nothing ever follows `parent` or `document` to a freed node.
//
// Locks: a shared document carries a readers/writer lock on its root, which
// every node of the tree reaches through `document`. Readers (member reads,
// the reading methods, copy and text form) take the reader side; every
// change takes the writer side once, at its entry point (the method
// dispatcher for the changing methods, member assignment, member deletion,
// path creation). The inner operations (createChild, setAttributeNode,
// addAttribute) never lock: their caller holds the writer side already.
// A caller holding the lock keeps a reference to the document until it
// unlocks.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/vxstring.h"
#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/core/base/zarv_object.h"

struct XmlParseState;
class CZarvAttrObject;

enum XmlNodeKind : unsigned char {
    NODE_DOCUMENT = 1,
    NODE_ELEMENT = 2,
    NODE_TEXT = 3,
    NODE_PI = 4,
    NODE_ATTRIBUTE = 5,
    NODE_CDATA = 31,
};

// Element nesting of one tree is bounded (the top element is level 1;
// document, attribute and text nodes add none): the deep operations recurse
// through the tree, and a worker's stack must hold the deepest tree.
constexpr int kMaxXmlElementDepth = kMaxValueNesting;

// Names compared without regard to case (ASCII), for the attribute table
// and the children's name index.
struct XmlNameLess {
    using is_transparent = void;
    bool operator()(const std::string& a, const std::string& b) const;
    bool operator()(const std::string& a, const char* b) const;
    bool operator()(const char* a, const std::string& b) const;
};

// (prefix, URI) pairs; the default namespace has an empty prefix.
using XmlNamespaceList = std::vector<std::pair<std::string, std::string>>;
// (name, value) pairs of extra attributes written by the writer.
using XmlAttributePairs = std::vector<std::pair<std::string, std::string>>;

// The arguments of one node method call, evaluated by the dispatcher before
// it takes the document lock (an argument may call a method of the same
// document). An argument that is absent, empty or failed is not `given`.
struct XmlMethodArgs {
    static constexpr int kMax = 4;
    int count = 0;  // arguments written
    CScriptValue values[kMax];
    bool given[kMax] = {false, false, false, false};
    bool failed = false;  // an evaluation failed (the error has been raised)
    bool has(int i) const { return i < count && i < kMax && given[i]; }
    const char* text(int i) const { return has(i) ? values[i].asCString() : ""; }
};

class CZarvXML : public CZarvObject {
public:
    explicit CZarvXML(int nodeKind);
    ~CZarvXML() override;

    // --- Replaced object operations.
    CZarvObject* clone(int flag) override;
    bool serialize(vxstring& out) override;
    bool serializeBody(vxstring& out) override;
    bool deserializeBody(char*& cursor, int depth) override;
    bool resolveObject(CScriptContext* context, VarPathPart* path, CObjectRef& out) override;
    bool resolveObjectCreate(CScriptContext* context, VarPathPart* path, CObjectRef& out,
                             bool create) override;
    // The node method dispatcher (xml_methods.cpp).
    bool callMethod(CScriptContext* context, ExprNode* call, CScriptValue& out) override;
    void makeShared() override;

    // --- The node operations, in their declared order; the leaf answers as
    // the comments say, CZarvXML_Node replaces them all.
    virtual bool addParsedText(XmlParseState* state, const char* bytes, int n);     // fails
    virtual bool insertChild(const char* name, CZarvXML* node, int position);       // fails
    virtual bool addChild(const char* name, CZarvXML* node);                        // fails
    virtual bool setAttributeNode(const char* name, CZarvXML* node, bool replace);  // fails
    virtual bool addAttribute(XmlParseState* state, const char* name, const CScriptValue& value,
                              bool fromParser);                           // fails
    virtual bool Attributes(ValueArray& out);                             // empty
    virtual void setNamespaceDeclarations(const XmlNamespaceList& list);  // nothing
    virtual void getChildNodes(int kind, ValueArray& out);                // nothing
    virtual bool collectByName(bool anyName, const char* name, bool anyUri, const char* uri,
                               ValueArray& out);  // fails
    virtual bool GetNodesByTagName(CScriptContext* context, const XmlMethodArgs& args,
                                   CScriptValue& out);        // fails
    virtual bool memberNames(std::vector<std::string>& out);  // fails
    virtual void memberTexts(CScriptContext* context, const std::vector<std::string>& names,
                             std::vector<std::string>& out);                              // nothing
    virtual bool findAttributeNs(const char* local, const char* uri, CScriptValue& out);  // fails
    virtual bool toXmlText(int level, CScriptContext* context, const char* name,
                           const XmlAttributePairs* extra, std::string& text);  // fails
    // SOAP (xml_soap.cpp): an element with an arrayType attribute, `simple`
    // set when its item type names int, string or float; a response read
    // into `target`, `fault` set to 1 for a fault (raises CSoapError).
    virtual bool isSoapArray(int& simple);  // fails
    virtual bool decodeSoapEnvelope(CScriptContext* context, CZarvAttrObject* target,
                                    int& fault);                              // fails
    virtual bool declaredNamespaceUri(const char* prefix, std::string& uri);  // fails
    virtual bool declaredNamespacePrefix(std::string& text);                  // fails
    virtual bool Children(CScriptContext* context, const XmlMethodArgs& args, CScriptValue& out);
    virtual void finishElement();  // nothing
    virtual bool HasChildNodes(CScriptContext* context, const XmlMethodArgs& args,
                               CScriptValue& out);  // fails
    virtual bool NewChild(CScriptContext* context, const XmlMethodArgs& args, CScriptValue& out);
    virtual bool RemoveChild(CScriptContext* context, const XmlMethodArgs& args, CScriptValue& out);
    virtual bool GetText(CScriptContext* context, const XmlMethodArgs& args, CScriptValue& out);
    virtual bool SetText(CScriptContext* context, const XmlMethodArgs& args, CScriptValue& out);
    virtual bool GetAttribute(CScriptContext* context, const XmlMethodArgs& args,
                              CScriptValue& out);
    virtual bool GetAttributeNode(CScriptContext* context, const XmlMethodArgs& args,
                                  CScriptValue& out);
    virtual bool SetAttribute(CScriptContext* context, const XmlMethodArgs& args,
                              CScriptValue& out);

    // --- Non-virtual operations.
    int nodeKind() const { return m_nodeKind; }
    const std::string& prefix() const { return names().prefix; }
    const std::string& namespaceUri() const { return names().uri; }
    const std::string& localNameText() const { return names().local; }
    CZarvXML* parentNode() const { return m_parent; }
    CZarvXML* documentNode() const { return m_document; }
    int lineNumber() const { return m_lineNumber; }
    void setLineNumber(int line) { m_lineNumber = line; }
    bool contentStarted() const { return m_contentStarted != 0; }
    void setContentStarted(bool on) { m_contentStarted = on ? 1 : 0; }
    void setParent(CZarvXML* parent) { m_parent = parent; }
    void setDocument(CZarvXML* document) { m_document = document; }
    void setNames(const std::string& prefix, const std::string& uri, const std::string& local);

    // The namespace flag of the tree (read from `document`, else the node).
    bool usesNamespaces() const;
    void setUsesNamespaces(bool on) { m_usesNamespaces = on ? 1 : 0; }

    bool findNamespaceUri(const char* prefix, std::string& uri);
    bool findNamespacePrefix(const char* uri, std::string& prefix);

    // The node's own text: one buffer, NUL-terminated, growing geometrically.
    bool appendText(const char* bytes, int n);
    bool setText(const char* bytes, int n);
    const char* textOrEmpty() const { return m_text ? m_text : ""; }
    int textLength() const { return m_textLength; }
    void getTextValue(CScriptValue& out) const { out.setString(textOrEmpty()); }

    void localName(std::string& out) const { out = localNameText(); }
    void localNameValue(CScriptValue& out) const { out.setString(localNameText().c_str()); }
    void namespaceUriValue(CScriptValue& out) const { out.setString(namespaceUri().c_str()); }
    void prefixValue(CScriptValue& out) const { out.setString(prefix().c_str()); }
    void qualifiedName(std::string& out) const;

    // A new child of this node, named by the script naming rules, inserted at
    // `position` (-1 appends). Null when it cannot be made or would lie deeper
    // than kMaxXmlElementDepth. The caller holds the writer side.
    CZarvXML* createChild(const char* name, int kind, int position);
    // Names a node made by a script: the name as given; with namespaces its
    // prefix and local name, and the URI declared for the prefix above it.
    void nameNode(const char* name);

    // Copies the leaf fields into `copy`, placed under `parent` (null: the
    // copy is its own root). False when the text cannot be copied.
    bool copyLeafTo(CZarvXML* copy, CZarvXML* parent) const;

    // Element levels from this node up to its root (the top element is 1).
    int elementLevel() const;

    // Gives up the place in the tree: no parent, the subtree re-rooted on
    // this node (a shared one gets its own lock).
    void detach();

    // The document whose lock guards this node, held for as long as the
    // caller uses the lock; empty when the tree has no lock.
    CObjectRef lockingDocument() const;

protected:
    friend class CZarvXML_Node;
    // Re-roots every node of this subtree on `root`.
    virtual void setDocumentDeep(CZarvXML* root);
    virtual void setSharedDeep();
    void giveOwnLock() { createOwnLock(); }
    // A private copy of a name that shares the parser's buffer.
    void ownName();

    // Fields in declaration order.
    CZarvXML* m_parent = nullptr;
    CZarvXML* m_document = nullptr;
    unsigned char m_nodeKind;
    unsigned char m_usesNamespaces = 0;
    char* m_text = nullptr;
    int m_textLength = 0;
    int m_lineNumber = -1;
    // prefix, namespaceUri and localName, held apart: most documents use no
    // namespaces, and their nodes carry none of the three.
    struct NamespaceNames {
        std::string prefix;
        std::string uri;
        std::string local;
    };
    std::unique_ptr<NamespaceNames> m_names;
    const NamespaceNames& names() const { return m_names ? *m_names : kNoNames; }
    // The node's own names, made when first written.
    NamespaceNames& ownNames();
    static const NamespaceNames kNoNames;
    unsigned char m_contentStarted = 0;
    int m_textCapacity = 0;
};

class CZarvXML_Node : public CZarvXML {
public:
    explicit CZarvXML_Node(int nodeKind);
    ~CZarvXML_Node() override;

    CZarvObject* clone(int flag) override;
    bool serializeBody(vxstring& out) override;
    bool deserializeBody(char*& cursor, int depth) override;
    bool getMember(CScriptContext* context, const char* name, bool wholeArray, int index,
                   CScriptValue& out) override;
    bool getMemberByRef(CScriptContext* context, ExprNode* ref, int index,
                        CScriptValue& out) override;
    bool setMemberByRef(ExprNode* ref, bool wholeArray, const CScriptValue& value,
                        int index) override;
    bool deleteMember(const char* name) override;
    // A missing child on the path is created as an element (resolveObject
    // always, resolveObjectCreate when asked).
    bool resolveObject(CScriptContext* context, VarPathPart* path, CObjectRef& out) override;
    bool resolveObjectCreate(CScriptContext* context, VarPathPart* path, CObjectRef& out,
                             bool create) override;

    bool addParsedText(XmlParseState* state, const char* bytes, int n) override;
    bool insertChild(const char* name, CZarvXML* node, int position) override;
    bool addChild(const char* name, CZarvXML* node) override;
    bool setAttributeNode(const char* name, CZarvXML* node, bool replace) override;
    bool addAttribute(XmlParseState* state, const char* name, const CScriptValue& value,
                      bool fromParser) override;
    bool Attributes(ValueArray& out) override;
    void setNamespaceDeclarations(const XmlNamespaceList& list) override;
    void getChildNodes(int kind, ValueArray& out) override;
    bool collectByName(bool anyName, const char* name, bool anyUri, const char* uri,
                       ValueArray& out) override;
    bool GetNodesByTagName(CScriptContext* context, const XmlMethodArgs& args,
                           CScriptValue& out) override;
    bool memberNames(std::vector<std::string>& out) override;
    void memberTexts(CScriptContext* context, const std::vector<std::string>& names,
                     std::vector<std::string>& out) override;
    bool findAttributeNs(const char* local, const char* uri, CScriptValue& out) override;
    bool toXmlText(int level, CScriptContext* context, const char* name,
                   const XmlAttributePairs* extra, std::string& text) override;
    bool isSoapArray(int& simple) override;
    bool decodeSoapEnvelope(CScriptContext* context, CZarvAttrObject* target, int& fault) override;
    bool declaredNamespaceUri(const char* prefix, std::string& uri) override;
    bool declaredNamespacePrefix(std::string& text) override;
    bool Children(CScriptContext* context, const XmlMethodArgs& args, CScriptValue& out) override;
    void finishElement() override;
    bool HasChildNodes(CScriptContext* context, const XmlMethodArgs& args,
                       CScriptValue& out) override;
    bool NewChild(CScriptContext* context, const XmlMethodArgs& args, CScriptValue& out) override;
    bool RemoveChild(CScriptContext* context, const XmlMethodArgs& args,
                     CScriptValue& out) override;
    bool GetText(CScriptContext* context, const XmlMethodArgs& args, CScriptValue& out) override;
    bool SetText(CScriptContext* context, const XmlMethodArgs& args, CScriptValue& out) override;
    bool GetAttribute(CScriptContext* context, const XmlMethodArgs& args,
                      CScriptValue& out) override;
    bool GetAttributeNode(CScriptContext* context, const XmlMethodArgs& args,
                          CScriptValue& out) override;
    bool SetAttribute(CScriptContext* context, const XmlMethodArgs& args,
                      CScriptValue& out) override;

    // addAttribute with the value's text: the parser's attributes take it as
    // expat gives it.
    bool addAttributeText(XmlParseState* state, const char* name, const char* bytes, int n,
                          bool fromParser);

    // --- Read access for the writer, the schema validator and tests.
    using AttributeTable = std::map<std::string, CObjectRef, XmlNameLess>;
    const std::vector<std::string>* attributeNames() const { return m_attributeNames.get(); }
    const AttributeTable* attributes() const { return m_attributes.get(); }
    const std::vector<CObjectRef>& children() const { return m_children; }
    const XmlNamespaceList* namespaceDeclarations() const { return m_namespaceDeclarations.get(); }
    // The attribute node of that name (without regard to case), or null.
    CZarvXML* findAttribute(const char* name) const;
    // The children indexed under a name (without regard to case), or null.
    const std::vector<CZarvXML*>* childrenNamed(const char* name) const;

    // Member access without locking (the caller holds the reader side).
    bool lookupChild(CScriptContext* context, const char* name, bool whole, int index,
                     CScriptValue& out);
    // Removes the child at a position; false when there is none.
    bool removeChildAt(int position);

protected:
    void setDocumentDeep(CZarvXML* root) override;
    void setSharedDeep() override;

private:
    // Unindexes one child pointer from childrenByName.
    void unindexChild(CZarvXML* child);
    bool resolvePart(CScriptContext* context, VarPathPart* path, CObjectRef& out, bool create,
                     bool creating);
    friend class CZarvXML;

    // Fields in declaration order.
    std::unique_ptr<std::vector<std::string>> m_attributeNames;
    std::unique_ptr<AttributeTable> m_attributes;
    std::vector<CObjectRef> m_children;
    // childrenByName, built on first use from `children`: until then the
    // children were only appended (an insertion elsewhere builds it first),
    // so each list comes out in the order its children were added. A shared
    // node keeps it built, since its readers look names up together.
    using NameIndex = std::map<std::string, std::vector<CZarvXML*>, XmlNameLess>;
    mutable std::unique_ptr<NameIndex> m_childrenByName;
    mutable unsigned char m_indexBuilt = 0;
    // Builds childrenByName; false (left unbuilt) when memory runs out.
    bool buildIndex() const;
    std::unique_ptr<XmlNamespaceList> m_namespaceDeclarations;
};

// A new node of the kind: a CZarvXML_Node for documents and elements, a leaf
// otherwise; no reference held. Null when memory runs out.
CZarvXML* createXmlNode(int kind);

// Splits at the first ":".
void splitQName(const char* name, std::string& prefix, std::string& local);

// "DOCUMENT", "ELEMENT", "TEXT", "PI", "CDATA" (anything else "ELEMENT").
const char* nodeTypeName(int kind);
void nodeTypeName(int kind, CScriptValue& out);
// The kind of a type name, without regard to case; 2 for any other name.
int nodeKindFromName(const char* name);

// The two lookups of member access; they record the lookup error.
bool lookupAttributeByName(CScriptContext* context, const CZarvXML_Node::AttributeTable* table,
                           const char* name, bool whole, int index, CScriptValue& out);

// The XML node held by a value, or null.
CZarvXML* xmlNodeOf(CZarvObject* object);

// 1 when the object is an XML attribute node.
int isXmlAttributeObject(CZarvObject* object);
// The text of an XML node object, "" for any other object. Always 1.
int xmlObjectText(CZarvObject* object, vxstring& out);
// The number of an XML node object's text, 0.0 otherwise. Always 1. A value
// holding an attribute node reads through these two (the node's
// ObjectValueReading).
int xmlObjectNumber(CZarvObject* object, double& out);

// Reads a node written by serialize after its kind and name fields (the
// cursor stands on the node kind): the whole subtree, with parents and
// documents set, element levels bounded by kMaxXmlElementDepth. Null (cursor
// unmoved) when a field is missing or the tree is too deep.
CZarvObject* deserializeXmlNode(char*& cursor, const char* name, int depth);

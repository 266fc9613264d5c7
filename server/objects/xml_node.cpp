/*
 * Implements the XML node objects: CZarvXML for leaves (text, CDATA, PI, attributes) and
 * CZarvXML_Node for documents and elements. The container class adds ordered children, a lazily
 * built name index, an attribute table with its list of names, and namespace declarations. Nodes
 * point to their parent and to the root of their tree, and the root's lock is the one that
 * DocumentLock and callMethod take on the reader or writer side; the public entry points take it,
 * while the tree-editing helpers they call do not. makeShared prepares a tree for several threads
 * by giving nodes their own names, building indexes and giving the root a lock, and nodes that a
 * changing tree lets go of are detached into roots of their own. The text form is written by
 * writeNode and read back by readNode and deserializeXmlNode, both bounded by kMaxXmlElementDepth,
 * while the parser feeds text through addParsedText and finishElement.
 */
#include "server/objects/xml_node.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "server/compiler/expr_node.h"
#include "server/core/eval_helpers.h"
#include "server/objects/attr_object.h"
#include "server/objects/object_nesting.h"
#include "server/objects/xml_parse.h"

// Names compare without regard to case, so "ID" and "id" are one key; the mixed overloads let a
// const char* be compared with stored strings from either side.
bool XmlNameLess::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}
bool XmlNameLess::operator()(const std::string& a, const char* b) const {
    return strcasecmp(a.c_str(), b) < 0;
}
bool XmlNameLess::operator()(const char* a, const std::string& b) const {
    return strcasecmp(a, b.c_str()) < 0;
}

namespace {

// The four XML whitespace characters, trimmed from the start and end of parsed element text.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether a node of the kind counts as one level of element nesting: an
// element, or a document node placed inside a tree (NewChild can make one).
bool addsLevel(int kind, bool hasParent) {
    // Example: a document with no parent counts 0, an element under it 1, an element under that 2;
    // text, CDATA, PI and attribute nodes count 0.
    return kind == NODE_ELEMENT || (kind == NODE_DOCUMENT && hasParent);
}

// The writer or reader side of a tree's lock for one operation, with the
// document held until the lock is given back.
class DocumentLock {
public:
    // m_document is declared first, so it is set before the guard locks and released only after
    // the guard unlocks.
    DocumentLock(const CZarvXML* node, bool writer)
        : m_document(node->lockingDocument()), m_guard(m_document.get(), writer) {}

private:
    CObjectRef m_document;
    ObjectLockGuard m_guard;
};

}  // namespace

// ---------------------------------------------------------------------------
// Kinds and names

CZarvXML* createXmlNode(int kind) {
    // Documents and elements get the container class, every other kind the leaf; nothrow makes a
    // failed allocation return null, which the callers here check.
    if (kind == NODE_DOCUMENT || kind == NODE_ELEMENT)
        return new (std::nothrow) CZarvXML_Node(kind);
    return new (std::nothrow) CZarvXML(kind);
}

// Splits at the first colon: "a:b:c" gives prefix "a" and local "b:c"; no colon gives an empty
// prefix and the whole name as local.
void splitQName(const char* name, std::string& prefix, std::string& local) {
    const char* colon = std::strchr(name, ':');
    if (!colon) {
        prefix.clear();
        local = name;
        return;
    }
    prefix.assign(name, static_cast<size_t>(colon - name));
    local = colon + 1;
}

// Any kind without a case, NODE_ATTRIBUTE among them, is named "ELEMENT".
const char* nodeTypeName(int kind) {
    switch (kind) {
        case NODE_DOCUMENT:
            return "DOCUMENT";
        case NODE_TEXT:
            return "TEXT";
        case NODE_PI:
            return "PI";
        case NODE_CDATA:
            return "CDATA";
        default:
            return "ELEMENT";
    }
}

void nodeTypeName(int kind, CScriptValue& out) {
    out.setString(nodeTypeName(kind));
}

// Case-insensitive; any other name, "ATTRIBUTE" included, gives NODE_ELEMENT, so an unknown kind
// name still makes an element.
int nodeKindFromName(const char* name) {
    static const struct {
        const char* name;
        int kind;
    } kNames[] = {{"ELEMENT", NODE_ELEMENT},
                  {"TEXT", NODE_TEXT},
                  {"CDATA", NODE_CDATA},
                  {"PI", NODE_PI},
                  {"DOCUMENT", NODE_DOCUMENT}};
    for (const auto& entry : kNames) {
        if (strcasecmp(name, entry.name) == 0)
            return entry.kind;
    }
    return NODE_ELEMENT;
}

// Checks the object kind before the downcast and passes null through.
CZarvXML* xmlNodeOf(CZarvObject* object) {
    if (!object || object->kind() != OBJ_XML_NODE)
        return nullptr;
    return static_cast<CZarvXML*>(object);
}

// ---------------------------------------------------------------------------
// The conversions of the script value

int isXmlAttributeObject(CZarvObject* object) {
    CZarvXML* node = xmlNodeOf(object);
    return node && node->nodeKind() == NODE_ATTRIBUTE ? 1 : 0;
}

// A null or non-XML object reads as empty text; either way the result is success. The node's text
// is copied under its document's reader side.
int xmlObjectText(CZarvObject* object, vxstring& out) {
    CZarvXML* node = xmlNodeOf(object);
    if (!node) {
        out = "";
        return 1;
    }
    DocumentLock lock(node, false);
    out = node->textOrEmpty();
    return 1;
}

// The number is strtod of the text, so only a leading number counts: "12px" gives 12, while "px"
// and empty text give 0.
int xmlObjectNumber(CZarvObject* object, double& out) {
    out = 0.0;
    CZarvXML* node = xmlNodeOf(object);
    if (!node)
        return 1;
    DocumentLock lock(node, false);
    if (node->textLength() > 0)
        out = std::strtod(node->textOrEmpty(), nullptr);
    return 1;
}

// ---------------------------------------------------------------------------
// CZarvXML: the leaf

namespace {

// A value holding an attribute node reads as the attribute's text and the
// number of that text; it has no truth of its own and never counts as a
// number.
const ObjectValueReading kAttributeValueReading = {xmlObjectText, xmlObjectNumber, nullptr, false};

}  // namespace

// The kind is kept in one byte, which is why the text-form readers refuse kinds outside 0..255.
CZarvXML::CZarvXML(int nodeKind)
    : CZarvObject(OBJ_XML_NODE), m_nodeKind(static_cast<unsigned char>(nodeKind)) {
    if (nodeKind == NODE_ATTRIBUTE)
        setValueReading(&kAttributeValueReading);
}

CZarvXML::~CZarvXML() {
    std::free(m_text);
}

const CZarvXML::NamespaceNames CZarvXML::kNoNames;

// The namespace names block is allocated on first write; nodes that never need one carry none.
CZarvXML::NamespaceNames& CZarvXML::ownNames() {
    if (!m_names)
        m_names.reset(new NamespaceNames);
    return *m_names;
}

void CZarvXML::setNames(const std::string& prefix, const std::string& uri,
                        const std::string& local) {
    // Setting all-empty names on a node that has no block allocates nothing.
    if (!m_names && prefix.empty() && uri.empty() && local.empty())
        return;
    NamespaceNames& names = ownNames();
    names.prefix = prefix;
    names.uri = uri;
    names.local = local;
}

bool CZarvXML::usesNamespaces() const {
    // The namespace mode is a tree-wide setting held by the root; a node with no root pointer uses
    // its own flag.
    const CZarvXML* holder = m_document ? m_document : this;
    return holder->m_usesNamespaces != 0;
}

bool CZarvXML::findNamespaceUri(const char* prefix, std::string& uri) {
    // Walks from this node up through its parents, so the nearest declaration of the prefix wins;
    // leaves declare nothing and pass the search to their parent.
    for (CZarvXML* node = this; node; node = node->m_parent) {
        if (node->declaredNamespaceUri(prefix, uri))
            return true;
    }
    return false;
}

bool CZarvXML::findNamespacePrefix(const char* uri, std::string& prefix) {
    for (CZarvXML* node = this; node; node = node->m_parent) {
        // The URI is copied afresh for each node because a successful declaredNamespacePrefix
        // replaces its argument with the prefix.
        std::string text = uri;
        if (node->declaredNamespacePrefix(text)) {
            prefix = text;
            return true;
        }
    }
    return false;
}

bool CZarvXML::appendText(const char* bytes, int n) {
    // Zero or negative lengths succeed without touching the buffer; the total with its terminator
    // must fit in an int.
    if (n <= 0)
        return true;
    if (static_cast<long long>(m_textLength) + n + 1 > 0x7fffffff)
        return false;
    int needed = m_textLength + n + 1;
    if (needed > m_textCapacity) {
        // Geometric growth: parsed text arrives in many small pieces.
        long long grown = static_cast<long long>(m_textCapacity) * 2;
        // Example: capacity 0 and 5 bytes need 6, doubling gives 0, so 6 is used and then raised
        // to the 16 floor; with length 5 and 12 more bytes, 18 are needed and doubling 16 gives
        // 32.
        int capacity = grown > needed && grown < 0x7fffffff ? static_cast<int>(grown) : needed;
        if (capacity < 16)
            capacity = 16 > needed ? 16 : needed;
        char* buffer = static_cast<char*>(std::realloc(m_text, static_cast<size_t>(capacity)));
        if (!buffer)
            return false;
        m_text = buffer;
        m_textCapacity = capacity;
    }
    // The buffer always ends with a terminator after m_textLength bytes, so the text can also be
    // read as a C string.
    std::memcpy(m_text + m_textLength, bytes, static_cast<size_t>(n));
    m_textLength += n;
    m_text[m_textLength] = '\0';
    return true;
}

bool CZarvXML::setText(const char* bytes, int n) {
    // The old buffer goes first; a zero length leaves no buffer at all, and a failed append leaves
    // the node with empty text.
    std::free(m_text);
    m_text = nullptr;
    m_textLength = 0;
    m_textCapacity = 0;
    return appendText(bytes, n);
}

void CZarvXML::qualifiedName(std::string& out) const {
    const NamespaceNames& own = names();
    // Prefix and local joined by a colon, or the local name alone; empty when the node has no
    // namespace names.
    out = own.prefix.empty() ? own.local : own.prefix + ":" + own.local;
}

int CZarvXML::elementLevel() const {
    // Counts this node and every ancestor that adds a level, so an element two below a document
    // root is at level 2.
    int level = 0;
    for (const CZarvXML* node = this; node; node = node->m_parent) {
        if (addsLevel(node->m_nodeKind, node->m_parent != nullptr))
            ++level;
    }
    return level;
}

void CZarvXML::nameNode(const char* name) {
    // Without namespace mode only the stored name is set. With it, the name is split and the URI
    // is looked up from the parent upward, since a new node has no declarations of its own; an
    // unbound prefix leaves the URI empty.
    setName(name);
    if (!usesNamespaces())
        return;
    NamespaceNames& own = ownNames();
    splitQName(name, own.prefix, own.local);
    own.uri.clear();
    if (m_parent) {
        std::string uri;
        if (m_parent->findNamespaceUri(own.prefix.c_str(), uri))
            own.uri = uri;
    }
}

CZarvXML* CZarvXML::createChild(const char* name, int kind, int position) {
    // Only documents and elements take children. The depth check uses this node's level: a child
    // that adds a level would sit one deeper, so it is refused once this node is at the cap.
    if (m_nodeKind != NODE_DOCUMENT && m_nodeKind != NODE_ELEMENT)
        return nullptr;
    if (addsLevel(kind, true) && elementLevel() >= kMaxXmlElementDepth)
        return nullptr;
    CZarvXML* node = createXmlNode(kind);
    if (!node)
        return nullptr;
    // hold keeps the new node referenced while it is wired up and inserted; on success the child
    // list's reference keeps it alive after hold goes.
    CObjectRef hold(node);
    node->m_parent = this;
    node->m_document = m_document ? m_document : this;
    node->setShared(isShared());
    node->nameNode(name);
    if (!insertChild(name, node, position)) {
        // On failure the node is unhooked into a root of its own before hold lets it go.
        node->m_parent = nullptr;
        node->m_document = node;
        return nullptr;
    }
    return node;
}

CObjectRef CZarvXML::lockingDocument() const {
    // The document pointer of a shared node changes only under ObjectRefLock
    // (detaching), so it is read and referenced under it too.
    std::unique_lock<CRecursiveLock> hold(ObjectRefLock(), std::defer_lock);
    if (isShared())
        hold.lock();
    CZarvXML* document = m_document ? m_document : const_cast<CZarvXML*>(this);
    // A tree whose root has no lock of its own yields an empty reference, which is what the guards
    // then receive.
    if (!document->ownLock())
        return CObjectRef();
    return CObjectRef(document);
}

void CZarvXML::setDocumentDeep(CZarvXML* root) {
    // A leaf has nothing below it; the container version also updates attributes and children.
    m_document = root;
}

void CZarvXML::setSharedDeep() {
    setShared(true);
    ownName();
}

void CZarvXML::ownName() {
    // Parsed nodes share their name's buffer, whose share count changes
    // without a lock; a node that several threads reach keeps its own.
    if (name().shareCount() == 0)
        return;
    std::string own(name(), static_cast<size_t>(name().length()));
    setName(own.c_str());
}

void CZarvXML::detach() {
    std::unique_lock<CRecursiveLock> hold(ObjectRefLock(), std::defer_lock);
    if (isShared())
        hold.lock();
    // The node becomes the root of its own subtree, descendants included. A shared node also gets
    // its own lock, since it no longer takes its old document's.
    m_parent = nullptr;
    setDocumentDeep(this);
    if (isShared())
        createOwnLock();
}

void CZarvXML::makeShared() {
    setSharedDeep();
    // Every object stored into the shared scope passes here: the tree it
    // belongs to gets the lock that its readers and writers take.
    CZarvXML* document = m_document ? m_document : this;
    // Only the root's lock is created, and one already there is kept.
    if (!document->ownLock())
        document->giveOwnLock();
}

bool CZarvXML::copyLeafTo(CZarvXML* copy, CZarvXML* parent) const {
    copy->setName(name());
    if (m_textLength > 0 && !copy->setText(m_text, m_textLength))
        return false;
    copy->m_lineNumber = m_lineNumber;
    copy->setNames(prefix(), namespaceUri(), localNameText());
    copy->m_contentStarted = m_contentStarted;
    // The namespace mode copied is the one the source reads from its root, so a copied subtree
    // keeps the tree-wide setting in its own flag.
    copy->m_usesNamespaces = static_cast<unsigned char>(usesNamespaces() ? 1 : 0);
    copy->m_parent = parent;
    // A copy without a parent is its own root and unshared; under a parent it takes the parent's
    // root and shared state.
    copy->m_document = parent ? (parent->m_document ? parent->m_document : parent) : copy;
    copy->setShared(parent ? parent->isShared() : false);
    return true;
}

namespace {

// The deep copy under `parent` (null: the copy is its own root), holding no
// reference; null when memory runs out. A child whose copy fails is left
// out. Recursion is bounded by the element depth cap.
CZarvXML* copyTree(const CZarvXML* source, CZarvXML* parent) {
    CZarvXML* copy = createXmlNode(source->nodeKind());
    if (!copy)
        return nullptr;
    if (!source->copyLeafTo(copy, parent)) {
        delete copy;  // no reference was ever taken
        return nullptr;
    }
    // Leaves end here; containers go on to attributes and children.
    const CZarvXML_Node* element = dynamic_cast<const CZarvXML_Node*>(source);
    if (!element)
        return copy;
    if (element->attributeNames() && element->attributes()) {
        // Attributes are copied in the order of the names list and stored without the replace
        // check.
        for (const std::string& attrName : *element->attributeNames()) {
            CZarvXML* attribute = element->findAttribute(attrName.c_str());
            if (!attribute)
                continue;
            CZarvXML* attrCopy = copyTree(attribute, copy);
            // A failed copy or attach drops just that node: the unattached copy is deleted, as
            // nothing references it yet.
            if (attrCopy && !copy->setAttributeNode(attrName.c_str(), attrCopy, false))
                delete attrCopy;
        }
    }
    for (const CObjectRef& child : element->children()) {
        CZarvXML* childCopy = copyTree(static_cast<CZarvXML*>(child.get()), copy);
        if (childCopy && !copy->addChild(childCopy->name(), childCopy))
            delete childCopy;
    }
    return copy;
}

}  // namespace

// The whole copy runs under the source's reader side; the result is an unshared root of its own,
// and the flag is not used.
CZarvObject* CZarvXML::clone(int) {
    DocumentLock lock(this, false);
    return copyTree(this, nullptr);
}

// ---------------------------------------------------------------------------
// Text form

namespace {

void writeNode(CZarvXML* node, vxstring& out);

}  // namespace

bool CZarvXML::serialize(vxstring& out) {
    // One level of the value nesting for the whole tree: the tree's own depth
    // is bounded by the element cap, which the reader counts as well.
    ObjectNesting level;
    // Fails when the value nesting is already at its limit.
    if (!level.ok())
        return false;
    DocumentLock lock(this, false);
    writeNode(this, out);
    return true;
}

namespace {

void writeLeafBody(const CZarvXML* node, vxstring& out) {
    // Field order is the reader's contract: text length, the bytes only when the length is above
    // 0, prefix, URI, local name, content-started flag, namespace flag.
    serializeIntField(out, node->textLength());
    if (node->textLength() > 0)
        serializeBytesField(out, node->textOrEmpty(), node->textLength());
    serializeTextField(out, node->prefix().c_str());
    serializeTextField(out, node->namespaceUri().c_str());
    serializeTextField(out, node->localNameText().c_str());
    serializeIntField(out, node->contentStarted() ? 1 : 0);
    serializeIntField(out, node->usesNamespaces() ? 1 : 0);
}

void writeNode(CZarvXML* node, vxstring& out) {
    // Head first (object kind, name, node kind), as deserializeXmlNode and readNode expect; a
    // container's serializeBody strips exactly these three fields.
    serializeIntField(out, OBJ_XML_NODE);
    serializeTextField(out, node->name());
    serializeIntField(out, node->nodeKind());
    writeLeafBody(node, out);
    CZarvXML_Node* element = dynamic_cast<CZarvXML_Node*>(node);
    if (!element)
        return;
    // Attributes go in the order of the names list, each as its name followed by the node form.
    const std::vector<std::string>* names = element->attributeNames();
    serializeIntField(out, names ? static_cast<int>(names->size()) : 0);
    if (names) {
        for (const std::string& attrName : *names) {
            serializeTextField(out, attrName.c_str());
            CZarvXML* attribute = element->findAttribute(attrName.c_str());
            if (attribute) {
                writeNode(attribute, out);
            } else {
                // A listed name without a node writes the no-object marker, which readElementBody
                // skips.
                out += "0&";
            }
        }
    }
    // Children follow their count, each in the full node form, so the text nests as deep as the
    // tree.
    serializeIntField(out, static_cast<int>(element->children().size()));
    for (const CObjectRef& child : element->children()) {
        writeNode(static_cast<CZarvXML*>(child.get()), out);
    }
}

bool readLeafBody(CZarvXML* node, char*& cursor) {
    int length = 0;
    // A negative length fails; a length above 0 means a bytes field follows.
    if (!parseIntField(cursor, length) || length < 0)
        return false;
    if (length > 0) {
        vxstring bytes;
        if (!parseTextField(cursor, bytes))
            return false;
        // Bytes shorter than the stated length are kept whole; longer ones are cut to it. Example:
        // length 3 with bytes "abcd" keeps "abc".
        int n = bytes.length() < length ? bytes.length() : length;
        if (!node->setText(bytes.GetBufferPtr(), n))
            return false;
    }
    vxstring prefix, uri, local;
    if (!parseTextField(cursor, prefix) || !parseTextField(cursor, uri) ||
        !parseTextField(cursor, local)) {
        return false;
    }
    // An empty field keeps the node's current value rather than clearing it, so empty names in the
    // text never overwrite names already set.
    std::string p = node->prefix(), u = node->namespaceUri(), l = node->localNameText();
    if (!prefix.empty())
        p = static_cast<const char*>(prefix);
    if (!uri.empty())
        u = static_cast<const char*>(uri);
    if (!local.empty())
        l = static_cast<const char*>(local);
    node->setNames(p, u, l);
    int started = 0, namespaces = 0;
    if (!parseIntField(cursor, started) || !parseIntField(cursor, namespaces))
        return false;
    node->setContentStarted(started != 0);
    node->setUsesNamespaces(namespaces != 0);
    return true;
}

CZarvXML* readNode(char*& cursor, CZarvXML* parent, int level);

// Reads the attributes and children of an element into it; `level` is the
// element level of `element`.
bool readElementBody(CZarvXML_Node* element, char*& cursor, int level) {
    int count = 0;
    // The count is refused below 0; the loop stops at the first field that fails.
    if (!parseIntField(cursor, count) || count < 0)
        return false;
    for (int i = 0; i < count; ++i) {
        vxstring attrName;
        if (!parseTextField(cursor, attrName))
            return false;
        // The no-attribute marker from writeNode: it is skipped and no name is kept.
        if (*cursor == '0' && cursor[1] == '&') {
            cursor += 2;
            continue;
        }
        CZarvXML* attribute = readNode(cursor, element, level);
        if (!attribute)
            return false;
        // Stored without the replace check, so the name is appended to the list as read; on
        // failure the unattached node is deleted.
        if (!element->setAttributeNode(attrName, attribute, false)) {
            delete attribute;
            return false;
        }
    }
    if (!parseIntField(cursor, count) || count < 0)
        return false;
    for (int i = 0; i < count; ++i) {
        // Children are read with this element's level, so each one checks the cap against it.
        CZarvXML* child = readNode(cursor, element, level);
        if (!child)
            return false;
        if (!element->addChild(child->name(), child)) {
            delete child;
            return false;
        }
    }
    return true;
}

// One node written by writeNode, placed under `parent` (whose element level
// is `level`); null when a field is missing or the tree would lie deeper
// than the element cap.
CZarvXML* readNode(char*& cursor, CZarvXML* parent, int level) {
    int objectKind = 0, nodeKind = 0;
    vxstring nodeName;
    // The head must carry the XML object kind; any other kind fails before anything is made.
    if (!parseIntField(cursor, objectKind) || objectKind != OBJ_XML_NODE)
        return nullptr;
    if (!parseTextField(cursor, nodeName) || !parseIntField(cursor, nodeKind))
        return nullptr;
    if (nodeKind < 0 || nodeKind > 255)
        return nullptr;
    // Example: under an element at level 3, a child element is at level 4 and is refused when that
    // exceeds kMaxXmlElementDepth; a text child stays at 3.
    int ownLevel = addsLevel(nodeKind, parent != nullptr) ? level + 1 : level;
    if (ownLevel > kMaxXmlElementDepth)
        return nullptr;
    CZarvXML* node = createXmlNode(nodeKind);
    if (!node)
        return nullptr;
    node->setName(nodeName);
    // Parent and root are set before the body is read, so the nested children find their root
    // through this node.
    node->setParent(parent);
    node->setDocument(parent ? (parent->documentNode() ? parent->documentNode() : parent) : node);
    bool ok = readLeafBody(node, cursor);
    CZarvXML_Node* element = dynamic_cast<CZarvXML_Node*>(node);
    if (ok && element)
        ok = readElementBody(element, cursor, ownLevel);
    if (!ok) {
        delete node;  // holds no reference yet; its children go with it
        return nullptr;
    }
    return node;
}

}  // namespace

// The node read here is the root of its own tree; an element root starts at level 1, a document at
// 0. On failure the node is deleted and the cursor returns to the node kind field; the depth
// argument is not used.
CZarvObject* deserializeXmlNode(char*& cursor, const char* nodeName, int) {
    // The object kind and name have been read; the node kind follows.
    int nodeKind = 0;
    char* start = cursor;
    if (!parseIntField(cursor, nodeKind) || nodeKind < 0 || nodeKind > 255)
        return nullptr;
    CZarvXML* node = createXmlNode(nodeKind);
    if (!node)
        return nullptr;
    node->setName(nodeName);
    node->setDocument(node);
    bool ok = readLeafBody(node, cursor);
    CZarvXML_Node* element = dynamic_cast<CZarvXML_Node*>(node);
    if (ok && element)
        ok = readElementBody(element, cursor, addsLevel(nodeKind, false) ? 1 : 0);
    if (!ok) {
        delete node;
        cursor = start;
        return nullptr;
    }
    return node;
}

bool CZarvXML::serializeBody(vxstring& out) {
    DocumentLock lock(this, false);
    // A leaf's body is the leaf fields alone, written under the reader side.
    writeLeafBody(this, out);
    return true;
}

bool CZarvXML::deserializeBody(char*& cursor, int) {
    // Reads the same fields in the same order as serializeBody writes them.
    return readLeafBody(this, cursor);
}

bool CZarvXML_Node::serializeBody(vxstring& out) {
    // The full node form minus its head: written through writeNode's parts.
    vxstring whole;
    {
        DocumentLock lock(this, false);
        writeNode(this, whole);
    }
    // Skip the three head fields (kind, name, node kind).
    const char* body = whole;
    // Each head field ends with "&", so the walk passes three of them and appends the rest; too
    // few "&" give false and append nothing.
    for (int i = 0; i < 3 && body; ++i) {
        body = std::strchr(body, '&');
        if (body)
            ++body;
    }
    if (body)
        out += body;
    return body != nullptr;
}

bool CZarvXML_Node::deserializeBody(char*& cursor, int) {
    if (!readLeafBody(this, cursor))
        return false;
    // Children are checked against the depth cap from this node's current level in its tree.
    return readElementBody(this, cursor, elementLevel());
}

// ---------------------------------------------------------------------------
// Leaf answers of the node operations

bool CZarvXML::addParsedText(XmlParseState*, const char*, int) {
    // Leaves refuse children, attributes and parsed text: each of these returns false.
    return false;
}
bool CZarvXML::insertChild(const char*, CZarvXML*, int) {
    return false;
}
bool CZarvXML::addChild(const char*, CZarvXML*) {
    return false;
}
bool CZarvXML::setAttributeNode(const char*, CZarvXML*, bool) {
    return false;
}
bool CZarvXML::addAttribute(XmlParseState*, const char*, const CScriptValue&, bool) {
    return false;
}
// A leaf has no attributes: the list is emptied and the call succeeds.
bool CZarvXML::Attributes(ValueArray& out) {
    out.clear();
    return true;
}
void CZarvXML::setNamespaceDeclarations(const XmlNamespaceList&) {}
void CZarvXML::getChildNodes(int, ValueArray&) {}
bool CZarvXML::collectByName(bool, const char*, bool, const char*, ValueArray&) {
    return false;
}
bool CZarvXML::GetNodesByTagName(CScriptContext*, const XmlMethodArgs&, CScriptValue&) {
    return false;
}
bool CZarvXML::memberNames(std::vector<std::string>&) {
    return false;
}
void CZarvXML::memberTexts(CScriptContext*, const std::vector<std::string>&,
                           std::vector<std::string>&) {}
bool CZarvXML::findAttributeNs(const char*, const char*, CScriptValue&) {
    return false;
}
bool CZarvXML::toXmlText(int, CScriptContext*, const char*, const XmlAttributePairs*,
                         std::string&) {
    return false;
}
bool CZarvXML::isSoapArray(int&) {
    return false;
}
bool CZarvXML::decodeSoapEnvelope(CScriptContext*, CZarvAttrObject*, int&) {
    return false;
}
bool CZarvXML::declaredNamespaceUri(const char*, std::string&) {
    return false;
}
bool CZarvXML::declaredNamespacePrefix(std::string&) {
    return false;
}
// Children and GetText answer a leaf with an empty array or empty text; the other script methods
// below fail on a leaf.
bool CZarvXML::Children(CScriptContext*, const XmlMethodArgs&, CScriptValue& out) {
    out.setArray(ValueArray());
    return true;
}
void CZarvXML::finishElement() {}
bool CZarvXML::HasChildNodes(CScriptContext*, const XmlMethodArgs&, CScriptValue&) {
    return false;
}
bool CZarvXML::NewChild(CScriptContext*, const XmlMethodArgs&, CScriptValue&) {
    return false;
}
bool CZarvXML::RemoveChild(CScriptContext*, const XmlMethodArgs&, CScriptValue&) {
    return false;
}
bool CZarvXML::GetText(CScriptContext*, const XmlMethodArgs&, CScriptValue& out) {
    out.setString("");
    return true;
}
bool CZarvXML::SetText(CScriptContext*, const XmlMethodArgs&, CScriptValue&) {
    return false;
}
bool CZarvXML::GetAttribute(CScriptContext*, const XmlMethodArgs&, CScriptValue&) {
    return false;
}
bool CZarvXML::GetAttributeNode(CScriptContext*, const XmlMethodArgs&, CScriptValue&) {
    return false;
}
bool CZarvXML::SetAttribute(CScriptContext*, const XmlMethodArgs&, CScriptValue&) {
    return false;
}

// A leaf has no members: an empty path is the node itself.
bool CZarvXML::resolveObject(CScriptContext* context, VarPathPart* path, CObjectRef& out) {
    return CZarvObject::resolveObject(context, path, out);
}

bool CZarvXML::resolveObjectCreate(CScriptContext* context, VarPathPart* path, CObjectRef& out,
                                   bool) {
    // The create flag is not used: a leaf has no members to create.
    return CZarvObject::resolveObject(context, path, out);
}

// ---------------------------------------------------------------------------
// CZarvXML_Node: documents and elements

CZarvXML_Node::CZarvXML_Node(int nodeKind) : CZarvXML(nodeKind) {}

namespace {

// A node the dying or changing tree lets go of, while something else still
// holds it, is detached before the tree's reference goes.
void letGo(CObjectRef& ref) {
    // A count above 1 means something outside the tree still holds the node; detaching makes it a
    // root of its own so it no longer points into this tree.
    CZarvXML* node = static_cast<CZarvXML*>(ref.get());
    if (node && node->refCount() > 1)
        node->detach();
    ref = nullptr;
}

}  // namespace

CZarvXML_Node::~CZarvXML_Node() {
    // The name index is dropped first: it holds plain pointers into the children being released.
    m_childrenByName.reset();
    for (CObjectRef& child : m_children)
        letGo(child);
    m_children.clear();
    m_attributeNames.reset();
    // Attributes are let go like children, so one still held elsewhere survives as its own root.
    if (m_attributes) {
        for (auto& entry : *m_attributes)
            letGo(entry.second);
    }
    m_attributes.reset();
    m_namespaceDeclarations.reset();
}

void CZarvXML_Node::setDocumentDeep(CZarvXML* root) {
    // Attributes and children are updated recursively, so a detached subtree points at one root
    // throughout.
    m_document = root;
    if (m_attributes) {
        for (auto& entry : *m_attributes) {
            if (entry.second.get())
                static_cast<CZarvXML*>(entry.second.get())->setDocumentDeep(root);
        }
    }
    for (CObjectRef& child : m_children)
        static_cast<CZarvXML*>(child.get())->setDocumentDeep(root);
}

void CZarvXML_Node::setSharedDeep() {
    setShared(true);
    ownName();
    // Readers of a shared node look names up together: nothing may be built
    // on their first lookup.
    if (!m_indexBuilt)
        buildIndex();
    if (m_attributes) {
        for (auto& entry : *m_attributes) {
            if (entry.second.get())
                static_cast<CZarvXML*>(entry.second.get())->setSharedDeep();
        }
    }
    for (CObjectRef& child : m_children)
        static_cast<CZarvXML*>(child.get())->setSharedDeep();
}

CZarvObject* CZarvXML_Node::clone(int flag) {
    return CZarvXML::clone(flag);
}

CZarvXML* CZarvXML_Node::findAttribute(const char* attrName) const {
    // Null when no attribute table exists or the name is absent.
    if (!m_attributes)
        return nullptr;
    auto it = m_attributes->find(attrName);
    return it == m_attributes->end() ? nullptr : static_cast<CZarvXML*>(it->second.get());
}

// Indexes every named child by name, keeping child order within a name; unnamed children, such as
// the text nodes made here, are left out. The new index replaces the old only when complete, and
// the built flag is set only then, so a memory failure leaves the previous state.
bool CZarvXML_Node::buildIndex() const {
    try {
        auto index = std::make_unique<NameIndex>();
        for (const CObjectRef& ref : m_children) {
            const vxstring& childName = ref.get()->name();
            if (!childName.empty())
                (*index)[static_cast<const char*>(childName)].push_back(
                    static_cast<CZarvXML*>(ref.get()));
        }
        m_childrenByName = std::move(index);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_indexBuilt = 1;
    return true;
}

// The returned list pointer stays valid only until the index changes.
const std::vector<CZarvXML*>* CZarvXML_Node::childrenNamed(const char* childName) const {
    // A node without children has nothing to build (and a shared one with
    // children has it built already).
    if (!m_indexBuilt && !m_children.empty() && !buildIndex())
        return nullptr;
    if (!m_childrenByName)
        return nullptr;
    auto it = m_childrenByName->find(childName);
    return it == m_childrenByName->end() ? nullptr : &it->second;
}

bool CZarvXML_Node::insertChild(const char* childName, CZarvXML* node, int position) {
    if (!node)
        return false;
    // A negative or past-the-end position appends.
    bool append = position < 0 || position >= static_cast<int>(m_children.size());
    // An unbuilt index is built first for shared nodes and for inserts at a position; an unshared
    // append leaves it unbuilt, to be built later from the children.
    if (!m_indexBuilt && (isShared() || !append) && !buildIndex())
        return false;
    try {
        // Children with empty names never enter the index, matching buildIndex.
        if (m_indexBuilt && childName && *childName) {
            if (!m_childrenByName)
                m_childrenByName = std::make_unique<NameIndex>();
            (*m_childrenByName)[childName].push_back(node);
        }
        if (!append) {
            m_children.insert(m_children.begin() + position, CObjectRef(node));
        } else {
            m_children.emplace_back(node);
        }
    } catch (const std::bad_alloc&) {
        // The index entry may already be in place when the list insert fails, so it is taken back
        // out.
        unindexChild(node);
        return false;
    }
    return true;
}

bool CZarvXML_Node::addChild(const char* childName, CZarvXML* node) {
    return insertChild(childName, node, -1);
}

void CZarvXML_Node::unindexChild(CZarvXML* child) {
    // Unbuilt, the index will be built from the children that remain.
    if (!m_childrenByName)
        return;
    // Only the first entry for the child is removed, and a name whose list empties is erased.
    for (auto it = m_childrenByName->begin(); it != m_childrenByName->end(); ++it) {
        std::vector<CZarvXML*>& list = it->second;
        for (auto at = list.begin(); at != list.end(); ++at) {
            if (*at != child)
                continue;
            list.erase(at);
            if (list.empty())
                m_childrenByName->erase(it);
            return;
        }
    }
}

bool CZarvXML_Node::removeChildAt(int position) {
    if (position < 0 || position >= static_cast<int>(m_children.size()))
        return false;
    // The local reference keeps the child alive across the erase, so letGo can still detach it.
    CObjectRef child = m_children[static_cast<size_t>(position)];
    unindexChild(static_cast<CZarvXML*>(child.get()));
    m_children.erase(m_children.begin() + position);
    letGo(child);
    return true;
}

bool CZarvXML_Node::setAttributeNode(const char* attrName, CZarvXML* node, bool replace) {
    if (!node)
        return false;
    try {
        if (!m_attributes) {
            m_attributeNames.reset(new std::vector<std::string>);
            m_attributes.reset(new AttributeTable);
        }
        bool known = false;
        // With replace, the names list is checked case-insensitively so a name is listed once;
        // without it, the name is appended as given, even if already listed.
        if (replace) {
            for (const std::string& stored : *m_attributeNames) {
                if (strcasecmp(stored.c_str(), attrName) == 0) {
                    known = true;
                    break;
                }
            }
        }
        if (!known)
            m_attributeNames->push_back(attrName);
        // The old node is kept until the slot holds the new one; setting the same node again lets
        // nothing go.
        CObjectRef& slot = (*m_attributes)[attrName];
        CObjectRef old = slot;
        slot = node;
        if (old.get() != node)
            letGo(old);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CZarvXML_Node::addAttribute(XmlParseState* state, const char* attrName,
                                 const CScriptValue& value, bool fromParser) {
    const vxstring& text = value.asString();
    // The value is stored as text.
    return addAttributeText(state, attrName, text.GetBufferPtr(), text.length(), fromParser);
}

bool CZarvXML_Node::addAttributeText(XmlParseState* state, const char* attrName, const char* bytes,
                                     int n, bool fromParser) {
    CZarvXML* node = createXmlNode(NODE_ATTRIBUTE);
    if (!node)
        return false;
    // hold keeps the node referenced until the table takes it; if setText fails, the node is
    // released with hold.
    CObjectRef hold(node);
    node->m_parent = this;
    node->m_document = m_document ? m_document : this;
    node->setShared(isShared());
    // A line recorded by the parser is given to the attribute.
    if (state && state->pendingLine > 0)
        node->m_lineNumber = state->pendingLine;
    if (!node->setText(bytes, n))
        return false;
    std::string qualified;
    const char* storedName = attrName;
    // Parsed attributes in namespace mode resolve prefix, URI and local name from the parse state
    // and are stored under prefix:local. Script-set attributes in namespace mode split the name
    // and look the prefix up from this element upward; otherwise the name is kept as given.
    if (fromParser && state && state->namespaces) {
        std::string prefix, uri, local;
        resolveExpandedName(*state, attrName, prefix, uri, local);
        node->setNames(prefix, uri, local);
        qualified = prefix.empty() ? local : prefix + ":" + local;
        storedName = qualified.c_str();
    } else if (!fromParser && usesNamespaces()) {
        NamespaceNames& names = node->ownNames();
        splitQName(attrName, names.prefix, names.local);
        std::string uri;
        if (findNamespaceUri(names.prefix.c_str(), uri))
            names.uri = uri;
    }
    if (fromParser && state)
        nameParsedAttribute(*state, node, isShared(), storedName);
    else
        node->setName(storedName);
    // Always replaces, so setting an existing name swaps its node and keeps its place in the names
    // list.
    return setAttributeNode(storedName, node, true);
}

bool CZarvXML_Node::Attributes(ValueArray& out) {
    out.clear();
    if (!m_attributes)
        return true;
    // The order is that of the attribute table, not of the names list; empty slots are skipped.
    for (auto& entry : *m_attributes) {
        if (!entry.second.get())
            continue;
        out.emplace_back();
        out.back().setObject(entry.second.get());
    }
    return true;
}

void CZarvXML_Node::setNamespaceDeclarations(const XmlNamespaceList& list) {
    // The list is copied; its block is created on first use.
    if (!m_namespaceDeclarations)
        m_namespaceDeclarations.reset(new XmlNamespaceList);
    *m_namespaceDeclarations = list;
}

bool CZarvXML_Node::declaredNamespaceUri(const char* prefix, std::string& uri) {
    if (!m_namespaceDeclarations)
        return false;
    for (const auto& pair : *m_namespaceDeclarations) {
        // Prefixes match exactly, case included; the first declaration on this node wins.
        if (pair.first == prefix) {
            uri = pair.second;
            return true;
        }
    }
    return false;
}

bool CZarvXML_Node::declaredNamespacePrefix(std::string& text) {
    if (!m_namespaceDeclarations)
        return false;
    for (const auto& pair : *m_namespaceDeclarations) {
        if (pair.second == text) {
            text = pair.first;
            return true;
        }
    }
    return false;
}

void CZarvXML_Node::getChildNodes(int kind, ValueArray& out) {
    for (CObjectRef& child : m_children) {
        CZarvXML* node = static_cast<CZarvXML*>(child.get());
        // Kind 0 takes every child; any other kind takes only children of that kind.
        if (kind != 0 && node->nodeKind() != kind)
            continue;
        out.emplace_back();
        out.back().setObject(node);
    }
}

bool CZarvXML_Node::collectByName(bool anyName, const char* wanted, bool anyUri, const char* uri,
                                  ValueArray& out) {
    bool matches;
    // With an empty URI, the qualified name is compared, or the stored name when the node has no
    // namespace fields; with a URI, the local name and URI are compared, each of which may be any.
    if (!*uri) {
        std::string qualified;
        qualifiedName(qualified);
        // A node without namespace fields is known by its name as stored.
        if (qualified.empty())
            qualified = static_cast<const char*>(name());
        matches = anyName || qualified == wanted;
    } else {
        matches = (anyName || localNameText() == wanted) && (anyUri || namespaceUri() == uri);
    }
    // Example: searching "b" without a URI finds an element named "x:b" only when its URI is
    // empty.
    if (!matches && !*uri && !anyName && namespaceUri().empty() && localNameText() == wanted) {
        matches = true;  // the local name of an element outside any namespace
    }
    if (matches) {
        out.emplace_back();
        out.back().setObject(this);
    }
    // This node is added before its descendants, and only element children are searched further,
    // so the result is in document order.
    for (CObjectRef& child : m_children) {
        CZarvXML* node = static_cast<CZarvXML*>(child.get());
        if (node->nodeKind() != NODE_ELEMENT)
            continue;
        if (!node->collectByName(anyName, wanted, anyUri, uri, out))
            return false;
    }
    return true;
}

bool CZarvXML_Node::memberNames(std::vector<std::string>& out) {
    // Attribute names come first, then the names of element children, with repeats kept.
    if (m_attributeNames)
        out.insert(out.end(), m_attributeNames->begin(), m_attributeNames->end());
    for (CObjectRef& child : m_children) {
        CZarvXML* node = static_cast<CZarvXML*>(child.get());
        if (node->nodeKind() == NODE_ELEMENT)
            out.push_back(static_cast<const char*>(node->name()));
    }
    return true;
}

void CZarvXML_Node::memberTexts(CScriptContext*, const std::vector<std::string>& names,
                                std::vector<std::string>& out) {
    for (const std::string& wanted : names) {
        // An attribute of the name wins over a child element; otherwise the first element child
        // matching case-insensitively gives the text of its first text child, and a name with
        // neither gives an empty text. One text is pushed per requested name.
        CZarvXML* attribute = findAttribute(wanted.c_str());
        if (attribute) {
            out.emplace_back(attribute->textOrEmpty(),
                             static_cast<size_t>(attribute->textLength()));
            continue;
        }
        std::string text;
        for (CObjectRef& child : m_children) {
            CZarvXML* node = static_cast<CZarvXML*>(child.get());
            if (node->nodeKind() != NODE_ELEMENT || strcasecmp(node->name(), wanted.c_str()) != 0) {
                continue;
            }
            CScriptValue value;
            node->GetText(nullptr, XmlMethodArgs(), value);
            text = value.asCString();
            break;
        }
        out.push_back(text);
    }
}

bool CZarvXML_Node::findAttributeNs(const char* local, const char* uri, CScriptValue& out) {
    if (!m_attributes)
        return false;
    // The first attribute in table order with the local name matches; an empty URI matches any
    // URI.
    for (auto& entry : *m_attributes) {
        CZarvXML* node = static_cast<CZarvXML*>(entry.second.get());
        if (!node || node->localNameText() != local)
            continue;
        if (*uri && node->namespaceUri() != uri)
            continue;
        out.setObject(node);
        return true;
    }
    return false;
}

bool CZarvXML_Node::addParsedText(XmlParseState* state, const char* bytes, int n) {
    // Blank text before the element's first content is dropped; once content has started, blanks
    // are kept.
    if (!m_contentStarted) {
        while (n > 0 && isBlank(*bytes)) {
            ++bytes;
            --n;
        }
        if (n == 0)
            return true;
    }
    m_contentStarted = 1;
    // Text that follows a text child is appended to it, so adjacent pieces form one node.
    CZarvXML* last = m_children.empty() ? nullptr : static_cast<CZarvXML*>(m_children.back().get());
    if (last && last->nodeKind() == NODE_TEXT)
        return last->appendText(bytes, n);
    CZarvXML* text = nullptr;
    XmlParseState own;
    // Without a parse state, a local one is used and discarded.
    XmlParseState& use = state ? *state : own;
    if (!createParsedNode(use, this, text, isShared(), NODE_TEXT, "", nullptr, true))
        return false;
    if (!addChild("", text)) {
        // Not yet referenced by the children, so it is deleted directly.
        delete text;
        return false;
    }
    // A pending line is given to the new text node once and then cleared.
    if (use.pendingLine > 0) {
        text->setLineNumber(use.pendingLine);
        use.pendingLine = -1;
    }
    return text->appendText(bytes, n);
}

void CZarvXML_Node::finishElement() {
    // Trims trailing blanks from the last child when it is text; leading blanks were already
    // dropped by addParsedText.
    if (!m_contentStarted || m_children.empty())
        return;
    CZarvXML* last = static_cast<CZarvXML*>(m_children.back().get());
    if (last->nodeKind() != NODE_TEXT)
        return;
    int n = last->textLength();
    const char* text = last->textOrEmpty();
    while (n > 0 && isBlank(text[n - 1]))
        --n;
    if (n == last->textLength())
        return;
    if (n > 0) {
        // Cut in place: the kept text is the start of the buffer.
        last->m_textLength = n;
        last->m_text[n] = '\0';
        return;
    }
    // A text child that was all blanks is removed rather than kept empty.
    removeChildAt(static_cast<int>(m_children.size()) - 1);
}

// ---------------------------------------------------------------------------
// Member access

bool CZarvXML_Node::lookupChild(CScriptContext* context, const char* childName, bool whole,
                                int index, CScriptValue& out) {
    const std::vector<CZarvXML*>* list = childrenNamed(childName);
    if (!list || list->empty()) {
        // An absent name sets lookup error 0; a bad index sets error 1 with the index.
        setLookupError(context, 0, 0);
        return false;
    }
    // whole returns every child of the name as an array, in child order.
    if (whole) {
        ValueArray array;
        for (CZarvXML* node : *list) {
            array.emplace_back();
            array.back().setObject(node);
        }
        out.setArray(array);
        return true;
    }
    if (index < 0 || index >= static_cast<int>(list->size())) {
        setLookupError(context, 1, index);
        return false;
    }
    out.setObject((*list)[static_cast<size_t>(index)]);
    return true;
}

// An attribute acts as a one-element member: whole gives a one-element array, and any index below
// 1 gives the attribute itself.
bool lookupAttributeByName(CScriptContext*, const CZarvXML_Node::AttributeTable* table,
                           const char* attrName, bool whole, int index, CScriptValue& out) {
    if (!table)
        return false;
    auto it = table->find(attrName);
    if (it == table->end() || !it->second.get())
        return false;
    if (whole) {
        ValueArray array(1);
        array.front().setObject(it->second.get());
        out.setArray(array);
        return true;
    }
    if (index >= 1)
        return false;
    out.setObject(it->second.get());
    return true;
}

bool CZarvXML_Node::getMember(CScriptContext* context, const char* memberName, bool wholeArray,
                              int index, CScriptValue& out) {
    // Looks only at children by name; getMemberByRef also looks at attributes.
    DocumentLock lock(this, false);
    return lookupChild(context, memberName, wholeArray, index, out);
}

bool CZarvXML_Node::getMemberByRef(CScriptContext* context, ExprNode* ref, int index,
                                   CScriptValue& out) {
    if (!ref)
        return false;
    DocumentLock lock(this, false);
    const char* memberName = refName(ref);
    bool whole = refWholeArray(ref);
    // An attribute of the name is found before a child element of the same name.
    if (lookupAttributeByName(context, m_attributes.get(), memberName, whole, index, out)) {
        return true;
    }
    return lookupChild(context, memberName, whole, index, out);
}

// Every assignment writes an attribute, never a child element; the other arguments are not used.
bool CZarvXML_Node::setMemberByRef(ExprNode* ref, bool, const CScriptValue& value, int) {
    if (!ref)
        return false;
    // The value's text is taken before the lock: it may be a node of this
    // same document.
    CScriptValue text;
    text.setString(value.asCString());
    DocumentLock lock(this, true);
    return addAttribute(nullptr, refName(ref), text, false);
}

bool CZarvXML_Node::deleteMember(const char* memberName) {
    DocumentLock lock(this, true);
    // An attribute of the name is removed from the table and the names list, and then let go.
    if (findAttribute(memberName)) {
        auto it = m_attributes->find(memberName);
        CObjectRef old = it->second;
        m_attributes->erase(it);
        for (auto at = m_attributeNames->begin(); at != m_attributeNames->end(); ++at) {
            if (strcasecmp(at->c_str(), memberName) == 0) {
                m_attributeNames->erase(at);
                break;
            }
        }
        letGo(old);
        return true;
    }
    // The children stay; only their entry goes, so the index is made first.
    if ((m_indexBuilt || buildIndex()) && m_childrenByName)
        m_childrenByName->erase(memberName);
    return true;
}

bool CZarvXML_Node::resolvePart(CScriptContext* context, VarPathPart* path, CObjectRef& out,
                                bool create, bool creating) {
    // An empty path resolves to this node.
    if (!path) {
        out = this;
        return true;
    }
    // A path part carrying call arguments cannot resolve in a tree.
    if (path->args)
        return false;
    int index = 0;
    int position = -1;
    // The index selects the nth child of the name and, when creating, the insertion position among
    // all children.
    if (path->index) {
        if (!evaluateToInt(context, path->index, index))
            return false;
        position = index;
    }
    CObjectRef next;
    {
        // The reader side is held only for the lookup and is given back before the writer side is
        // taken below.
        DocumentLock lock(this, false);
        CScriptValue found;
        if (lookupChild(context, path->name, false, index, found))
            next = found.objectRef().get();
    }
    if (!next.get() && create) {
        // Looked up again under the writer side: another request may have made
        // it in between.
        DocumentLock lock(this, true);
        CScriptValue found;
        if (lookupChild(context, path->name, false, index, found)) {
            next = found.objectRef().get();
        } else {
            next = createChild(path->name, NODE_ELEMENT, position);
        }
    }
    // next holds a reference, so the child stays alive after the lock is given back and while the
    // rest of the path resolves.
    if (!next.get())
        return false;
    CZarvXML* child = static_cast<CZarvXML*>(next.get());
    if (creating)
        return child->resolveObjectCreate(context, path->next, out, create);
    return child->resolveObject(context, path->next, out);
}

bool CZarvXML_Node::resolveObject(CScriptContext* context, VarPathPart* path, CObjectRef& out) {
    // Plain resolution creates missing children too (create is true).
    return resolvePart(context, path, out, true, false);
}

bool CZarvXML_Node::resolveObjectCreate(CScriptContext* context, VarPathPart* path, CObjectRef& out,
                                        bool create) {
    // Passes the caller's create flag down the whole path.
    return resolvePart(context, path, out, create, true);
}

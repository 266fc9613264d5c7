// The reader's lifetime, file loading, the walk of one schema document and
// the declaration tables.
#include "server/xml/schema_reader.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "server/core/base/file_utils.h"
#include "server/core/base/object_ref.h"
#include "server/objects/attr_object.h"
#include "server/objects/object_factories.h"

namespace {

// Files from 2 GB on are refused: the text of one file is held in memory
// and parsed whole.
constexpr long long kMaxSchemaFileSize = 2LL * 1024 * 1024 * 1024;
constexpr size_t kReadBlock = 4096;

// Compares the local name without regard to case, so "Element" and "ELEMENT" both match "element";
// a null node never matches.
bool localNameIs(CZarvXML* node, const char* name) {
    return node != nullptr && strcasecmp(node->localNameText().c_str(), name) == 0;
}

// One row of a recognition table: a local name and the kind constant returned for it.
struct NamedKind {
    const char* name;
    int kind;
};

// Returns the kind of the first row whose name matches, or 0 for no match; readSchemaDocument
// tests the result as a truth value, so 0 doubles as "not this construct".
int kindByName(CZarvXML* node, const NamedKind* table, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (localNameIs(node, table[i].name))
            return table[i].kind;
    }
    return 0;
}

// Each table is passed with its row count (2, 2, 2, 3) as a literal, so adding a row means
// updating the matching call below.
const NamedKind kTypeDefinitions[] = {{"complexType", SCHEMA_COMPLEX_TYPE},
                                      {"simpleType", SCHEMA_SIMPLE_TYPE}};
const NamedKind kContentElements[] = {{"complexContent", CONTENT_ELEMENT_ONLY},
                                      {"simpleContent", CONTENT_TEXT_ONLY}};
const NamedKind kDerivations[] = {{"extension", SCHEMA_EXTENSION},
                                  {"restriction", SCHEMA_RESTRICTION}};
const NamedKind kCompositors[] = {
    {"sequence", SCHEMA_SEQUENCE}, {"choice", SCHEMA_CHOICE}, {"all", SCHEMA_ALL}};

// Identifies a file by device and inode, so "a/s.xsd" and "a/../a/s.xsd" give the same id; false
// when stat fails, and the caller then skips the cycle check.
bool fileIdOf(const char* path, SchemaFileId& id) {
    struct stat st;
    if (stat(path, &st) != 0)
        return false;
    id = SchemaFileId(st.st_dev, st.st_ino);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- lifetime

CSchemaReader::CSchemaReader()
    : m_directory("."),
      m_elementFormDefault("unqualified"),
      m_attributeFormDefault("unqualified"),
      m_elements(SchemaKeyLess{false}),
      m_types(SchemaKeyLess{true}),
      m_attributes(SchemaKeyLess{false}) {}

// Deletes every declaration still in the three tables; nodes handed out by takeElements, takeTypes
// or takeAttributes are gone from the tables and so are not deleted here.
CSchemaReader::~CSchemaReader() {
    for (SchemaDeclarationTable* table : {&m_elements, &m_types, &m_attributes}) {
        for (auto& name : *table) {
            for (auto& entry : name.second)
                delete entry.second;
        }
        table->clear();
    }
    // The pending lists only point into the declarations just deleted.
    m_pendingElementRefs.clear();
    m_pendingTypeRefs.clear();
    // Replaced declarations were removed from the tables by registerIn but stay owned here until
    // now.
    for (CSchemaNode* node : m_replacedNodes)
        delete node;
}

// For "a/b/c.xsd" the directory becomes "a/b" and the name "c.xsd"; for "/c.xsd" the directory is
// empty, which loadSchemaFile turns back into "/c.xsd".
void CSchemaReader::setPath(char* path) {
    trimPathSeparator(path);
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        m_directory = "./";
        m_fileName = path;
        return;
    }
    m_directory = std::string(path, static_cast<size_t>(slash - path)).c_str();
    m_fileName = slash + 1;
}

// Works on a copy because the char* overload normalises its text in place; null is read as an
// empty path.
void CSchemaReader::setPath(const char* path) {
    std::string copy = path != nullptr ? path : "";
    setPath(&copy[0]);
}

// "/x" gives 1, "c:/x" gives 1 (the slash follows ':'), "a/b" gives 0, and a path with no '/'
// gives 0; when the slash is the first character, slash[-1] is never read.
int CSchemaReader::isAbsolutePath(char* path) {
    trimPathSeparator(path);
    const char* slash = std::strchr(path, '/');
    if (slash == nullptr)
        return 0;
    return (slash == path || slash[-1] == ':') ? 1 : 0;
}

int CSchemaReader::isAbsolutePath(const char* path) {
    std::string copy = path != nullptr ? path : "";
    return isAbsolutePath(&copy[0]);
}

// The third parameter is unused; the result depends only on the path.
int CSchemaReader::readFile(const char* path, std::string& out, int) {
    // Checked before the open: opening a FIFO or a device would block the
    // worker or never end.
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= kMaxSchemaFileSize)
        return 0;
    FILE* file = openFile(path, "r");
    if (file == nullptr)
        return 0;
    out.clear();
    try {
        // Reserving the size from stat up front means the appends below do not reallocate for a
        // file that has not grown.
        out.reserve(static_cast<size_t>(st.st_size));
        char block[kReadBlock];
        size_t n;
        while ((n = fileRead(block, 1, sizeof block, file)) > 0) {
            // Stops before the text would reach the 2 GB limit even if the file has grown since
            // the stat; what was read so far is kept and 1 is returned.
            if (static_cast<long long>(out.size() + n) >= kMaxSchemaFileSize)
                break;
            out.append(block, n);
        }
    } catch (const std::bad_alloc&) {
        closeFile(file);
        return 0;
    }
    closeFile(file);
    return 1;
}

// For "a/b/s.xsd" the logical directory is "a/b"; for "s.xsd" it is empty.
void CSchemaReader::setLocationResolver(SchemaLocationResolver resolver, const char* logicalPath) {
    m_resolver = std::move(resolver);
    std::string path = logicalPath != nullptr ? logicalPath : "";
    trimPathSeparator(&path[0]);
    // trimPathSeparator can shorten the text by writing an earlier terminator, which std::string
    // does not see, so the size is brought back to the C-string length before searching for '/'.
    path.resize(std::strlen(path.c_str()));
    size_t slash = path.rfind('/');
    m_logicalDirectory = slash == std::string::npos ? "" : path.substr(0, slash).c_str();
}

// A nested reader reads the physical path its resolver produced; otherwise the path is rebuilt
// from directory and file name, e.g. "./" and "s.xsd" give ".//s.xsd".
int CSchemaReader::loadSchemaFile() {
    vxstring path;
    if (!m_resolvedPath.empty()) {
        path = m_resolvedPath;
    } else {
        path = m_directory;
        path += "/";
        path += m_fileName;
    }
    // A file already in the chain of includes and imports that led here is
    // read already (or being read): skipping it ends a -> b -> a. A file this
    // schema has included before along another way has put its declarations
    // into the same tables already: reading it again would only repeat them,
    // and files that include each other twice at every level would be read
    // once per way down, twice as often at each level.
    SchemaFileId id;
    // Both checks come before the file is opened, so a repeated file costs only a stat and returns
    // 1 as success.
    if (fileIdOf(path, id)) {
        if (std::find(m_fileChain.begin(), m_fileChain.end(), id) != m_fileChain.end())
            return 1;
        // The set belongs to the root reader, so all includes of one schema share it, while an
        // imported file, having its own root, starts with an empty set.
        if (!root()->m_filesRead.insert(id).second)
            return 1;
        m_fileChain.push_back(id);
    }
    std::string text;
    if (!readFile(path, text, ownerThread)) {
        vxstring message("Fail to load XML schema definition from file \"");
        message += path;
        message += "\"";
        throw CSchemaError(message);
    }
    // A temporary owner object for the parse; both it and the parsed document are held by
    // CObjectRef, so they are released when this call returns, whichever way it returns.
    CObjectRef owner(newAttrObject(nullptr, "TempRoot"));
    if (owner.get() == nullptr)
        return 0;
    // Parameter entities on: published schema files declare their entities
    // through internal parameter entities. No external entity is ever read.
    CObjectRef document(
        parseXmlText(owner.get(), "TempRoot", text.c_str(), 1, "1.0", "utf-8", "yes", true));
    // The walk begins at the document node, whose first element child must be the schema element.
    CZarvXML* top = xmlNodeOf(document.get());
    if (top == nullptr)
        return 0;
    return readSchemaDocument(top);
}

// ---------------------------------------------------------------- recognition

int CSchemaReader::isSchemaElement(CZarvXML* node) {
    return localNameIs(node, "schema");
}
int CSchemaReader::isElementDecl(CZarvXML* node) {
    return localNameIs(node, "element");
}
int CSchemaReader::isAttributeDecl(CZarvXML* node) {
    return localNameIs(node, "attribute");
}
int CSchemaReader::isImport(CZarvXML* node) {
    return localNameIs(node, "import");
}
int CSchemaReader::isInclude(CZarvXML* node) {
    return localNameIs(node, "include");
}
int CSchemaReader::isAnnotation(CZarvXML* node) {
    return localNameIs(node, "annotation");
}

int CSchemaReader::typeDefinitionKind(CZarvXML* node) {
    return kindByName(node, kTypeDefinitions, 2);
}
int CSchemaReader::contentElementKind(CZarvXML* node) {
    return kindByName(node, kContentElements, 2);
}
int CSchemaReader::derivationKind(CZarvXML* node) {
    return kindByName(node, kDerivations, 2);
}
int CSchemaReader::compositorKind(CZarvXML* node) {
    return kindByName(node, kCompositors, 3);
}

// Tries every kind from FACET_LENGTH to FACET_DURATION in turn against facetName(kind), so a new
// facet kind is recognised only if it falls inside that range.
int CSchemaReader::facetKind(CZarvXML* node) {
    for (int kind = FACET_LENGTH; kind <= FACET_DURATION; ++kind) {
        if (localNameIs(node, facetName(kind)))
            return kind;
    }
    return 0;
}

// On 0 the output is left untouched, which readFormDefaults relies on to keep "unqualified" when
// the attribute is absent.
int CSchemaReader::getAttributeText(CZarvXML* node, const char* name, vxstring& out) {
    CScriptValue found;
    if (node == nullptr || !node->findAttributeNs(name, "", found))
        return 0;
    CZarvXML* attribute = xmlNodeOf(found.objectRef().get());
    if (attribute == nullptr)
        return 0;
    out = attribute->textOrEmpty();
    return 1;
}

// Always restarts at 0: for children [annotation, annotation, sequence] the index ends at 2, and
// for an empty list at 0.
void CSchemaReader::skipAnnotations(const XmlNodeList& children, size_t& index) {
    index = 0;
    while (index < children.size() && isAnnotation(children[index]))
        ++index;
}

// Values that carry no XML node are dropped, so the list holds only elements, in the order
// getChildNodes returns them.
void CSchemaReader::elementChildren(CZarvXML* node, XmlNodeList& out) {
    out.clear();
    ValueArray children;
    node->getChildNodes(NODE_ELEMENT, children);
    for (CScriptValue& child : children) {
        CZarvXML* element = xmlNodeOf(child.objectRef().get());
        if (element != nullptr)
            out.push_back(element);
    }
}

// ---------------------------------------------------------------- the walk

int CSchemaReader::readSchemaDocument(CZarvXML* top) {
    XmlNodeList children;
    elementChildren(top, children);
    if (children.empty())
        throw CSchemaError("No schema definitions found");
    // Only the first element child is examined; a document whose first element is not a schema
    // element is rejected even if a schema element follows it.
    CZarvXML* schema = children[0];
    if (!isSchemaElement(schema))
        throw CSchemaError("No schema root element found");
    // The target namespace and form defaults are set before any child is read, so every
    // declaration below is read with this file's values.
    readTargetNamespace(schema);
    readFormDefaults(schema);
    XmlNodeList declarations;
    elementChildren(schema, declarations);
    for (CZarvXML* child : declarations) {
        // Global declarations are registered in the root reader's tables, so an included file adds
        // to the same tables as its parent.
        if (isElementDecl(child)) {
            CSchemaNode* node = readElementDeclaration(child, true);
            if (node == nullptr)
                return 0;
            registerElement(node);
        } else if (int kind = typeDefinitionKind(child)) {
            CSchemaNode* node = readTypeDefinition(child, kind, true);
            if (node == nullptr)
                return 0;
            registerType(node);
        } else if (isAttributeDecl(child)) {
            CSchemaNode* node = readAttributeDeclaration(child, true);
            if (node == nullptr)
                return 0;
            registerAttribute(node);
        } else if (isImport(child)) {
            if (!importSchema(child))
                return 0;
        } else if (isInclude(child)) {
            if (!includeSchema(child))
                return 0;
        }
        // Anything else (annotation, group, attributeGroup, notation,
        // redefine ...) is passed over.
    }
    // Resolution runs once all children, including nested files, have been walked.
    return resolvePendingRefs();
}

void CSchemaReader::readTargetNamespace(CZarvXML* schema) {
    vxstring value;
    // An included file must either omit targetNamespace or spell it exactly as the parent does;
    // with the attribute omitted it takes the parent's, e.g. "urn:a".
    if (getAttributeText(schema, "targetNamespace", value)) {
        if (m_parent != nullptr &&
            std::strcmp(static_cast<const char*>(m_parent->m_targetNamespace),
                        static_cast<const char*>(value)) != 0) {
            throw CSchemaError("The included schema's targetNamespace does not match the parent's");
        }
        m_targetNamespace = value;
        return;
    }
    if (m_parent != nullptr)
        m_targetNamespace = m_parent->m_targetNamespace;
}

void CSchemaReader::readFormDefaults(CZarvXML* schema) {
    getAttributeText(schema, "elementFormDefault", m_elementFormDefault);
    getAttributeText(schema, "attributeFormDefault", m_attributeFormDefault);
}

// ---------------------------------------------------------------- tables

CSchemaReader* CSchemaReader::root() {
    // Follows m_parent to the top; a reader without a parent is its own root.
    CSchemaReader* reader = this;
    while (reader->m_parent != nullptr)
        reader = reader->m_parent;
    return reader;
}

void CSchemaReader::registerIn(SchemaDeclarationTable& table, CSchemaNode* node) {
    // Creates an empty namespace map the first time a name is seen.
    SchemaNamespaceMap& spaces = table[node->name()];
    auto found = spaces.find(node->namespaceUri());
    if (found != spaces.end()) {
        // The last declaration of a key wins; the one it replaces stays alive
        // for the references already resolved to it.
        m_replacedNodes.push_back(found->second);
        // Erasing before inserting lets the new node's spelling of the namespace become the key,
        // since the map treats URIs differing only in case as the same key.
        spaces.erase(found);
    }
    spaces[node->namespaceUri()] = node;
}

void CSchemaReader::registerElement(CSchemaNode* node) {
    CSchemaReader* top = root();
    top->registerIn(top->m_elements, node);
}

void CSchemaReader::registerType(CSchemaNode* node) {
    CSchemaReader* top = root();
    top->registerIn(top->m_types, node);
}

void CSchemaReader::registerAttribute(CSchemaNode* node) {
    CSchemaReader* top = root();
    top->registerIn(top->m_attributes, node);
}

// With "item" declared only under "", a lookup of ("item", "urn:x") returns that declaration,
// while a lookup of ("item", "") with no "" entry returns null.
CSchemaNode* CSchemaReader::findIn(SchemaDeclarationTable& table, const char* name,
                                   const char* uri) {
    auto byName = table.find(vxstring(name));
    if (byName == table.end())
        return nullptr;
    SchemaNamespaceMap& spaces = byName->second;
    auto found = spaces.find(vxstring(uri));
    if (found != spaces.end())
        return found->second;
    // A declaration without namespace answers for any namespace that has no
    // declaration of its own.
    if (*uri != '\0') {
        found = spaces.find(vxstring(""));
        if (found != spaces.end())
            return found->second;
    }
    return nullptr;
}

CSchemaNode* CSchemaReader::findGlobalElement(const char* name, const char* namespaceUri) {
    return findIn(root()->m_elements, name, namespaceUri);
}

CSchemaNode* CSchemaReader::findGlobalType(const char* name, const char* namespaceUri) {
    return findIn(root()->m_types, name, namespaceUri);
}

// Moves every declaration pointer into out and empties the table, so ownership passes to the
// caller and the destructor no longer deletes them; always returns 1.
int CSchemaReader::takeFrom(SchemaDeclarationTable& table, SchemaNodeList& out) {
    for (auto& name : table) {
        for (auto& entry : name.second)
            out.push_back(entry.second);
    }
    table.clear();
    return 1;
}

int CSchemaReader::takeElements(SchemaNodeList& out) {
    return takeFrom(m_elements, out);
}
int CSchemaReader::takeTypes(SchemaNodeList& out) {
    return takeFrom(m_types, out);
}
int CSchemaReader::takeAttributes(SchemaNodeList& out) {
    return takeFrom(m_attributes, out);
}

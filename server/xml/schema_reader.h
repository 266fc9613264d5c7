// The schema reader: reads one XML Schema file into the model of
// schema_node.h and, as the root reader, is the loaded schema that owns it.
//
// A file is read and parsed into the XML node model, then walked: the
// global declarations go into three tables (elements, types, attributes)
// keyed by name and namespace, and every reference by name waits in a
// pending list until the walk of the root document ends, when the
// resolution pass links it. `include` reads a further file into the root
// reader's tables; `import` reads and resolves a file on its own and then
// moves its declarations over.
//
// The schema language is read loosely and by local name, so the 1999 and
// 2000 forms (a `base` on the type, `content`, elements directly inside a
// complexType, `nullable`) are read beside the 2001 ones.
//
// A schema location written in a file is outside input: the reader reads a
// nested file only through the resolver its creator gave it (the [File IO]
// rights of the request that loads the schema), never follows a location it
// has no resolver for, and skips a file that is already in its chain of
// includes and imports.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <set>
#include <vector>

#include "common/vxstring.h"
#include "server/objects/xml_node.h"
#include "server/xml/schema_node.h"
#include "server/xml/schema_tables.h"

class CSchemaBuiltinType;

// Maps the logical path of a nested schema file to the physical path to
// read; false when the file may not be read.
using SchemaLocationResolver = std::function<bool(const char* logical, vxstring& physical)>;

// Name keys: exact (byte order) for elements and attributes, without regard
// to case for types.
struct SchemaKeyLess {
    bool noCase = false;
    bool operator()(const vxstring& a, const vxstring& b) const {
        return noCase ? SchemaNoCaseLess()(a, b) : a < b;
    }
};

// name -> namespace (without regard to case) -> declaration (owned).
using SchemaNamespaceMap = std::map<vxstring, CSchemaNode*, SchemaNoCaseLess>;
using SchemaDeclarationTable = std::map<vxstring, SchemaNamespaceMap, SchemaKeyLess>;

// A file by device and inode: one file, however its path is spelt.
using SchemaFileId = std::pair<dev_t, ino_t>;

class CSchemaReader {
public:
    CSchemaReader();
    ~CSchemaReader();
    CSchemaReader(const CSchemaReader&) = delete;
    CSchemaReader& operator=(const CSchemaReader&) = delete;

    // --- Lifetime and file loading.
    void setDirectory(const char* directory) { m_directory = directory; }
    void setFileName(const char* fileName) { m_fileName = fileName; }
    // Normalises the path in place and splits it at its last "/" ("./" as
    // directory when there is none).
    void setPath(char* path);
    void setPath(const char* path);
    // 1 when the normalised path's first "/" is its first character or
    // follows a ":" (c:/x, file:/x); the text is normalised in place.
    static int isAbsolutePath(char* path);
    static int isAbsolutePath(const char* path);
    // The whole file into `out`: 1, or 0 when it is no regular file below
    // 2 GB or cannot be opened.
    static int readFile(const char* path, std::string& out, int ownerThread);
    // Reads, parses and walks the file: the walk's result, 0 when the parse
    // gives no document. Raises CSchemaError when the file cannot be read;
    // lets CXMLError and the walk's CSchemaError pass.
    int loadSchemaFile();

    // The check for nested files, and the logical folder of this reader's own
    // file that relative locations start from. Without a resolver every
    // nested location is refused.
    void setLocationResolver(SchemaLocationResolver resolver, const char* logicalPath);

    // --- The walk and the tables.
    int readSchemaDocument(CZarvXML* top);
    void registerElement(CSchemaNode* node);
    void registerType(CSchemaNode* node);
    void registerAttribute(CSchemaNode* node);
    CSchemaNode* findGlobalElement(const char* name, const char* namespaceUri);
    CSchemaNode* findGlobalType(const char* name, const char* namespaceUri);
    int takeElements(SchemaNodeList& out);
    int takeTypes(SchemaNodeList& out);
    int takeAttributes(SchemaNodeList& out);
    void readTargetNamespace(CZarvXML* schema);
    void readFormDefaults(CZarvXML* schema);

    // --- Recognition by local name, any case, any namespace.
    static int isSchemaElement(CZarvXML* node);
    static int isElementDecl(CZarvXML* node);
    static int isAttributeDecl(CZarvXML* node);
    static int isImport(CZarvXML* node);
    static int isInclude(CZarvXML* node);
    static int isAnnotation(CZarvXML* node);
    static int typeDefinitionKind(CZarvXML* node);
    static int contentElementKind(CZarvXML* node);
    static int derivationKind(CZarvXML* node);
    static int compositorKind(CZarvXML* node);
    static int facetKind(CZarvXML* node);
    // 1 and the value of the first attribute of that local name, any
    // namespace; 0 and the text untouched when there is none.
    static int getAttributeText(CZarvXML* node, const char* name, vxstring& out);
    static void skipAnnotations(const XmlNodeList& children, size_t& index);
    // The element children in document order.
    static void elementChildren(CZarvXML* node, XmlNodeList& out);

    // --- Qualified names and references.
    CSchemaBuiltinType* resolveTypeName(CZarvXML* node, vxstring& name, vxstring& namespaceUri);
    void resolveReferenceName(CZarvXML* node, vxstring& name, vxstring& namespaceUri);
    static int isSchemaNamespace(const char* uri);
    static CSchemaBuiltinType* findBuiltinType(const char* name);
    void addPendingTypeRef(CSchemaNode* node);
    void addPendingElementRef(CSchemaNode* node);
    int resolvePendingRefs();
    // The node that stands for a named type: a built-in simple type, or a
    // type reference that waits for resolution. Null when out of memory.
    CSchemaNode* typeNodeFor(CZarvXML* node, const char* typeName);

    // --- Declarations.
    CSchemaNode* readElementDeclaration(CZarvXML* node, bool topLevel);
    CSchemaNode* readAttributeDeclaration(CZarvXML* node, bool topLevel);
    void readOccurs(CZarvXML* node, CSchemaNode* decl);
    void applyForm(CZarvXML* node, CSchemaNode* decl, bool topLevel);
    void readNillable(CZarvXML* node, CSchemaNode* decl);
    void readUseAndValue(CZarvXML* node, CSchemaNode* decl);

    // --- Type definitions.
    CSchemaNode* readTypeDefinition(CZarvXML* node, int kind, bool topLevel);
    CSchemaNode* readBase(CZarvXML* node, int kind);
    static int readContentKind(CZarvXML* node);
    CSchemaNode* readCompositor(CZarvXML* node, int kind);
    static CSchemaNode* readFacet(CZarvXML* node, int kind);

    // --- Import and include.
    int importSchema(CZarvXML* node);
    int includeSchema(CZarvXML* node);

    // --- Read access.
    int useCount = 0;  // kept by the schema cache
    int ownerThread = 0;
    const vxstring& directory() const { return m_directory; }
    const vxstring& fileName() const { return m_fileName; }
    const vxstring& targetNamespace() const { return m_targetNamespace; }
    const vxstring& elementFormDefault() const { return m_elementFormDefault; }
    const vxstring& attributeFormDefault() const { return m_attributeFormDefault; }
    CSchemaReader* parent() const { return m_parent; }
    const SchemaDeclarationTable& elements() const { return m_elements; }
    const SchemaDeclarationTable& types() const { return m_types; }
    const SchemaDeclarationTable& attributes() const { return m_attributes; }

private:
    CSchemaReader* root();
    void registerIn(SchemaDeclarationTable& table, CSchemaNode* node);
    static CSchemaNode* findIn(SchemaDeclarationTable& table, const char* name, const char* uri);
    static int takeFrom(SchemaDeclarationTable& table, SchemaNodeList& out);
    // Refuses a derivation chain that comes back to a type already in it.
    void checkDerivationCycles();
    // The nested reader for an import or include, set up from the location;
    // null when the element has no schemaLocation.
    std::unique_ptr<CSchemaReader> nestedReader(CZarvXML* node, bool& hasLocation);
    // Reads the children of a complex type (compositors, attributes, elements
    // forming implicit sequences, facets under a restriction).
    bool readComplexContent(CSchemaNode* type, const XmlNodeList& children, size_t from,
                            int derivation);

    // Fields in order.
    vxstring m_directory;
    vxstring m_fileName;
    CSchemaReader* m_parent = nullptr;  // the root reader of an include
    vxstring m_targetNamespace;
    vxstring m_elementFormDefault;
    vxstring m_attributeFormDefault;
    SchemaDeclarationTable m_elements;
    SchemaDeclarationTable m_types;
    SchemaDeclarationTable m_attributes;
    SchemaNodeList m_pendingElementRefs;  // not owned
    SchemaNodeList m_pendingTypeRefs;     // not owned
    // Declarations replaced by a later one of the same key: references
    // resolved before (an imported file's) may still point to them, so they
    // live as long as the reader.
    SchemaNodeList m_replacedNodes;  // owned
    // Where nested files come from: the check, the logical folder relative
    // locations start from, the physical path already resolved for this
    // (nested) reader, and the files of the chain of includes and imports
    // that led here.
    SchemaLocationResolver m_resolver;
    vxstring m_logicalDirectory;
    vxstring m_resolvedPath;
    std::vector<SchemaFileId> m_fileChain;
    // Of a schema's root reader: the files read into its tables, itself and
    // its includes (an imported file has a root of its own).
    std::set<SchemaFileId> m_filesRead;
};

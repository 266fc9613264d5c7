// import and include: a nested reader reads the file a schemaLocation
// names. The location comes from the schema file, so it is outside input:
// it is read only through the resolver of the reader's creator (the [File
// IO] rights of the request), and a file already in the chain of includes
// and imports that led here is skipped.
#include <cstring>
#include <string>

#include "server/core/base/file_utils.h"
#include "server/xml/schema_reader.h"

namespace {

// The logical path without "." segments ("./a.xsd" names a file of the
// folder). ".." stays: the [File IO] check refuses a path that climbs.
vxstring withoutDotSegments(const vxstring& path) {
    std::string text = static_cast<const char*>(path);
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        std::string segment = text.substr(start, end - start);
        if (segment != ".") {
            if (start > 0)
                out += '/';
            out += segment;
        }
        start = end + 1;
    }
    return vxstring(out.c_str());
}

}  // namespace

std::unique_ptr<CSchemaReader> CSchemaReader::nestedReader(CZarvXML* node, bool& hasLocation) {
    vxstring location;
    hasLocation = getAttributeText(node, "schemaLocation", location) != 0;
    if (!hasLocation)
        return nullptr;
    std::unique_ptr<CSchemaReader> nested(new CSchemaReader);
    nested->ownerThread = ownerThread;
    std::string normalised = static_cast<const char*>(location);
    trimPathSeparator(&normalised[0]);
    normalised.resize(std::strlen(normalised.c_str()));
    vxstring logical;
    if (isAbsolutePath(normalised.c_str())) {
        nested->setPath(normalised.c_str());
        logical = normalised.c_str();
        size_t slash = normalised.rfind('/');
        nested->m_logicalDirectory = normalised.substr(0, slash).c_str();
    } else {
        // A relative location starts from this reader's folder, also inside a
        // nested file: D/main.xsd including sub/b.xsd, which includes c.xsd,
        // reads D/c.xsd.
        nested->setDirectory(m_directory);
        nested->setFileName(normalised.c_str());
        logical = m_logicalDirectory;
        logical += "/";
        logical += normalised.c_str();
        nested->m_logicalDirectory = m_logicalDirectory;
    }
    vxstring physical;
    if (!m_resolver || !m_resolver(withoutDotSegments(logical), physical) || physical.empty()) {
        vxstring message("Fail to load XML schema definition from file \"");
        message += location;
        message += "\"";
        throw CSchemaError(message);
    }
    nested->m_resolvedPath = physical;
    nested->m_resolver = m_resolver;
    nested->m_fileChain = m_fileChain;
    return nested;
}

int CSchemaReader::importSchema(CZarvXML* node) {
    bool hasLocation = false;
    std::unique_ptr<CSchemaReader> nested = nestedReader(node, hasLocation);
    if (!hasLocation)
        return 1;
    // An imported file without targetNamespace keeps the importing one's.
    nested->m_targetNamespace = m_targetNamespace;
    if (!nested->loadSchemaFile())
        return 0;
    SchemaNodeList moved;
    nested->takeElements(moved);
    for (CSchemaNode* element : moved)
        registerElement(element);
    moved.clear();
    nested->takeTypes(moved);
    for (CSchemaNode* type : moved)
        registerType(type);
    moved.clear();
    nested->takeAttributes(moved);
    for (CSchemaNode* attribute : moved)
        registerAttribute(attribute);
    // Nodes the imported file replaced may be the targets of its resolved
    // references: they live on with this schema.
    CSchemaReader* top = root();
    top->m_replacedNodes.insert(top->m_replacedNodes.end(), nested->m_replacedNodes.begin(),
                                nested->m_replacedNodes.end());
    nested->m_replacedNodes.clear();
    return 1;
}

int CSchemaReader::includeSchema(CZarvXML* node) {
    bool hasLocation = false;
    std::unique_ptr<CSchemaReader> nested = nestedReader(node, hasLocation);
    if (!hasLocation)
        return 1;
    nested->m_parent = m_parent != nullptr ? m_parent : this;
    return nested->loadSchemaFile();
}

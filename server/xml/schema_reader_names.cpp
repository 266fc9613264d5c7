// Qualified names of the schema reader: type and reference names resolved
// to a local name and a namespace, built-in datatypes recognised, the
// pending references and the resolution pass that links them.
#include <map>
#include <string>
#include <vector>

#include "server/xml/schema_builtin_types.h"
#include "server/xml/schema_reader.h"
#include "server/xml/schema_reader_support.h"

namespace {

void quoted(vxstring& out, const char* text) {
    out += "\"";
    out += text;
    out += "\"";
}

// "<namespace>:<name>", or the name alone without namespace.
void qualifiedKey(vxstring& out, CSchemaNode* node) {
    out += "\"";
    if (!node->namespaceUri().empty()) {
        out += node->namespaceUri();
        out += ":";
    }
    out += node->name();
    out += "\"";
}

}  // namespace

int CSchemaReader::isSchemaNamespace(const char* uri) {
    return isSchemaNamespaceUri(uri) ? 1 : 0;
}

CSchemaBuiltinType* CSchemaReader::findBuiltinType(const char* name) {
    return findBuiltinTypeByName(name);
}

CSchemaBuiltinType* CSchemaReader::resolveTypeName(CZarvXML* node, vxstring& name,
                                                   vxstring& namespaceUri) {
    std::string prefix;
    std::string local;
    splitQName(name, prefix, local);
    std::string uri;
    if (!node->findNamespaceUri(prefix.c_str(), uri)) {
        if (prefix.empty()) {
            namespaceUri = m_targetNamespace;
            return nullptr;
        }
        vxstring message;
        quoted(message, schemaTag(node).c_str());
        message += " has an unresolved type qualificaiton ";
        quoted(message, prefix.c_str());
        message += " for ";
        quoted(message, name);
        throw CSchemaError(message);
    }
    name = local.c_str();
    namespaceUri = uri.c_str();
    if (isSchemaNamespace(uri.c_str())) {
        CSchemaBuiltinType* datatype = findBuiltinType(local.c_str());
        if (datatype != nullptr)
            return datatype;
        // Under a default namespace of XML Schema an unknown name is one of
        // this schema's own types.
        if (prefix.empty())
            namespaceUri = m_targetNamespace;
        return nullptr;
    }
    if (prefix.empty() && uri.empty())
        namespaceUri = m_targetNamespace;
    return nullptr;
}

void CSchemaReader::resolveReferenceName(CZarvXML* node, vxstring& name, vxstring& namespaceUri) {
    std::string prefix;
    std::string local;
    splitQName(name, prefix, local);
    if (prefix.empty()) {
        namespaceUri = m_targetNamespace;  // the default namespace is not consulted
        return;
    }
    std::string uri;
    if (!node->findNamespaceUri(prefix.c_str(), uri)) {
        vxstring message("Invalid reference qualification ");
        quoted(message, prefix.c_str());
        message += " for ";
        quoted(message, name);
        throw CSchemaError(message);
    }
    name = local.c_str();
    namespaceUri = uri.c_str();
}

CSchemaNode* CSchemaReader::typeNodeFor(CZarvXML* node, const char* typeName) {
    vxstring name(typeName);
    vxstring namespaceUri;
    CSchemaBuiltinType* datatype = resolveTypeName(node, name, namespaceUri);
    if (datatype != nullptr) {
        CSchemaNode* builtin = newSchemaNode(SCHEMA_SIMPLE_TYPE, name, namespaceUri);
        builtin->setBuiltinType(datatype);
        return builtin;
    }
    CSchemaNode* reference = newSchemaNode(SCHEMA_TYPE_REF, name, namespaceUri);
    addPendingTypeRef(reference);
    return reference;
}

// An included reader's parent is the root: its references wait there.
void CSchemaReader::addPendingTypeRef(CSchemaNode* node) {
    root()->m_pendingTypeRefs.push_back(node);
}

void CSchemaReader::addPendingElementRef(CSchemaNode* node) {
    root()->m_pendingElementRefs.push_back(node);
}

int CSchemaReader::resolvePendingRefs() {
    for (CSchemaNode* reference : m_pendingTypeRefs) {
        CSchemaNode* type = findGlobalType(reference->name(), reference->namespaceUri());
        if (type == nullptr) {
            vxstring message("Referred type ");
            qualifiedKey(message, reference);
            message += " has not been defined";
            throw CSchemaError(message);
        }
        reference->setType(type);
    }
    for (CSchemaNode* reference : m_pendingElementRefs) {
        CSchemaNode* element = findGlobalElement(reference->name(), reference->namespaceUri());
        if (element == nullptr) {
            vxstring message("Element ");
            qualifiedKey(message, reference);
            message += " is illegal according the schema";
            throw CSchemaError(message);
        }
        reference->setReferencedElement(element);
    }
    // Included readers resolve nothing of their own: the root checks the
    // whole schema once its last reference is linked.
    if (m_parent == nullptr)
        checkDerivationCycles();
    return 1;
}

namespace {

// The type a derivation step leads to: the base of the type's derivation,
// through a type reference to its target; null at the end of the chain.
CSchemaNode* derivedFrom(CSchemaNode* type) {
    if (type->kind() != SCHEMA_SIMPLE_TYPE && type->kind() != SCHEMA_COMPLEX_TYPE)
        return nullptr;
    CSchemaNode* derivation = static_cast<CSchemaSimpleType*>(type)->derivation();
    if (derivation == nullptr)
        return nullptr;
    CSchemaNode* base = static_cast<CSchemaDerivation*>(derivation)->base();
    if (base != nullptr && base->kind() == SCHEMA_TYPE_REF) {
        return static_cast<CSchemaTypeRef*>(base)->target();
    }
    return base;
}

}  // namespace

void CSchemaReader::checkDerivationCycles() {
    // 1: on the chain being walked; 2: known to end.
    std::map<CSchemaNode*, int> state;
    for (auto& name : m_types) {
        for (auto& entry : name.second) {
            std::vector<CSchemaNode*> chain;
            for (CSchemaNode* type = entry.second; type != nullptr; type = derivedFrom(type)) {
                int& mark = state[type];
                if (mark == 2)
                    break;
                if (mark == 1) {
                    vxstring message;
                    quoted(message, type->name());
                    message += " is derived from itself";
                    throw CSchemaError(message);
                }
                mark = 1;
                chain.push_back(type);
            }
            for (CSchemaNode* type : chain)
                state[type] = 2;
        }
    }
}

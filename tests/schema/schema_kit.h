// Helpers of the schema tests: the fixture folder, loading a schema file
// into a reader, and the dump of a loaded reader that golden texts compare.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "server/objects/xml_parse.h"
#include "server/xml/schema_builtin_types.h"
#include "server/xml/schema_node.h"
#include "server/xml/schema_reader.h"
#include "server/xml/schema_tables.h"
#include "tests/support/test_paths.h"

namespace schema_kit {

// The fixture schemas (tests/schema/data).
inline std::string dataDir() {
    // Found from the source tree rather than the working directory, so tests can run from any
    // folder.
    return zarvtest::sourceDir() + "/tests/schema/data";
}

// Read in binary so \r\n is kept byte for byte; a file that cannot be opened gives "", so a
// missing golden text fails the comparison instead of crashing.
inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates any existing file; binary, so the text is written exactly as given.
inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Loads a file into the reader: "" when it loaded with result 1, "0" for a
// result of 0, else the message of the error raised.
inline std::string load(CSchemaReader& reader, const std::string& path) {
    // The built-in types are registered before every load, so a test does not have to do it
    // itself.
    registerSchemaBuiltins();
    reader.setPath(path.c_str());
    try {
        // A result of 1 maps to "" and any other result to "0", so a silent failure can be told
        // apart from a raised message.
        return reader.loadSchemaFile() == 1 ? "" : "0";
    } catch (const CSchemaError& e) {
        return std::string(e.message());
    } catch (const CXMLError& e) {
        return std::string("XML: ") + static_cast<const char*>(e.message());
    }
}

inline std::string text(const vxstring& value) {
    return std::string(value);
}

inline std::string displayOf(CSchemaNode* node) {
    vxstring out;
    node->displayName(out);
    return text(out);
}

inline std::string kindOf(CSchemaNode* node) {
    vxstring out;
    node->kindName(out);
    return text(out);
}

// Declared ahead because dumpFacets and dumpList call back into dumpNode.
inline void dumpNode(CSchemaNode* node, int indent, std::string& out);

// Facet groups are walked in table order, and each facet is dumped at the same indent.
inline void dumpFacets(const SchemaFacetTable& facets, int indent, std::string& out) {
    for (const auto& group : facets) {
        for (CSchemaNode* facet : group.second)
            dumpNode(facet, indent, out);
    }
}

inline void dumpList(const SchemaNodeList& nodes, int indent, std::string& out) {
    for (CSchemaNode* node : nodes)
        dumpNode(node, indent, out);
}

// One line per node: its displayName, kindName and the fields of its class
// (occurs, use, value, form, nillable, link targets), then what it owns.
inline void dumpNode(CSchemaNode* node, int indent, std::string& out) {
    std::string line(static_cast<size_t>(indent), ' ');
    line += std::to_string(node->kind()) + " '" + displayOf(node) + "' [" + kindOf(node) + "]";
    // Computed for every node but printed only for elements and attributes.
    std::string form = node->qualified() ? " qualified" : " unqualified";
    switch (node->kind()) {
        case SCHEMA_ELEMENT:
        case SCHEMA_ELEMENT_REF: {
            auto* element = static_cast<CSchemaElement*>(node);
            line += " occurs " + std::to_string(element->minOccurs()) + ".." +
                    std::to_string(element->maxOccurs()) + form +
                    (element->nillable() ? " nillable" : "");
            // Shows the resolved target's display name, or "(none)" when the reference is
            // unlinked.
            if (node->kind() == SCHEMA_ELEMENT_REF) {
                CSchemaNode* target = static_cast<CSchemaElementRef*>(node)->referencedElement();
                line += " -> " + (target ? "'" + displayOf(target) + "'" : std::string("(none)"));
            }
            break;
        }
        case SCHEMA_ATTRIBUTE: {
            auto* attribute = static_cast<CSchemaAttribute*>(node);
            line += " use " + std::to_string(attribute->use()) + form;
            if (attribute->hasValue())
                line += " value '" + text(attribute->value()) + "'";
            break;
        }
        case SCHEMA_TYPE_REF: {
            CSchemaNode* target = static_cast<CSchemaTypeRef*>(node)->target();
            line += " -> " + (target ? "'" + displayOf(target) + "'" : std::string("(none)"));
            break;
        }
        case SCHEMA_SIMPLE_TYPE:
        case SCHEMA_COMPLEX_TYPE: {
            // Simple and complex types are both read through CSchemaSimpleType's accessors for
            // content kind and built-in type.
            auto* type = static_cast<CSchemaSimpleType*>(node);
            line += " content " + std::to_string(type->contentKind());
            if (type->builtinType() != nullptr)
                line += " builtin " + std::to_string(type->builtinType()->typeCode());
            break;
        }
        case SCHEMA_SEQUENCE:
        case SCHEMA_CHOICE:
        case SCHEMA_ALL: {
            auto* compositor = static_cast<CSchemaCompositor*>(node);
            line += " name '" + text(node->name()) + "' occurs " +
                    std::to_string(compositor->minOccurs()) + ".." +
                    std::to_string(compositor->maxOccurs());
            break;
        }
        default:
            // Kinds from FACET_LENGTH upward are facets, which write their own text; any other
            // kind gets just the common prefix.
            if (node->kind() >= FACET_LENGTH) {
                vxstring facet;
                node->writeFacet(facet);
                line += " " + text(facet);
            }
    }
    out += line + "\n";
    // Whatever a node owns is printed two spaces deeper, so indentation mirrors ownership.
    int inner = indent + 2;
    switch (node->kind()) {
        case SCHEMA_ELEMENT:
        case SCHEMA_ELEMENT_REF:
        case SCHEMA_ATTRIBUTE:
            if (node->getType() != nullptr)
                dumpNode(node->getType(), inner, out);
            break;
        case SCHEMA_SIMPLE_TYPE:
        case SCHEMA_COMPLEX_TYPE: {
            auto* type = static_cast<CSchemaSimpleType*>(node);
            // Derivation first, then facets, and for complex types their attributes before their
            // particles; the golden texts depend on this order.
            if (type->derivation() != nullptr)
                dumpNode(type->derivation(), inner, out);
            dumpFacets(type->facets(), inner, out);
            if (node->kind() == SCHEMA_COMPLEX_TYPE) {
                auto* complex = static_cast<CSchemaComplexType*>(node);
                dumpList(complex->attributes(), inner, out);
                dumpList(complex->particles(), inner, out);
            }
            break;
        }
        case SCHEMA_SEQUENCE:
        case SCHEMA_CHOICE:
        case SCHEMA_ALL:
            dumpList(static_cast<CSchemaCompositor*>(node)->particles(), inner, out);
            break;
        case SCHEMA_EXTENSION:
        case SCHEMA_RESTRICTION: {
            auto* derivation = static_cast<CSchemaDerivation*>(node);
            if (derivation->base() != nullptr)
                dumpNode(derivation->base(), inner, out);
            if (node->kind() == SCHEMA_RESTRICTION)
                dumpFacets(static_cast<CSchemaRestriction*>(node)->facets(), inner, out);
            break;
        }
        default:
            break;
    }
}

// Each name holds entries keyed by namespace, printed as e.g. "  {urn:m}fromC", with the node
// itself at indent 4.
inline void dumpTable(const char* title, const SchemaDeclarationTable& table, std::string& out) {
    out += std::string(title) + "\n";
    for (const auto& name : table) {
        for (const auto& entry : name.second) {
            out += "  {" + text(entry.first) + "}" + text(name.first) + "\n";
            dumpNode(entry.second, 4, out);
        }
    }
}

// The three tables in order, every node with its fields.
inline std::string dump(const CSchemaReader& reader) {
    // The target namespace comes first, then elements, types and attributes.
    std::string out = "targetNamespace '" + text(reader.targetNamespace()) + "'\n";
    dumpTable("elements", reader.elements(), out);
    dumpTable("types", reader.types(), out);
    dumpTable("attributes", reader.attributes(), out);
    return out;
}

// Compares a dump with the golden text data/<name>.dump; with
// ZARV_UPDATE_GOLDEN=1 in the environment the golden text is rewritten.
inline void expectGolden(const std::string& name, const std::string& actual) {
    std::string path = dataDir() + "/" + name + ".dump";
    // The variable only has to be present, even "0" counts; the file is written first, so the
    // comparison that follows passes.
    if (std::getenv("ZARV_UPDATE_GOLDEN") != nullptr)
        writeText(path, actual);
    EXPECT_EQ(actual, readText(path)) << "golden " << path;
}

}  // namespace schema_kit

// Fuzz target: bytes as an XML document, validated against three schemas
// (sequence, choice and all with unbounded optional particles, recursion,
// facets), as a page's kelXmlParse with a Schema would. The fuzz build
// knows no source folder, so the schemas are written into the scratch
// folder once; the schema cache keeps them loaded from then on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/core/base/process_locks.h"
#include "server/objects/object_factories.h"
#include "server/objects/xml_node.h"
#include "server/objects/xml_parse.h"
#include "server/core/base/zarv_object.h"
#include "server/xml/schema_cache.h"
#include "server/xml/schema_tables.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::schema_validate {

inline const char* const kSchemas[] = {
    // Compositors whose repetitions may take nothing.
    "<xsd:schema xmlns:xsd=\"http://www.w3.org/2000/10/XMLSchema\">"
    "<xsd:element name=\"r\"><xsd:complexType><xsd:sequence maxOccurs=\"unbounded\">"
    "<xsd:element name=\"a\" type=\"xsd:int\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>"
    "<xsd:choice minOccurs=\"0\" maxOccurs=\"unbounded\">"
    "<xsd:element name=\"b\" type=\"xsd:string\" minOccurs=\"0\"/>"
    "<xsd:element name=\"c\" type=\"xsd:date\" minOccurs=\"0\"/></xsd:choice>"
    "</xsd:sequence><xsd:attribute name=\"d\" type=\"xsd:string\" use=\"default\" value=\"x\"/>"
    "</xsd:complexType></xsd:element>"
    "<xsd:element name=\"s\"><xsd:complexType><xsd:all>"
    "<xsd:element name=\"a\" type=\"xsd:int\" minOccurs=\"0\"/>"
    "<xsd:element name=\"b\" type=\"xsd:string\"/></xsd:all></xsd:complexType></xsd:element>"
    "</xsd:schema>",
    // Recursion through a named mixed type, nil forms.
    "<xsd:schema xmlns:xsd=\"http://www.w3.org/2000/10/XMLSchema\">"
    "<xsd:element name=\"e\" type=\"Node\" nillable=\"true\"/>"
    "<xsd:complexType name=\"Node\" mixed=\"true\"><xsd:sequence>"
    "<xsd:element ref=\"e\" minOccurs=\"0\" maxOccurs=\"unbounded\"/></xsd:sequence>"
    "<xsd:attribute name=\"f\" type=\"xsd:int\" use=\"fixed\" value=\"1\"/></xsd:complexType>"
    "</xsd:schema>",
    // Facets, over a built-in and over a named base, and an extension.
    "<xsd:schema xmlns:xsd=\"http://www.w3.org/2000/10/XMLSchema\">"
    "<xsd:simpleType name=\"Code\"><xsd:restriction base=\"xsd:string\">"
    "<xsd:pattern value=\"[A-Z]+[0-9]*\"/><xsd:maxLength value=\"8\"/></xsd:restriction>"
    "</xsd:simpleType>"
    "<xsd:simpleType name=\"Short\"><xsd:restriction base=\"Code\">"
    "<xsd:enumeration value=\"AB\"/><xsd:enumeration value=\"C1\"/></xsd:restriction>"
    "</xsd:simpleType>"
    "<xsd:complexType name=\"Base\"><xsd:sequence><xsd:element name=\"k\" type=\"Short\"/>"
    "</xsd:sequence><xsd:attribute name=\"id\" type=\"xsd:int\" use=\"required\"/>"
    "</xsd:complexType>"
    "<xsd:element name=\"t\"><xsd:complexType><xsd:complexContent>"
    "<xsd:extension base=\"Base\"><xsd:choice maxOccurs=\"unbounded\">"
    "<xsd:element name=\"m\" type=\"Code\" minOccurs=\"0\"/></xsd:choice></xsd:extension>"
    "</xsd:complexContent></xsd:complexType></xsd:element>"
    "</xsd:schema>",
};

inline const std::string& schemaPath(size_t i) {
    static std::string paths[3];
    if (paths[i].empty()) {
        std::string text = kSchemas[i];
        paths[i] = writeScratchFile(("v" + std::to_string(i) + ".xsd").c_str(),
                                    reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    return paths[i];
}

inline int testOneInput(const uint8_t* data, size_t size) {
    if (!createProcessLocks())
        return 0;
    registerSchemaBuiltins();
    std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t i = 0; i < 3; ++i) {
        CObjectRef document;
        try {
            XmlParseState state;
            if (!parseXmlDocument(state, text.data(), text.size(), true))
                return 0;
            document = CObjectRef(state.root);
        } catch (const CXMLError&) {
            return 0;
        }
        vxstring errorText;
        validateXmlWithSchema(nullptr, xmlNodeOf(document.get()), schemaPath(i).c_str(), 0,
                              errorText, 0);
    }
    return 0;
}

}  // namespace zarvfuzz::schema_validate

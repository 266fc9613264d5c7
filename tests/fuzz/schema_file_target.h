// Fuzz target: bytes as an XML Schema file, read by a reader as the schema
// cache would, then the reader destroyed. No location resolver is given, so
// every import and include is refused, as for a schema of unknown origin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/objects/xml_parse.h"
#include "server/xml/schema_reader.h"
#include "server/xml/schema_tables.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::schema_file {

inline int testOneInput(const uint8_t* data, size_t size) {
    registerSchemaBuiltins();
    std::string path = writeScratchFile("schema.xsd", data, size);
    CSchemaReader reader;
    reader.setPath(path.c_str());
    try {
        reader.loadSchemaFile();
    } catch (const CSchemaError&) {
    } catch (const CXMLError&) {
    }
    return 0;
}

}  // namespace zarvfuzz::schema_file

// Small helpers the parts of the schema reader share.
#pragma once

#include <memory>
#include <string>

#include "common/vxstring.h"
#include "server/objects/xml_node.h"
#include "server/xml/schema_node.h"

// A node of the model, or CSchemaError when memory runs out.
CSchemaNode* newSchemaNode(int kind, const char* name, const char* namespaceUri);

// The schema element's own tag as written (prefix, ":" and local name).
std::string schemaTag(CZarvXML* node);

// The error "\"<tag>\" <text>" about a schema element.
[[noreturn]] void throwTagError(CZarvXML* node, const char* text);

// Holds a node while it is being built; deletes it unless released.
using SchemaNodeHolder = std::unique_ptr<CSchemaNode>;

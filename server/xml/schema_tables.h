// The process-wide tables of the schema code: which namespace URIs denote
// XML Schema and its instance namespace, and which datatype object stands
// behind a built-in type name. Created empty before main (or at their first
// use, should that come earlier), filled once by registerSchemaBuiltins
// during start-up, before the first request, and only read afterwards, by
// any number of threads without a lock.
//
// The tables and their datatype objects are never destroyed, not even at
// exit: a detached thread may still be validating while the process ends.
#pragma once

#include <strings.h>

#include <map>

#include "common/vxstring.h"

class CSchemaBuiltinType;
class CZarvXML;

// vxstring keys ordered without regard to case.
struct SchemaNoCaseLess {
    bool operator()(const vxstring& a, const vxstring& b) const {
        return strcasecmp(static_cast<const char*>(a), static_cast<const char*>(b)) < 0;
    }
};

using SchemaNamespaceTable = std::map<vxstring, int, SchemaNoCaseLess>;
using BuiltinTypeTable = std::map<vxstring, CSchemaBuiltinType*, SchemaNoCaseLess>;

// The three tables.
SchemaNamespaceTable& schemaNamespaceTable();
SchemaNamespaceTable& instanceNamespaceTable();
BuiltinTypeTable& builtinTypeTable();

// The one empty text node that stands for the value of an element without
// children; null before registerSchemaBuiltins.
CZarvXML* emptyTextNode();

// Fills the three tables and creates emptyTextNode. Runs once; later calls
// do nothing.
void registerSchemaBuiltins();

// Lookups: presence of the key decides. findBuiltinType gives null both for
// an unknown name and for a name listed without a datatype class.
bool isSchemaNamespaceUri(const char* uri);
bool isInstanceNamespaceUri(const char* uri);
CSchemaBuiltinType* findBuiltinTypeByName(const char* name);

/*
 * Builds and serves the process-wide tables behind the schema lookups. These are the namespace
 * URIs taken as XML Schema or as its instance namespace, and the built-in type names mapped to
 * datatype objects; a single shared empty text node is kept alongside them. A static object
 * creates the tables empty before main, and registerSchemaBuiltins fills them once through
 * std::call_once. After that the lookup functions only read them, and they compare keys without
 * regard to case.
 */
#include "server/xml/schema_tables.h"

#include <mutex>

#include "server/objects/xml_node.h"
#include "server/xml/schema_builtin_types.h"

namespace {

// Set once by fillTables and never released; it stays null if the node could not be created.
CZarvXML* theEmptyTextNode = nullptr;

struct TypeName {
    const char* name;
    int code;
};

// Names of the October 2000 edition, with "Duration" a second name of
// timeDuration (it gets its own object).
const TypeName kBuiltinNames[] = {
    {"string", BT_STRING},
    {"boolean", BT_BOOLEAN},
    {"float", BT_FLOAT},
    {"double", BT_DOUBLE},
    {"decimal", BT_DECIMAL},
    {"timeDuration", BT_TIME_DURATION},
    {"Duration", BT_TIME_DURATION},
    {"recurringDuration", BT_RECURRING_DURATION},
    {"binary", BT_BINARY},
    {"uriReference", BT_URI_REFERENCE},
    {"ID", BT_ID},
    {"IDREF", BT_IDREF},
    {"ENTITY", BT_ENTITY},
    {"QName", BT_QNAME},
    {"CDATA", BT_CDATA},
    {"token", BT_TOKEN},
    {"language", BT_LANGUAGE},
    {"IDREFS", BT_IDREFS},
    {"ENTITIES", BT_ENTITIES},
    {"NMTOKEN", BT_NMTOKEN},
    {"NMTOKENS", BT_NMTOKENS},
    {"Name", BT_NAME},
    {"NCName", BT_NCNAME},
    {"NOTATION", BT_NOTATION},
    {"integer", BT_INTEGER},
    {"nonPositiveInteger", BT_NON_POSITIVE_INTEGER},
    {"negativeInteger", BT_NEGATIVE_INTEGER},
    {"long", BT_LONG},
    {"int", BT_INT},
    {"short", BT_SHORT},
    {"byte", BT_BYTE},
    {"nonNegativeInteger", BT_NON_NEGATIVE_INTEGER},
    {"unsignedLong", BT_UNSIGNED_LONG},
    {"unsignedInt", BT_UNSIGNED_INT},
    {"unsignedShort", BT_UNSIGNED_SHORT},
    {"unsignedByte", BT_UNSIGNED_BYTE},
    {"positiveInteger", BT_POSITIVE_INTEGER},
    {"timeInstant", BT_TIME_INSTANT},
    {"time", BT_TIME},
    {"timePeriod", BT_TIME_PERIOD},
    {"date", BT_DATE},
    {"month", BT_MONTH},
    {"year", BT_YEAR},
    {"century", BT_CENTURY},
    {"recurringDate", BT_RECURRING_DATE},
    {"recurringDay", BT_RECURRING_DAY},
    {"dateTime", BT_DATE_TIME},
    {"anyType", BT_ANY_TYPE},
};

// The 2001 edition is known only under its name with ".xsd" appended; the
// plain 2001 name and the 2001 instance namespace are not recognised.
const char* const kSchemaNamespaces[] = {
    "http://www.w3.org/1999/XMLSchema",
    "http://www.w3.org/2000/08/XMLSchema",
    "http://www.w3.org/2000/10/XMLSchema",
    "http://www.w3.org/2001/XMLSchema.xsd",
};

const char* const kInstanceNamespaces[] = {
    "http://www.w3.org/1999/XMLSchema-instance",
    "http://www.w3.org/2000/10/XMLSchema-instance",
};

void fillTables() {
    for (const char* uri : kSchemaNamespaces)
        schemaNamespaceTable()[uri] = 1;
    for (const char* uri : kInstanceNamespaces)
        instanceNamespaceTable()[uri] = 1;
    // createXmlNode may fail; the pointer then stays null, and emptyTextNode gives null.
    theEmptyTextNode = createXmlNode(NODE_TEXT);
    if (theEmptyTextNode != nullptr)
        theEmptyTextNode->addRef();  // held for good
    for (const TypeName& entry : kBuiltinNames) {
        // Keys compare without regard to case, so a later name equal to an earlier one in any case
        // would replace its object; none of the listed names collide that way.
        builtinTypeTable()[entry.name] = createBuiltinType(entry.code);
    }
}

}  // namespace

SchemaNamespaceTable& schemaNamespaceTable() {
    // A pointer to a heap table has no destructor to run at exit, so threads still reading during
    // shutdown find the table intact.
    static SchemaNamespaceTable* table = new SchemaNamespaceTable;
    return *table;
}

SchemaNamespaceTable& instanceNamespaceTable() {
    static SchemaNamespaceTable* table = new SchemaNamespaceTable;
    return *table;
}

BuiltinTypeTable& builtinTypeTable() {
    static BuiltinTypeTable* table = new BuiltinTypeTable;
    return *table;
}

CZarvXML* emptyTextNode() {
    return theEmptyTextNode;
}

namespace {

// The static set-up: the tables exist, empty, before main. There is no
// tear-down: a detached thread may still read them while the process ends.
struct SchemaTablesInitTerm {
    SchemaTablesInitTerm() {
        // Calling each accessor creates its table now, empty; filling waits for
        // registerSchemaBuiltins.
        schemaNamespaceTable();
        instanceNamespaceTable();
        builtinTypeTable();
    }
} schemaTablesInitTerm;

}  // namespace

void registerSchemaBuiltins() {
    static std::once_flag once;
    // call_once runs fillTables a single time; concurrent callers wait for it, and later callers
    // return at once.
    std::call_once(once, fillTables);
}

bool isSchemaNamespaceUri(const char* uri) {
    // A URI that differs from a listed one only in letter case still counts as XML Schema.
    return schemaNamespaceTable().count(vxstring(uri)) != 0;
}

bool isInstanceNamespaceUri(const char* uri) {
    return instanceNamespaceTable().count(vxstring(uri)) != 0;
}

CSchemaBuiltinType* findBuiltinTypeByName(const char* name) {
    // "INT" and "int" find the same object; an unknown name and a name stored with a null object
    // both give null.
    auto found = builtinTypeTable().find(vxstring(name));
    return found != builtinTypeTable().end() ? found->second : nullptr;
}

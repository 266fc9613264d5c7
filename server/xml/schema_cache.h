// The validator entry and the process-wide cache of loaded schemas.
//
// Pages validate documents against XML Schema files: the XML parse tag with
// a Schema attribute, and the SOAP server side for a kelSoapDecode that
// names a schema. Both come here with a node of a parsed document and the
// physical path of the schema file. The loaded schema comes from the cache
// (read on first use, then shared by every request thread), every element
// child of the node is validated as a top-level element, and the findings
// go to the page's ERROR.XML array with one error text for the caller.
//
// A loaded schema (CSchemaReader) is kept alive by its use count: one for
// the cache entry and one for each validation using it. No entry is ever
// removed, so a file is read once per path until the process restarts.
#pragma once

#include <map>
#include <vector>

#include "common/vxstring.h"
#include "server/core/base/locks.h"
#include "server/xml/schema_errors.h"
#include "server/xml/schema_reader.h"

class CScriptContext;
class CZarvXML;

// Use counts, changed under schemaUseMutex; the last release destroys the
// reader and its whole model.
void addSchemaUse(CSchemaReader* reader);
void releaseSchemaUse(CSchemaReader* reader);

// A handle holding one use of a loaded schema (or nothing).
class SchemaRef {
public:
    SchemaRef() = default;
    ~SchemaRef() { assign(nullptr); }
    SchemaRef(const SchemaRef&) = delete;
    SchemaRef& operator=(const SchemaRef&) = delete;

    // Releases the schema held before, adds a use to the new one.
    void assign(CSchemaReader* reader);
    CSchemaReader* get() const { return m_reader; }

private:
    CSchemaReader* m_reader = nullptr;
};

// Where a schema file came from: the path the page named and the [File IO]
// password it was opened with. The files it includes or imports are read
// with the same rights, their locations taken relative to that path.
struct SchemaOrigin {
    const char* logicalPath = "";
    const char* password = "";
};

// Physical path -> loaded schema holding one use. Paths are compared byte
// for byte: on a case-sensitive file system Order.xsd and order.xsd are two
// files.
class SchemaCache {
public:
    SchemaCache() = default;
    SchemaCache(const SchemaCache&) = delete;
    SchemaCache& operator=(const SchemaCache&) = delete;

    // Under the read lock: the path's schema into the handle; false when the
    // path has none.
    bool lookup(const char* path, SchemaRef& handle);
    // Reads the file into a new reader and enters it: 1, or 0 when no reader
    // can be made. Raises CSchemaValidateError 1001, CSchemaError or
    // CXMLError when loading fails (nothing is entered then). Nested files go
    // through the resolver, relative to the logical path.
    int load(const char* path, int ownerThread, const SchemaLocationResolver& resolver,
             const char* logicalPath);
    // Under the write lock: enters the reader (one use more), releasing the
    // one the path held before.
    void put(const char* path, CSchemaReader* reader);
    // lookup, else load and look up again. Loading runs outside the lock, so
    // two threads missing one path may both load it; the later entry wins.
    bool get(const char* path, SchemaRef& handle, int ownerThread,
             const SchemaLocationResolver& resolver, const char* logicalPath);

private:
    struct ExactLess {
        bool operator()(const vxstring& a, const vxstring& b) const { return a < b; }
    };
    std::map<vxstring, CSchemaReader*, ExactLess> m_entries;  // each holds one use
    CRWLock m_lock;                                           // guards m_entries
};

// The one cache of the process: created before main, never torn down (a
// detached thread may still validate while the process ends).
SchemaCache& schemaCache();

// The element against the schema's global declaration of its name and
// namespace (an exact namespace first, else one without): 2011 when there
// is none, else the declaration's answer.
int validateDocumentRoot(CSchemaReader* reader, CZarvXML* element, int lenient,
                         SchemaErrorList* context);

// Validates every element child of the node against the schema file: 1
// when valid; 0 when not valid or not validated, with every finding (the
// caller's list included) reported to ERROR.XML and one error text. A
// shared document is held under the writer side of its lock throughout:
// validation adds missing fixed and default attributes to it.
int validateAgainstSchema(CScriptContext* context, CZarvXML* node, const char* schemaPath,
                          int lenient, SchemaErrorList& errors, vxstring& errorText,
                          int ownerThread, const SchemaOrigin& origin = SchemaOrigin());

// validateAgainstSchema with an error list of its own.
int validateXmlWithSchema(CScriptContext* context, CZarvXML* node, const char* schemaPath,
                          int lenient, vxstring& errorText, int ownerThread,
                          const SchemaOrigin& origin = SchemaOrigin());

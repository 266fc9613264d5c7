/*
 * Keeps parsed schema readers keyed by path, shares them across threads with a use count, and
 * validates XML documents against them. A reader lives while its cache entry or any SchemaRef
 * holds a use, and releaseSchemaUse deletes it on the last release, so replacing an entry never
 * frees a reader that is still validating. get looks up under a read lock, loads and inserts on a
 * miss, then looks up again to take a handle. validateAgainstSchema obtains the reader, validates
 * each top element under the document's writer lock, and turns every thrown error into a finding
 * and an error text.
 */
#include "server/xml/schema_cache.h"

#include <memory>
#include <mutex>
#include <new>

#include "server/core/base/process_locks.h"
#include "server/objects/xml_node.h"
#include "server/objects/xml_parse.h"
#include "server/core/base/zarv_object.h"
#include "server/xml/schema_location.h"
#include "server/xml/schema_tables.h"

// Every change to a use count goes through one process mutex, so counts stay exact across threads;
// a null reader is ignored.
void addSchemaUse(CSchemaReader* reader) {
    if (reader == nullptr)
        return;
    std::lock_guard<ProcessMutex> hold(schemaUseMutex);
    ++reader->useCount;
}

void releaseSchemaUse(CSchemaReader* reader) {
    if (reader == nullptr)
        return;
    std::lock_guard<ProcessMutex> hold(schemaUseMutex);
    // A count of zero or below deletes the reader.
    if (--reader->useCount <= 0)
        delete reader;
}

// Assigning the reader a handle already holds changes nothing; otherwise the new use is counted
// before the old one is released.
void SchemaRef::assign(CSchemaReader* reader) {
    if (reader == m_reader)
        return;
    addSchemaUse(reader);
    CSchemaReader* old = m_reader;
    m_reader = reader;
    releaseSchemaUse(old);
}

// ---------------------------------------------------------------- the cache

bool SchemaCache::lookup(const char* path, SchemaRef& handle) {
    // A read lock lets lookups run together, while put waits for the write lock.
    CRWLockGuard guard(&m_lock);
    guard.lockRead();
    auto found = m_entries.find(vxstring(path));
    if (found == m_entries.end())
        return false;
    // The handle's use is added while the entry's own use keeps the reader.
    handle.assign(found->second);
    return true;
}

int SchemaCache::load(const char* path, int ownerThread, const SchemaLocationResolver& resolver,
                      const char* logicalPath) {
    // Allocation failure returns 0; the pointer owns the reader until put receives it.
    std::unique_ptr<CSchemaReader> reader(new (std::nothrow) CSchemaReader);
    if (!reader)
        return 0;
    reader->ownerThread = ownerThread;
    reader->setPath(path);
    reader->setLocationResolver(resolver, logicalPath);
    // A CSchemaError or CXMLError leaves with the reader destroyed.
    if (reader->loadSchemaFile() == 0) {
        throw CSchemaValidateError(SCHEMA_ERR_NOT_LOADED, "General XML schema loading error");
    }
    // No request's rights outlive the load that used them.
    reader->setLocationResolver(SchemaLocationResolver(), "");
    put(path, reader.release());
    return 1;
}

void SchemaCache::put(const char* path, CSchemaReader* reader) {
    CSchemaReader* replaced = nullptr;
    {
        CRWLockGuard guard(&m_lock);
        guard.lockWrite();
        vxstring key(path);
        auto found = m_entries.find(key);
        if (found != m_entries.end()) {
            replaced = found->second;
            m_entries.erase(found);
        }
        // The entry itself holds one use, taken before the reader becomes visible in the map.
        addSchemaUse(reader);
        m_entries[key] = reader;
    }
    // The replaced reader lives on until its last validation ends.
    releaseSchemaUse(replaced);
}

// Two threads that both miss may both load; the later put replaces the earlier reader, which lives
// on while any handle holds it.
bool SchemaCache::get(const char* path, SchemaRef& handle, int ownerThread,
                      const SchemaLocationResolver& resolver, const char* logicalPath) {
    if (lookup(path, handle))
        return true;
    if (load(path, ownerThread, resolver, logicalPath) == 0)
        return false;
    return lookup(path, handle);
}

namespace {

SchemaCache* theSchemaCache = nullptr;

// The cache's part of the static set-up: it exists, empty, before main.
// There is no tear-down: a detached thread may still validate while the
// process ends, and the schemas it holds are not released then.
struct SchemaCacheInitTerm {
    SchemaCacheInitTerm() { schemaCache(); }
} schemaCacheInitTerm;

}  // namespace

// call_once creates the cache exactly once, whether the static set-up or a thread calls first; the
// cache is never deleted.
SchemaCache& schemaCache() {
    static std::once_flag once;
    std::call_once(once, [] { theSchemaCache = new SchemaCache; });
    return *theSchemaCache;
}

// ---------------------------------------------------------------- the entry

int validateDocumentRoot(CSchemaReader* reader, CZarvXML* element, int lenient,
                         SchemaErrorList* context) {
    // The root must match a global element by local name and namespace URI; an unmatched root
    // throws before any content is checked.
    CSchemaNode* declaration = reader->findGlobalElement(element->localNameText().c_str(),
                                                         element->namespaceUri().c_str());
    if (declaration == nullptr) {
        throw CSchemaValidateError(SCHEMA_ERR_UNDECLARED_ROOT, nullptr, element);
    }
    return declaration->validate(element, lenient, context);
}

namespace {

// The element children of the node, validated one by one under the
// document's writer lock (missing attributes are added to the document).
void validateTopElements(CSchemaReader* schema, CZarvXML* node, int lenient,
                         SchemaErrorList& errors) {
    // The lock stays held across all children, so the document cannot change between two roots;
    // values that are not XML nodes are skipped.
    CObjectRef document = node->lockingDocument();
    ObjectLockGuard hold(document.get(), true);
    ValueArray children;
    node->getChildNodes(NODE_ELEMENT, children);
    for (CScriptValue& child : children) {
        CZarvXML* element = xmlNodeOf(child.objectRef().get());
        if (element == nullptr)
            continue;
        if (validateDocumentRoot(schema, element, lenient, &errors) == 0) {
            throw CSchemaValidateError(SCHEMA_ERR_GENERAL, "General XML Schema validation error");
        }
    }
}

// Returns 0 so that each catch can report and return in one statement.
int failWith(CScriptContext* context, SchemaErrorList& errors, CSchemaValidateError finding) {
    errors.push_back(std::move(finding));
    reportSchemaError(errors, context);
    return 0;
}

}  // namespace

int validateAgainstSchema(CScriptContext* context, CZarvXML* node, const char* schemaPath,
                          int lenient, SchemaErrorList& errors, vxstring& errorText,
                          int ownerThread, const SchemaOrigin& origin) {
    // Built-in datatypes are registered before any schema is read, and the resolver gets
    // file-access rights only when a script context is present.
    registerSchemaBuiltins();
    SchemaRef schema;
    try {
        SchemaLocationResolver resolver;
        if (context != nullptr)
            resolver = fileIoSchemaResolver(context, origin.password);
        if (node == nullptr ||
            !schemaCache().get(schemaPath, schema, ownerThread, resolver, origin.logicalPath)) {
            errorText = "Failed to read in schema file";
            errorText += schemaPath;
            return 0;
        }
        validateTopElements(schema.get(), node, lenient, errors);
        // Findings gathered without a throw are reported together under a general message.
        if (errors.empty())
            return 1;
        reportSchemaError(errors, context);
        errorText = "XML Schema Validation Error";
        return 0;
    } catch (const CSchemaValidateError& error) {
        error.explain(errorText);
        return failWith(context, errors, error);
    } catch (const CXMLError& error) {
        errorText = error.message();
        return failWith(context, errors,
                        CSchemaValidateError(SCHEMA_ERR_NOT_WELL_FORMED, error.message()));
    } catch (const CSchemaError& error) {
        errorText = error.message();
        return failWith(context, errors,
                        CSchemaValidateError(SCHEMA_ERR_NOT_LOADED, error.message()));
    }
}

// The error list is local, so its findings are reported and then end with the call.
int validateXmlWithSchema(CScriptContext* context, CZarvXML* node, const char* schemaPath,
                          int lenient, vxstring& errorText, int ownerThread,
                          const SchemaOrigin& origin) {
    SchemaErrorList errors;
    return validateAgainstSchema(context, node, schemaPath, lenient, errors, errorText, ownerThread,
                                 origin);
}

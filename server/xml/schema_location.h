// The check a request puts on the files a schema pulls in: a nested
// schemaLocation is a logical path of the [File IO] table, read with the
// rights and the password the top schema was opened with.
#pragma once

#include "server/xml/schema_reader.h"

class CScriptContext;

// A resolver over the request's context: the logical path goes through
// resolveFilePath for reading with the password; a refusal raises no script
// error (the schema load reports it) and answers false. The context must
// outlive the load.
SchemaLocationResolver fileIoSchemaResolver(CScriptContext* context, const char* password);

/*
 * Builds a resolver that checks a schema's logical path with resolveFilePath for reading and keeps
 * its own copy of the password, so the caller's buffer may go away.
 */
#include "server/xml/schema_location.h"

#include <string>

#include "server/runtime/paths.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"

SchemaLocationResolver fileIoSchemaResolver(CScriptContext* context, const char* password) {
    std::string secret = password != nullptr ? password : "";
    return [context, secret](const char* logical, vxstring& physical) {
        if (context == nullptr)
            return false;
        SuppressedErrors quiet(context);
        return resolveFilePath(context, logical, physical, "r", secret.c_str(), context->output);
    };
}

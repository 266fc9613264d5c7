#include "server/xml/schema_location.h"

#include <string>

#include "server/runtime/paths.h"
#include "server/runtime/script_context.h"

namespace {

// Suppresses script errors on the context and its root for its lifetime.
class SuppressedErrors {
 public:
  explicit SuppressedErrors(CScriptContext* context)
      : context_(context),
        root_(context->rootContext()),
        contextWas_(context->errorsSuppressed),
        rootWas_(root_->errorsSuppressed) {
    context_->errorsSuppressed = 1;
    root_->errorsSuppressed = 1;
  }
  ~SuppressedErrors() {
    root_->errorsSuppressed = rootWas_;
    context_->errorsSuppressed = contextWas_;
  }
  SuppressedErrors(const SuppressedErrors&) = delete;
  SuppressedErrors& operator=(const SuppressedErrors&) = delete;

 private:
  CScriptContext* context_;
  CScriptContext* root_;
  unsigned char contextWas_;
  unsigned char rootWas_;
};

}  // namespace

SchemaLocationResolver fileIoSchemaResolver(CScriptContext* context, const char* password) {
  std::string secret = password != nullptr ? password : "";
  return [context, secret](const char* logical, vxstring& physical) {
    if (context == nullptr) return false;
    SuppressedErrors quiet(context);
    return resolveFilePath(context, logical, physical, "r", secret.c_str(), context->output);
  };
}

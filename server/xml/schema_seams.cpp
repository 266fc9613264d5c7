/*
 * Supplies the validator entry and the error report for the XML tags. The entry logs that schema
 * validation is not available and returns 0 on every call, without using its other arguments. The
 * report appends each finding to the ERROR.XML array of the request's root context.
 */
#include "server/xml/schema_seams.h"

#include "server/core/log.h"
#include "server/core/script_value.h"
#include "server/objects/attr_object.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"

int validateXmlWithSchema(CScriptContext*, CZarvObject*, const char*, int, vxstring&, int) {
  add_module_log(3, nullptr, "Error: XML Schema validation is not available");
  return 0;
}

namespace {

// The request's ERROR structure, created when absent.
CZarvAttrObject* errorStructure(CScriptContext* context) {
  // Errors go to the root context's system scope, so nested contexts share one ERROR structure.
  CScriptContext* root = context->root != nullptr ? context->root : context;
  CObjectRef error;
  if (root->systemScope.getMemberObject(context, PredefinedName::ERROR, 0, error)) {
    return dynamic_cast<CZarvAttrObject*>(error.get());
  }
  return root->systemScope.setNestedField(PredefinedName::ERROR, 0);
}

}  // namespace

void reportSchemaError(const std::vector<CSchemaValidateError>& errors, CScriptContext* context) {
  CZarvAttrObject* error = errorStructure(context);
  if (error == nullptr) return;
  for (const CSchemaValidateError& finding : errors) {
    // The index is the current array length, so each finding fills the next slot: with two entries
    // present, the next one is written at 2.
    int n = error->arrayLength("XML");
    auto field = [&](const char* name, const CScriptValue& value) {
      error->setNestedFieldByRef(context, "XML", n, name, false, value, 0);
    };
    CScriptValue value;
    value.setInt(finding.code);
    field("ErrorNo", value);
    value.setInt(0);
    field("LineNo", value);
    // One value object is reused, so the empty string fills NodeName, NodeNS and TypeName alike.
    value.setString("");
    field("NodeName", value);
    field("NodeNS", value);
    field("TypeName", value);
    value.setString(finding.text);
    field("Explanation", value);
  }
}

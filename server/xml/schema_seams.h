// What the XML tags need of the XML Schema validator before it lands: the
// validator entry and the report of validation errors into the request's
// ERROR.XML array.
#pragma once

#include <vector>

#include "common/vxstring.h"

class CScriptContext;
class CZarvObject;

// One validation finding: its code (1000 for a document that does not
// parse), the source line and the explanation.
struct CSchemaValidateError {
  CSchemaValidateError(int code, int line, const char* explanation)
      : code(code), line(line), explanation(explanation) {}
  int code;
  int line;
  vxstring explanation;
};

// Validates an XML object against a schema file: 1 when valid, 0 otherwise,
// reporting its own findings. Stand-in: no validator yet, so every document
// fails and the log says why.
int validateXmlWithSchema(CScriptContext* context, CZarvObject* xml, const char* schemaPath,
                          int flags, const char* schemaText, int logId);

// Appends each error to ERROR.XML as a structure with ErrorNo, LineNo,
// NodeName, NodeNS, TypeName and Explanation. Stand-in: the code and the
// explanation; LineNo 0 and empty node fields.
void reportSchemaError(const std::vector<CSchemaValidateError>& errors, CScriptContext* context);

// What the XML tags need of the XML Schema validator before it lands: the
// validator entry and the report of validation errors into the request's
// ERROR.XML array.
#pragma once

#include <vector>

#include "common/vxstring.h"

class CScriptContext;
class CZarvObject;
class CZarvXML;
class CSchemaNode;

// One validation finding (a plain record, copied when thrown and stored):
// its code (1000 for a text that does not parse, 1001 for a schema that did
// not load), the occurrences found, the schema node and the XML nodes
// concerned (not owned) and, for 1000, 1001 and 2000, an explanation.
struct CSchemaValidateError {
  CSchemaValidateError(int code, CSchemaNode* schemaNode, CZarvXML* xmlNode, int count,
                       CZarvXML* otherXmlNode)
      : code(code), count(count), schemaNode(schemaNode), xmlNode(xmlNode),
        otherXmlNode(otherXmlNode) {}
  CSchemaValidateError(int code, const char* text) : code(code), text(text) {}
  // 2007 and 2009: the element's own content is wrong.
  bool isContentError() const { return code == 2007 || code == 2009; }

  int code;
  int count = 0;
  CSchemaNode* schemaNode = nullptr;
  CZarvXML* xmlNode = nullptr;
  CZarvXML* otherXmlNode = nullptr;
  vxstring text;
};

// Validates an XML object against a schema file: 1 when valid, 0 otherwise,
// reporting its own findings. Stand-in: no validator yet, so every document
// fails and the log says why.
// `errorText` receives the one error text for the caller; `lenient`
// non-zero lets undeclared attributes pass; `ownerThread` goes to the file
// limiter when the schema file is read.
int validateXmlWithSchema(CScriptContext* context, CZarvObject* xml, const char* schemaPath,
                          int lenient, vxstring& errorText, int ownerThread);

// Appends each error to ERROR.XML as a structure with ErrorNo, LineNo,
// NodeName, NodeNS, TypeName and Explanation. Stand-in: the code and the
// text; LineNo 0 and empty node fields.
void reportSchemaError(const std::vector<CSchemaValidateError>& errors, CScriptContext* context);

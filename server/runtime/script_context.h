// The run context of one page, subroutine or call.
#pragma once

class CScriptValue;
struct ExprNode;
struct QueryResult;

class CScriptContext {
 public:
  CScriptContext();
  ~CScriptContext();
  CScriptContext(const CScriptContext&) = delete;
  CScriptContext& operator=(const CScriptContext&) = delete;

  // Why the last element lookup failed (setLookupError): the index lay beyond
  // the element count (1) or the name was absent (0), and the index.
  unsigned char lookupErrorOutOfRange = 0;
  int lookupErrorIndex = 0;

  // The query whose current row an unnamed column reference reads, while a
  // query output loop runs; null otherwise.
  QueryResult* currentRow = nullptr;
};

// Evaluates a compiled expression chain into value. An absent chain succeeds
// and leaves the value untouched; 0 when the evaluation fails.
int evaluateExpression(CScriptContext* context, ExprNode* chain, CScriptValue& value);

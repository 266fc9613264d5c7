// Built-ins that prepare text for a web page or a URL: URLEncodedFormat,
// ParagraphFormat, HTMLCodeFormat and HTMLEditFormat. The escaping itself is
// htmlEscapeText (html_escape.h), which the compiler's listing and the data
// layer call directly.
#pragma once

class CScriptContext;
class CScriptValue;
struct ExprNode;

int builtinURLEncodedFormat(CScriptContext* context, ExprNode** args, int count,
                            CScriptValue& result);
int builtinParagraphFormat(CScriptContext* context, ExprNode** args, int count,
                           CScriptValue& result);
// mode 1 HTMLCodeFormat (wrapped in <PRE>), 0 HTMLEditFormat.
int builtinHtmlFormat(CScriptContext* context, int mode, ExprNode** args, int count,
                      CScriptValue& result);

// Session parameters: variables whose values travel with every redirect,
// link and form of the request. Each entry names a variable (the name is
// evaluated as an expression when the parameters are rendered) and how it
// is passed: "Url", "Form", or whatever kelSessionparam gave.
#pragma once

#include <list>

#include "common/vxstring.h"

class CScriptContext;
struct SessionParam;

// Replaces the pass-by of the entry with the name (compared without regard
// to case), else appends a new entry; the list is created when absent.
// 0 only when memory runs out.
int addSessionParam(CScriptContext* context, std::list<SessionParam>*& list, const char* name,
                    const char* passBy);

// The parameters as "name=value" pairs joined by "&", names and values
// URL-encoded. With urlOnly only the entries passed by "url" (any case)
// take part. An entry whose variable is undefined is left out without an
// error; the root's quiet-lookup setting is the same afterwards. Returns 1.
int buildSessionUrlString(CScriptContext* context, int urlOnly, vxstring& text);

// Appends the parameters to the URL after "?" (or "&" when the URL already
// has a query). Returns 1.
int appendSessionParamsToUrl(CScriptContext* context, int urlOnly, vxstring& url);

// When the request carries a session id (URL, FORM or COOKIE variable
// ZVSESSIONID, then the local variable), makes sure ZVSESSIONID is a
// session parameter, passed by "Form" with formFlag and "Url" without.
void addSessionIdParam(CScriptContext* context, int formFlag);

// Writes a hidden INPUT for every parameter passed by "Form" (any case),
// name and value HTML-escaped (both may come from the request); an entry
// whose variable is undefined is left out. The root's quiet-lookup setting
// is the same afterwards. Returns 1.
int writeFormSessionFields(CScriptContext* context);

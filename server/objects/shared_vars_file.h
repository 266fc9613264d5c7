// The shared scope's file "shared.data" in the program directory, the array
// operations on shared variables and the shared-variable debug listing.
//
// File: int completion flag (0 while written, 1 when complete), int format
// (1), then the scope's members in the saved form of structures.
#pragma once

#include <cstdio>
#include <string>

#include "server/core/base/html_escape.h"

class CScriptContext;
class CZarvAttrObject;
class cgiClass;
struct ExprNode;
struct ArrayCall;

extern const char* const kSharedDataFileName;  // "shared.data"
constexpr int kSharedDataFormat = 1;

// Element count of a shared array variable; reader lock.
int getSharedArrayCount(CScriptContext* context, ExprNode* variable);
// An array built-in on a shared array variable: the reader lock for the
// functions that only read, the writer lock for the others (ArraySort
// included). 1 or 0.
int applySharedArrayFunction(CScriptContext* context, ExprNode* variable, ArrayCall& call,
                             double& result);

// "<BR><B>The Shared Variables:</B><BR>" and the scope's members, names and
// values HTML-escaped; reader lock.
void printSharedVarsHtml(cgiClass* request);
// The member lines of that listing (for the scope given), escaped for a page
// of that charset.
void appendSharedVarsHtml(CZarvAttrObject& scope, std::string& out, HtmlCharset charset);

// Writes GlobalScope to <directory>/shared.data. Called when no request runs;
// takes no lock. The file is written under a temporary name and renamed over
// the old one only once complete, so a failed save leaves the previous file.
// True when saved.
bool saveSharedVars(const char* directory);
bool saveScopeFile(const char* directory, CZarvAttrObject& scope);
// Reads <directory>/shared.data into GlobalScope when its completion flag is
// set; a missing, empty or incomplete file is skipped. The file stays. True
// when a complete file was read without fault.
bool loadSharedVars(const char* directory);
bool loadScopeFile(const char* directory, CZarvAttrObject& scope);

// The four steps of the file: create the temporary file and write the header
// with the flag 0 (null on failure; `tempPath` receives its name); rewrite
// the flag as 1; read the flag; read the format.
FILE* openSharedDataFile(const char* directory, std::string& tempPath);
bool markSharedDataComplete(FILE* file);
bool readSharedDataComplete(FILE* file);
bool readSharedDataFormat(FILE* file, int& format);

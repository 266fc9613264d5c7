// Built-ins that read and write the server's configuration behind the
// administrator password, and report versions, data sources and scheduled
// tasks: KelIniGet, KelIniPut, KelIniRefresh, CheckAdminPwd, KelGetVersion,
// KelDataSource, AllBkTasks and BkTaskProperty.
//
// The administrator password is read from "zarvsvr.conf" at each call
// ([Admin] AdminPassword), compared byte for byte in constant time; an empty
// or missing password matches nothing. [Admin] AdminIniPasswordRequired=0 of
// the loaded configuration turns the test off for KelIniGet, KelIniPut and
// KelIniRefresh. No password text is ever logged.
#pragma once

#include <string>

class CScriptContext;
class CScriptValue;
struct ExprNode;

int builtinKelIniGet(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinKelIniPut(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinKelIniRefresh(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinCheckAdminPwd(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinKelGetVersion(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinKelDataSource(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinAllBkTasks(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinBkTaskProperty(CScriptContext* context, ExprNode** args, int count,
                          CScriptValue& result);

// The value of a key for KelIniGet and the password checks: the version and
// platform keys, else the first value of the key in the configuration file
// (read now) over [Admin], [Main], [Template], [Log], [SMTP], [ODBC],
// [FILE IO], [KELRUN], [ClientVar], [CUSTOM TAG] and [ZarvODBCGate], at most
// 256 characters; "" when no section has it. Returns 1.
int lookupServerSetting(CScriptContext* context, const char* key, std::string& out);
// [section] key = value in "zarvsvr.conf"; an empty value removes the key.
bool writeServerSetting(const char* section, const char* key, const char* value);
// Whether `given` is the configured administrator password (never for an
// empty configured one).
bool isAdminPassword(CScriptContext* context, const char* given);
// Whether the administrator password test applies and `given` fails it
// (the built-ins above and the kelinirefresh and kelMonitor tags). With
// [Admin] AdminIniPasswordRequired=0 any password passes.
bool adminPasswordRefused(CScriptContext* context, const char* given);

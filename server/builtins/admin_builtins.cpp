/*
 * Implements the script built-ins that read and change the server's configuration, report versions
 * and data sources, and list background tasks. Each built-in first narrows its argument count with
 * writtenArgumentCount and evaluates its arguments to text. It returns 0 without setting a result
 * when an argument fails to evaluate, or the result of raiseBuiltinError when a check fails.
 * lookupServerSetting is the common path for reading keys: a few version keys are computed, and
 * every other key is read from the configuration file section by section. The password checks go
 * through adminPasswordRefused, which consults the AdminIniPasswordRequired setting.
 */
#include "server/builtins/admin_builtins.h"

#include <strings.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "server/builtins/builtin_args.h"
#include "server/core/bk_tasks.h"
#include "server/core/cgi_class.h"
#include "server/core/base/ini_file.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/reload.h"
#include "server/core/base/script_value.h"
#include "server/core/base/secret_compare.h"
#include "server/core/settings/admin_settings.h"
#include "server/core/settings/config_file.h"
#include "server/core/settings/database_settings.h"
#include "server/core/startup.h"
#include "server/data/datasource.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"

namespace {

// Setting values are read into a buffer of 256 characters plus the terminator.
constexpr int kSettingLimit = 256;
constexpr const char* kConfigName = "zarvsvr.conf";

// The sections a key is looked up in, in this order.
const char* const kSettingSections[] = {"Admin",     "Main",       "Template",    "Log",
                                        "SMTP",      "ODBC",       "FILE IO",     "KELRUN",
                                        "ClientVar", "CUSTOM TAG", "ZarvODBCGate"};

void trace(CScriptContext* context, const char* text) {
    add_log_file(builtinTraceId(context), 3, text);
}

int evaluateAdminText(CScriptContext* context, ExprNode* arg, std::string& text) {
    CScriptValue value;
    if (!evaluateExpression(context, arg, value))
        return 0;
    // The text form is refreshed before asCString reads it.
    value.updateText();
    text = value.asCString();
    return 1;
}

cgiClass* requestOf(CScriptContext* context) {
    return context != nullptr ? context->output : nullptr;
}

int frontEndCompileNumber(CScriptContext* context) {
    cgiClass* request = requestOf(context);
    // Gives 0 when there is no context or request, so ClientVersion reads "4.0 Build 0" and
    // ClientCompileNbr reads "0".
    return request != nullptr ? request->frontEndVersion : 0;
}

const char* frontEndPlatform(CScriptContext* context) {
    cgiClass* request = requestOf(context);
    return request != nullptr && request->frontEndPlatform != nullptr ? request->frontEndPlatform
                                                                      : nullptr;
}

// The version and platform keys; false for any other key.
bool specialSetting(CScriptContext* context, const char* key, std::string& out) {
    // These keys are answered before the file is read, so a configuration entry of the same name
    // is never returned; the comparison ignores case.
    if (strcasecmp(key, "ZarvServerVersion") == 0) {
        out = std::string("4.0 Build ") + kCompileNumberText;
    } else if (strcasecmp(key, "ZarvClientVersion") == 0) {
        out = "4.0 Build " + std::to_string(frontEndCompileNumber(context));
    } else if (strcasecmp(key, "ZarvServerCompileNbr") == 0) {
        out = kCompileNumberText;
    } else if (strcasecmp(key, "ZarvClientCompileNbr") == 0) {
        out = std::to_string(frontEndCompileNumber(context));
    } else if (strcasecmp(key, "ZarvServerOS") == 0) {
        out = std::string("Linux") + machineSuffix();
    } else if (strcasecmp(key, "ZarvClientOS") == 0) {
        const char* platform = frontEndPlatform(context);
        // A front end that reported no platform is taken as "NT".
        out = platform != nullptr ? platform : "NT";
    } else {
        return false;
    }
    return true;
}

// KelGetVersion's text for the front end's platform.
std::string clientOsText(const char* platform) {
    if (platform == nullptr)
        return "01 Windows NT";
    struct Known {
        const char* name;
        const char* code;
    };
    static const Known kKnown[] = {{"NT", "01 Windows NT"},
                                   {"Linux", "10 Linux"},
                                   {"Solaris", "20 Solaris"},
                                   {"IRIX", "50 IRIX"},
                                   {"FreeBSD", "80 FreeBSD"}};
    for (const Known& known : kKnown) {
        // The match is exact and case-sensitive; an unknown platform gets no code, so "HP-UX"
        // gives " HP-UX".
        if (std::string(platform) == known.name)
            return known.code;
    }
    return std::string(" ") + platform;
}

const DataSource* findDataSource(const DataSourceMap* map, const std::string& name) {
    if (map == nullptr)
        return nullptr;
    auto found = map->find(name);
    return found != map->end() ? found->second.get() : nullptr;
}

// The property of a data source; false for an unknown property.
bool dataSourceProperty(const DataSource& source, const char* property, std::string& out) {
    if (strcasecmp(property, "DataSourceType") == 0) {
        // Kinds 1 to 3 have fixed names, kind 4 uses the source's own DBMS name, and any other
        // kind gives an empty text.
        switch (source.kind) {
            case 1:
                out = "Postgres95";
                break;
            case 2:
                out = "MySQL";
                break;
            case 3:
                out = "mSQL";
                break;
            case 4:
                out = source.dbmsName;
                break;
            default:
                out.clear();
                break;
        }
    } else if (strcasecmp(property, "Database") == 0) {
        out = source.database;
    } else if (strcasecmp(property, "Host") == 0) {
        out = source.host;
    } else if (strcasecmp(property, "Port") == 0) {
        out = std::to_string(source.port);
    } else if (strcasecmp(property, "Connect") == 0) {
        // "Connect" is a known property but always empty; it is also KelDataSource's default
        // property, so a one-argument call yields "".
        out.clear();
    } else {
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- settings

int lookupServerSetting(CScriptContext* context, const char* key, std::string& out) {
    // Always returns 1; a null key, or a key found in no section, leaves out empty.
    out.clear();
    if (key == nullptr)
        return 1;
    if (specialSetting(context, key, out))
        return 1;
    // Read at each call: the file may have changed since the last load.
    std::string path = configFilePath;
    char buffer[kSettingLimit + 1];
    for (const char* section : kSettingSections) {
        buffer[0] = '\0';
        // Only a value longer than zero counts, so an empty entry in an earlier section lets a
        // later section's value win; the first non-empty value is returned.
        if (getIniValue(section, key, "", buffer, sizeof buffer, path.c_str()) > 0) {
            out = buffer;
            return 1;
        }
    }
    return 1;
}

bool writeServerSetting(const char* section, const char* key, const char* value) {
    // A null or empty value is passed on as null rather than as an empty text.
    const char* written = value != nullptr && *value != '\0' ? value : nullptr;
    return putIniValue(section, key, written, configFilePath.c_str());
}

bool isAdminPassword(CScriptContext* context, const char* given) {
    std::string expected;
    lookupServerSetting(context, "AdminPassword", expected);
    // An installation without a password has no administrator password
    // that could match: the empty text is no key to it.
    if (expected.empty())
        return false;
    // A null given password is compared as the empty text.
    return sameSecretText(given != nullptr ? given : "", expected.c_str());
}

bool adminPasswordRefused(CScriptContext* context, const char* given) {
    // With AdminIniPasswordRequired at 0, every password is accepted, including a wrong one.
    return adminSettings.AdminIniPasswordRequired != 0 && !isAdminPassword(context, given);
}

// ---------------------------------------------------------------- built-ins

int builtinKelIniGet(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    std::string key, password;
    if (count < 1 || !evaluateAdminText(context, args[0], key))
        return 0;
    // The password argument is required even when passwords are not enforced.
    if (count < 2) {
        trace(context, "Error: Misssing Admin Password, KelIniGet failed\n");
        return raiseBuiltinError(context, ErrorCode::CONFIG_PASSWORD, nullptr, nullptr);
    }
    if (!evaluateAdminText(context, args[1], password))
        return 0;
    // The key AdminIniPasswordRequired (any case) is readable with any password. The password
    // check comes before the read permission check.
    if (adminPasswordRefused(context, password.c_str()) &&
        strcasecmp(key.c_str(), "AdminIniPasswordRequired") != 0) {
        trace(context, "Error: Wrong Admin Password, KelIniGet failed\n");
        return raiseBuiltinError(context, ErrorCode::CONFIG_PASSWORD, nullptr, nullptr);
    }
    if (!context->allowFileRead) {
        trace(context, "Error: Read permission denied on ");
        trace(context, kConfigName);
        trace(context, "\n");
        return raiseBuiltinError(context, ErrorCode::READ_REFUSED, nullptr, nullptr);
    }
    std::string value;
    lookupServerSetting(context, key.c_str(), value);
    result.setString(value.c_str());
    return 1;
}

int builtinKelIniPut(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    std::string texts[4];
    if (count < 1)
        return 0;
    // The arguments are section, key, value and password; up to four are evaluated before the
    // count is checked, and any beyond the fourth are never evaluated.
    for (int i = 0; i < count && i < 4; ++i) {
        if (!evaluateAdminText(context, args[i], texts[i]))
            return 0;
    }
    if (count < 4) {
        // A count of 1 reports the key as missing; counts of 2 and 3 both report the value as
        // missing.
        trace(context, count == 1 ? "Error: Misssing key, KelIniPut failed\n"
                                  : "Error: Misssing Value, KelIniPut failed\n");
        return raiseBuiltinError(context, ErrorCode::ARGUMENT_MISSING, nullptr, nullptr);
    }
    if (adminPasswordRefused(context, texts[3].c_str())) {
        trace(context, "Error: Wrong Admin Password, KelIniGet failed\n");
        return raiseBuiltinError(context, ErrorCode::CONFIG_PASSWORD, nullptr, nullptr);
    }
    if (!context->allowFileWrite) {
        trace(context, "Error: Write permission denied on ");
        trace(context, kConfigName);
        trace(context, "\n");
        return raiseBuiltinError(context, ErrorCode::WRITE_REFUSED, nullptr, nullptr);
    }
    bool written = writeServerSetting(texts[0].c_str(), texts[1].c_str(), texts[2].c_str());
    // The result is 1 when putIniValue reported success, else 0.
    result.setDouble(written ? 1 : 0);
    return 1;
}

int builtinKelIniRefresh(CScriptContext* context, ExprNode** args, int count,
                         CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    std::string password;
    if (count < 1 || !evaluateAdminText(context, args[0], password))
        return 0;
    // The result is set before the check, so a refused call still leaves "" and returns 1 after
    // raising the error.
    result.setString("");
    if (adminPasswordRefused(context, password.c_str())) {
        trace(context, "Error: Wrong Admin Password, Function KelRefresh failed\n");
        raiseBuiltinError(context, ErrorCode::RELOAD_PASSWORD, nullptr, nullptr);
        return 1;
    }
    // The result stays "" once the reload is requested.
    reloadWhenIdle(1);
    return 1;
}

int builtinCheckAdminPwd(CScriptContext* context, ExprNode** args, int count,
                         CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    std::string given;
    if (count < 1 || !evaluateAdminText(context, args[0], given))
        return 0;
    // This check ignores AdminIniPasswordRequired: it answers 1 only for a match with a non-empty
    // configured password.
    result.setDouble(isAdminPassword(context, given.c_str()) ? 1 : 0);
    return 1;
}

int builtinKelGetVersion(CScriptContext* context, ExprNode** args, int count,
                         CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    std::string which;
    if (count < 1 || !evaluateAdminText(context, args[0], which))
        return 0;
    std::string text;
    const char* what = which.c_str();
    // An unrecognised selector returns 0 without raising an error and leaves the result unset. The
    // version texts here use "5.0 Build", while the keys in specialSetting use "4.0 Build".
    if (strcasecmp(what, "ServerOS") == 0)
        text = std::string("10 Linux") + machineSuffix();
    else if (strcasecmp(what, "ClientOS") == 0)
        text = clientOsText(frontEndPlatform(context));
    else if (strcasecmp(what, "ServerVersion") == 0)
        text = std::string("5.0 Build ") + kCompileNumberText;
    else if (strcasecmp(what, "ClientVersion") == 0)
        text = "5.0 Build " + std::to_string(frontEndCompileNumber(context));
    else if (strcasecmp(what, "Type") == 0)
        text = "1 Client/Server Linux Application";
    else
        return 0;
    result.setString(text.c_str());
    return 1;
}

int builtinKelDataSource(CScriptContext* context, ExprNode** args, int count,
                         CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    std::string name, property = "Connect";
    if (count < 1 || !evaluateAdminText(context, args[0], name))
        return 0;
    if (count >= 2 && !evaluateAdminText(context, args[1], property))
        return 0;
    std::string text;
    bool known = false;
    // The page's own data sources are searched first and win over a configured source of the same
    // name.
    const DataSource* source = findDataSource(context->pageDataSources, name);
    if (source != nullptr) {
        known = dataSourceProperty(*source, property.c_str(), text);
    } else {
        // The configured sources are shared across requests, so the map is searched and the
        // property is copied into text while configMutex is held; source is not used after the
        // guard ends.
        std::lock_guard<ProcessMutex> guard(configMutex);
        source = findDataSource(&databaseSettings.dataSources, name);
        if (source == nullptr) {
            // An unknown name yields the empty text.
            result.setString("");
            return 1;
        }
        known = dataSourceProperty(*source, property.c_str(), text);
    }
    // An unknown property leaves the result unset but still returns 1.
    if (known)
        result.setString(text.c_str());
    return 1;
}

int builtinAllBkTasks(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    std::string separator;
    if (count >= 1 && !evaluateAdminText(context, args[0], separator))
        return 0;
    // No argument and an empty separator both give ",".
    if (separator.empty())
        separator = ",";
    std::string names;
    listBkTasks(separator.c_str(), names);
    result.setString(names.c_str());
    return 1;
}

int builtinBkTaskProperty(CScriptContext* context, ExprNode** args, int count,
                          CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    std::string task, property;
    // Exactly two arguments are required; any other count returns 0 without an error.
    if (count != 2 || !evaluateAdminText(context, args[0], task) ||
        !evaluateAdminText(context, args[1], property))
        return 0;
    std::string text;
    // Whatever getBkTaskProperty leaves in text becomes the result, which is the empty text if it
    // adds nothing.
    getBkTaskProperty(task.c_str(), property.c_str(), text);
    result.setString(text.c_str());
    return 1;
}

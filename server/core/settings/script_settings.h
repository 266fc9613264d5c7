#pragma once
// The [Admin] settings the page runner and the interpreter read: the HTTP
// status line, the error page's administrator address, relative paths, the
// nesting limit, catchable errors and the server-push password. A part of
// serverConfig (server_config.h says how it is loaded and when a lock is
// needed).

#include <string>

struct ScriptSettings {
    // [Admin]
    int SendHttpOk = 0;
    std::string AdminEmail;
    int EnableRelativePath = 0;
    int MaxScriptRecursion = -1;
    int ThrowExceptionForZarvError = 0;
    std::string ServerPushPassword;
};

extern ScriptSettings& scriptSettings;

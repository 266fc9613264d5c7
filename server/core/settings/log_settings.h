#pragma once
// The [Log] section: the log file, the error page's extras and the debug
// echo after a page. [Log] LogLevel is kept by the log itself
// (currentLogLevel). A part of serverConfig (server_config.h says how it is
// loaded and when a lock is needed).

#include <string>

struct LogSettings {
    // [Log]
    int ShowSystemInformation = 0;
    std::string LogFilePath = ".";
    std::string EchoIP;
    int EchoCGI = 0;
    int EchoForm = 0;
    int EchoClient = 0;
    int EchoShared = 0;
    int EchoSQL = 0;
    int EchoTime = 0;
    int EchoTimeSQL = 0;
    int LogAppend = 0;
    int LogSendEmail = 0;
    int EchoCheckScript = 0;
    std::string RedirectURLForNotFoundScript;
};

extern LogSettings& logSettings;

// Whether the client at that REMOTE_ADDR gets the debug echo ([Log] EchoIP).
bool isEchoClient(const char* remoteAddr);

#pragma once
// The [SMTP] settings the mail queue and the delivery threads read (the
// servers themselves are handed to the mail queue by the load). A part of
// serverConfig (server_config.h says how it is loaded and when a lock is
// needed).

#include <string>

struct MailSettings {
    // [SMTP]
    std::string SMTP_Server;
    std::string SMTP_Port;
    std::string MailSpoolPath;
    int NbrRetrial = 1;
};

extern MailSettings& mailSettings;

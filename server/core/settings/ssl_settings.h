#pragma once
// The [SSL] section: certificates, verification and the SSL module, read by
// the SSL loader and the HTTPS clients. A part of serverConfig
// (server_config.h says how it is loaded and when a lock is needed).

#include <string>

struct SslSettings {
    // [SSL]
    std::string SelfCertificateFile;
    std::string SelfPrivatekeyFile;
    std::string CAVerifyCertificateFile;
    std::string CAVerifyCertificatePath;
    std::string CARevocationFile;
    std::string CARevocationPath;
    std::string SSLCipherList;
    int VerifyServer = 2;
    int VerifyDepth = 1;
    std::string ZarvSslDll;
};

extern SslSettings& sslSettings;

// The SSL module as the server sees it: the table of its entry points, bound
// once at start-up by loadSslModule and only read afterwards. Without a
// loaded module every HTTPS request fails with "SSL is not enabled".
#pragma once

#include "server/net/zvssl_api.h"

struct SslModuleTable {
    ZvsslInitSharedCtx init_shared_ctx = nullptr;
    ZvsslUseSharedCtx use_shared_ctx = nullptr;
    ZvsslTerminate terminate = nullptr;
    ZvsslApply applyZVSSL = nullptr;
    ZvsslSetCertKeyFiles setCertKeyFiles = nullptr;
    ZvsslSetCipherSuite setCipherSuite = nullptr;
    ZvsslSetVerifyServer setVerifyServer = nullptr;
    ZvsslSetVerifyDepth setVerifyDepth = nullptr;
    ZvsslSetLogFunction setLogFunction = nullptr;
    ZvsslErrorMsg errorMsg = nullptr;
    ZvsslOpen open = nullptr;
    ZvsslGetCipher get_cipher = nullptr;
    ZvsslClose close = nullptr;
    ZvsslRead read = nullptr;
    ZvsslWrite write = nullptr;
    ZvsslGetError getError = nullptr;
    // Optional; null when the module has no such entry.
    ZvsslSetServerName setServerName = nullptr;
};

// Binds the module at `libraryPath` and initialises its shared context from
// the [SSL] settings. True when loaded (also when it already was).
bool loadSslModule(const char* libraryPath);

// Whether a module is bound and initialised.
bool sslModuleLoaded();

// The bound entry points (all null until loaded).
const SslModuleTable& sslModule();

// The log function handed to the module: its lines go to the module log.
void sslModuleLog(int level, const char* source, const char* text);

// How the library is opened (dlopen with lazy binding by default). The
// configuration fuzz target replaces it so that a fuzzed file never opens a
// library it names.
using SslLibraryOpener = void* (*)(const char* path);
void setSslLibraryOpener(SslLibraryOpener opener);

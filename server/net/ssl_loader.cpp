/*
 * Loads the SSL module's entry points by name from a shared library and initialises the module's
 * shared context from the SSL settings. loadSslModule is the only code that fills moduleTable and
 * sets moduleLoaded; sslModule and sslModuleLoaded only read them. The library opener can be
 * replaced through setSslLibraryOpener before a load, and a null opener restores dlopen. A failed
 * load leaves the table all null and the flag false, so a later call tries again from the start.
 */
#include "server/net/ssl_loader.h"

#include <dlfcn.h>

#include <string>

#include "server/core/base/log.h"
#include "server/core/settings/ssl_settings.h"

namespace {

// Either all null or fully bound and initialised: a load resets it to empty first and assigns it
// only at the end of a successful run.
SslModuleTable moduleTable;
bool moduleLoaded = false;

void* openWithDlopen(const char* path) {
    return dlopen(path, RTLD_LAZY);
}
// How loadSslModule opens the library; tests swap it through setSslLibraryOpener.
SslLibraryOpener libraryOpener = openWithDlopen;

// A null text for a setting that is not configured.
const char* settingOrNull(const std::string& text) {
    // The pointer stays valid as long as the settings string it came from, which covers the
    // init_shared_ctx call below.
    return text.empty() ? nullptr : text.c_str();
}

template <typename Fn>
bool bind(void* library, const char* name, Fn& slot) {
    // The symbol's address is cast to the slot's own function-pointer type; a missing symbol
    // leaves the slot null and returns false.
    slot = reinterpret_cast<Fn>(dlsym(library, name));
    return slot != nullptr;
}

}  // namespace

void sslModuleLog(int level, const char* source, const char* text) {
    add_module_log(level, source, text);
}

void setSslLibraryOpener(SslLibraryOpener opener) {
    libraryOpener = opener != nullptr ? opener : openWithDlopen;
}

bool sslModuleLoaded() {
    return moduleLoaded;
}

const SslModuleTable& sslModule() {
    return moduleTable;
}

bool loadSslModule(const char* libraryPath) {
    // After a success, later calls return true without reopening the library or reinitialising the
    // context.
    if (moduleLoaded)
        return true;
    // Cleared before any early return, so a failed load never leaves stale entries visible through
    // sslModule.
    moduleTable = SslModuleTable();
    if (libraryPath == nullptr || *libraryPath == '\0')
        return false;
    void* library = libraryOpener(libraryPath);
    if (library == nullptr)
        return false;
    SslModuleTable t;
    // All sixteen are required; the first missing one ends the load.
    if (!bind(library, "ZVSSL_init_shared_ctx", t.init_shared_ctx) ||
        !bind(library, "ZVSSL_use_shared_ctx", t.use_shared_ctx) ||
        !bind(library, "ZVSSL_terminate", t.terminate) ||
        !bind(library, "ZVSSL_applyZVSSL", t.applyZVSSL) ||
        !bind(library, "ZVSSL_setCertKeyFiles", t.setCertKeyFiles) ||
        !bind(library, "ZVSSL_setCipherSuite", t.setCipherSuite) ||
        !bind(library, "ZVSSL_setVerifyServer", t.setVerifyServer) ||
        !bind(library, "ZVSSL_setVerifyDepth", t.setVerifyDepth) ||
        !bind(library, "ZVSSL_setLogFunction", t.setLogFunction) ||
        !bind(library, "ZVSSL_errorMsg", t.errorMsg) || !bind(library, "ZVSSL_open", t.open) ||
        !bind(library, "ZVSSL_get_cipher", t.get_cipher) ||
        !bind(library, "ZVSSL_close", t.close) || !bind(library, "ZVSSL_read", t.read) ||
        !bind(library, "ZVSSL_write", t.write) || !bind(library, "ZVSSL_getError", t.getError)) {
        return false;
    }
    // This entry is optional: without it the load goes on, and only a warning is logged.
    if (!bind(library, "ZVSSL_setServerName", t.setServerName)) {
        add_module_log(2, "SSL",
                       "Warning: the SSL module has no ZVSSL_setServerName: server host names "
                       "are neither sent nor checked");
    }
    const SslSettings& c = sslSettings;
    // Empty settings are passed as null; a false return leaves moduleLoaded false.
    if (!t.init_shared_ctx(
            settingOrNull(c.SelfCertificateFile), settingOrNull(c.SelfPrivatekeyFile),
            settingOrNull(c.CAVerifyCertificatePath), settingOrNull(c.CAVerifyCertificateFile),
            settingOrNull(c.SSLCipherList), settingOrNull(c.CARevocationPath),
            settingOrNull(c.CARevocationFile), c.VerifyServer, sslModuleLog)) {
        // The module logs its own reason before this line.
        add_module_log(3, "SSL", "Error: Fail to initialize SSL module. ");
        return false;
    }
    // The table is published only after every required entry is bound and the shared context is
    // ready.
    moduleTable = t;
    moduleLoaded = true;
    return true;
}

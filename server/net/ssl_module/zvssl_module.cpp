// The SSL module over OpenSSL 3: one shared client context built from the
// [SSL] settings, one SSL object per handle, the handshake and every read and
// write bounded by poll on the connection's descriptor.
//
// Verify modes: 0 no check; 1 the chain and the host are checked, a failure
// is logged (level 3, source "SSL") and the session goes on; 2 a failed check
// fails the handshake. The context is built once before any request and only
// read afterwards; OpenSSL itself is safe for use from many threads.
//
// ZVSSL_OMIT_ENTRY names one entry point to leave out (the tests build
// modules that lack one to check that the server refuses them).
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "server/net/zvssl_api.h"

// Gives each entry point C linkage and default visibility, so the server's dlsym lookup by plain
// name finds it.
#define ZVSSL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The handshake's own bound, whatever the caller's time-out.
constexpr int kHandshakeSeconds = 30;

// Set by ZVSSL_init_shared_ctx only when the build succeeds. While it is non-null, a second init
// returns 1 without rebuilding; ZVSSL_terminate frees and clears it.
SSL_CTX* sharedContext = nullptr;
// Defaults copied into each new handle by ZVSSL_applyZVSSL; the per-handle setters override them
// afterwards.
int sharedVerifyServer = 2;
ZvsslLogFunction sharedLog = nullptr;

// Per-connection state behind the opaque pointer the server holds, created by ZVSSL_applyZVSSL and
// deleted by ZVSSL_close. The setters only store text here; configure applies it to ssl at each
// ZVSSL_open. A verifyDepth of -1 keeps the context's depth.
struct Handle {
    SSL* ssl = nullptr;
    std::string certificateFile;
    std::string keyFile;
    std::string cipherList;
    std::string serverName;
    int verifyServer = 2;
    int verifyDepth = -1;
    ZvsslLogFunction log = nullptr;
    // The last failure's text, cleared at each open; ZVSSL_errorMsg hands out a pointer into it
    // that is valid until the next change.
    std::string error;
    // SSL_get_error code of the last failed handshake, read or write; a later success does not
    // reset it.
    int lastError = 0;
};

Handle* asHandle(void* handle) {
    return static_cast<Handle*>(handle);
}

// OpenSSL's queued reasons, oldest first, joined by "; ".
std::string openSslReasons() {
    // Each ERR_get_error removes its entry, so the text holds only reasons queued since the last
    // drain or ERR_clear_error.
    std::string text;
    unsigned long code;
    char buffer[256];
    while ((code = ERR_get_error()) != 0) {
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty())
            text += "; ";
        text += buffer;
    }
    return text;
}

void logLine(ZvsslLogFunction log, int level, const std::string& text) {
    if (log != nullptr)
        log(level, "SSL", text.c_str());
}

bool isIpAddress(const std::string& host) {
    // Sixteen bytes hold either result, four for IPv4 and sixteen for IPv6; only the return value
    // matters.
    unsigned char bytes[16];
    return inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

long millisecondsNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // A monotonic clock keeps deadlines unaffected by wall-clock changes; for example, 12 s and
    // 345678901 ns give 12345 ms.
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// Waits until the descriptor is ready for what OpenSSL wants; false on a
// time-out or a poll failure.
bool waitFor(int socket, int sslError, int milliseconds) {
    pollfd entry{};
    entry.fd = socket;
    // OpenSSL may want to write during a read or read during a write, so the direction follows the
    // SSL error code, not the caller's operation.
    entry.events = sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
    for (;;) {
        // A deadline already passed leaves a negative remainder, which becomes a zero-time poll:
        // one last readiness check rather than poll's endless wait for a negative time-out.
        int ready = poll(&entry, 1, milliseconds < 0 ? 0 : milliseconds);
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        // Only a signal interruption is retried; any other poll error counts as not ready.
        if (errno != EINTR)
            return false;
    }
}

int secondsToMilliseconds(int seconds) {
    // A zero or negative time-out means 20 seconds: 0 gives 20000 ms and 5 gives 5000 ms.
    return (seconds <= 0 ? 20 : seconds) * 1000;
}

bool setNonBlocking(int socket) {
    int flags = fcntl(socket, F_GETFL);
    return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The verification outcome of a finished handshake as text ("" when it
// passed).
std::string verifyFailure(SSL* ssl) {
    // X509_V_OK with no peer certificate means nothing was verified, so that case also returns a
    // failure text.
    long result = SSL_get_verify_result(ssl);
    if (result == X509_V_OK) {
        if (SSL_get0_peer_certificate(ssl) == nullptr)
            return "no peer certificate";
        return "";
    }
    return X509_verify_cert_error_string(result);
}

bool configure(Handle* h) {
    // Resets the session state so that the same SSL object can take a fresh handshake; the
    // handle's settings are applied again after it.
    SSL_clear(h->ssl);
    if (!h->certificateFile.empty() &&
        SSL_use_certificate_file(h->ssl, h->certificateFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        h->error = "cannot use the certificate file: " + openSslReasons();
        return false;
    }
    if (!h->keyFile.empty() &&
        SSL_use_PrivateKey_file(h->ssl, h->keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        h->error = "cannot use the private key file: " + openSslReasons();
        return false;
    }
    if (!h->cipherList.empty() && SSL_set_cipher_list(h->ssl, h->cipherList.c_str()) != 1) {
        h->error = "no usable cipher in the cipher list: " + openSslReasons();
        return false;
    }
    if (h->verifyDepth >= 0)
        SSL_set_verify_depth(h->ssl, h->verifyDepth);
    if (!h->serverName.empty()) {
        // An IP literal is checked against the certificate's IP addresses and is not sent as SNI,
        // which carries host names only; a name is both sent as SNI and matched against the
        // certificate's names.
        if (isIpAddress(h->serverName)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(h->ssl), h->serverName.c_str());
        } else {
            SSL_set_tlsext_host_name(h->ssl, h->serverName.c_str());
            SSL_set1_host(h->ssl, h->serverName.c_str());
        }
    }
    // Mode 1 lets the handshake finish and checks the result afterwards.
    SSL_set_verify(h->ssl, h->verifyServer >= 2 ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    return true;
}

}  // namespace

ZVSSL_EXPORT int ZVSSL_init_shared_ctx(const char* selfCertificateFile,
                                       const char* selfPrivateKeyFile, const char* caVerifyPath,
                                       const char* caVerifyFile, const char* cipherList,
                                       const char* revocationPath, const char* revocationFile,
                                       int verifyServer, ZvsslLogFunction log) {
    // An existing context wins: the arguments of a repeat call are ignored.
    if (sharedContext != nullptr)
        return 1;
    // Stored before the context is built, so they change even when the build below fails.
    sharedLog = log;
    sharedVerifyServer = verifyServer;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        logLine(log, 3, "Error: cannot create the SSL context: " + openSslReasons());
        return 0;
    }
    // A peer that closes without close_notify (common for HTTP/1.0) ends
    // the data like a clean close.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    bool ok = true;
    std::string why;
    // An explicit CA file or path replaces the system's default trust store; the default paths are
    // loaded only when neither is given.
    if ((caVerifyFile && *caVerifyFile) || (caVerifyPath && *caVerifyPath)) {
        if (SSL_CTX_load_verify_locations(
                context, caVerifyFile && *caVerifyFile ? caVerifyFile : nullptr,
                caVerifyPath && *caVerifyPath ? caVerifyPath : nullptr) != 1) {
            ok = false;
            why = "cannot load the CA certificates: ";
        }
    } else if (SSL_CTX_set_default_verify_paths(context) != 1) {
        ok = false;
        why = "cannot load the default trust store: ";
    }
    // Once revocation lists load, CRL checking applies to every certificate in the chain, so a
    // chain member with no matching CRL fails verification.
    if (ok && ((revocationFile && *revocationFile) || (revocationPath && *revocationPath))) {
        X509_STORE* store = SSL_CTX_get_cert_store(context);
        if (X509_STORE_load_locations(
                store, revocationFile && *revocationFile ? revocationFile : nullptr,
                revocationPath && *revocationPath ? revocationPath : nullptr) != 1) {
            ok = false;
            why = "cannot load the revocation lists: ";
        } else {
            X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
        }
    }
    // Each step runs only while ok holds, so why names the first failing step, and the log line
    // appends OpenSSL's queued reasons for that step.
    if (ok && cipherList && *cipherList && SSL_CTX_set_cipher_list(context, cipherList) != 1) {
        ok = false;
        why = "no usable cipher in the cipher list: ";
    }
    if (ok && selfCertificateFile && *selfCertificateFile &&
        SSL_CTX_use_certificate_file(context, selfCertificateFile, SSL_FILETYPE_PEM) != 1) {
        ok = false;
        why = "cannot use the certificate file: ";
    }
    if (ok && selfPrivateKeyFile && *selfPrivateKeyFile &&
        SSL_CTX_use_PrivateKey_file(context, selfPrivateKeyFile, SSL_FILETYPE_PEM) != 1) {
        ok = false;
        why = "cannot use the private key file: ";
    }
    if (!ok) {
        logLine(log, 3, "Error: " + why + openSslReasons());
        // The context is freed and sharedContext stays null, so a later init can try again.
        SSL_CTX_free(context);
        return 0;
    }
    sharedContext = context;
    return 1;
}

ZVSSL_EXPORT int ZVSSL_use_shared_ctx(void* handle) {
    Handle* h = asHandle(handle);
    if (h == nullptr || sharedContext == nullptr)
        return 0;
    if (h->ssl == nullptr)
        h->ssl = SSL_new(sharedContext);
    return h->ssl != nullptr ? 1 : 0;
}

ZVSSL_EXPORT void ZVSSL_terminate(void) {
    // SSL objects already made hold their own reference to the context; they keep working, but no
    // new handle can bind until another init.
    if (sharedContext != nullptr)
        SSL_CTX_free(sharedContext);
    sharedContext = nullptr;
}

ZVSSL_EXPORT void* ZVSSL_applyZVSSL(void) {
    // The handle has no SSL object yet; ZVSSL_use_shared_ctx or the first ZVSSL_open creates it.
    Handle* h = new Handle;
    h->verifyServer = sharedVerifyServer;
    h->log = sharedLog;
    return h;
}

ZVSSL_EXPORT void ZVSSL_setCertKeyFiles(void* handle, const char* certificateFile,
                                        const char* keyFile) {
    if (Handle* h = asHandle(handle)) {
        // Null becomes empty text, which configure treats as not set.
        h->certificateFile = certificateFile ? certificateFile : "";
        h->keyFile = keyFile ? keyFile : "";
    }
}

ZVSSL_EXPORT void ZVSSL_setCipherSuite(void* handle, const char* cipherList) {
    if (Handle* h = asHandle(handle))
        h->cipherList = cipherList ? cipherList : "";
}

ZVSSL_EXPORT void ZVSSL_setVerifyServer(void* handle, int mode) {
    if (Handle* h = asHandle(handle))
        h->verifyServer = mode;
}

ZVSSL_EXPORT void ZVSSL_setVerifyDepth(void* handle, int depth) {
    if (Handle* h = asHandle(handle))
        h->verifyDepth = depth;
}

ZVSSL_EXPORT void ZVSSL_setLogFunction(void* handle, ZvsslLogFunction log) {
    if (Handle* h = asHandle(handle))
        h->log = log;
}

#ifndef ZVSSL_OMIT_SET_SERVER_NAME
ZVSSL_EXPORT void ZVSSL_setServerName(void* handle, const char* host) {
    if (Handle* h = asHandle(handle))
        h->serverName = host ? host : "";
}
#endif

ZVSSL_EXPORT const char* ZVSSL_errorMsg(void* handle) {
    Handle* h = asHandle(handle);
    // Never null: an empty string for a null handle or no error.
    return h != nullptr ? h->error.c_str() : "";
}

ZVSSL_EXPORT int ZVSSL_open(void* handle, int socket) {
    Handle* h = asHandle(handle);
    if (h == nullptr)
        return 0;
    h->error.clear();
    // Drops reasons left by earlier calls on this thread, so that reported reasons belong to this
    // open.
    ERR_clear_error();
    if (h->ssl == nullptr && !ZVSSL_use_shared_ctx(handle)) {
        h->error = "the SSL context is not initialised";
        return 0;
    }
    if (!configure(h))
        return 0;
    // The socket stays non-blocking after the handshake, so each SSL call returns WANT_READ or
    // WANT_WRITE instead of blocking, and every wait goes through waitFor with the remaining time.
    if (!setNonBlocking(socket) || SSL_set_fd(h->ssl, socket) != 1) {
        h->error = "cannot use the connection: " + openSslReasons();
        return 0;
    }
    // Fixed 30-second bound for the whole handshake, shared by all its waits.
    long deadline = millisecondsNow() + kHandshakeSeconds * 1000L;
    for (;;) {
        int result = SSL_connect(h->ssl);
        if (result == 1)
            break;
        int code = SSL_get_error(h->ssl, result);
        if ((code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) &&
            waitFor(socket, code, static_cast<int>(deadline - millisecondsNow()))) {
            continue;
        }
        h->lastError = code;
        std::string reasons = openSslReasons();
        // A WANT code here means waitFor gave up because time ran out or poll failed; any other
        // code with an empty reason queue means the peer hung up.
        if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
            reasons = "the handshake timed out";
        } else if (reasons.empty()) {
            reasons = "the connection was closed during the handshake";
        }
        h->error = reasons;
        std::string verify = verifyFailure(h->ssl);
        // In mode 2 the verification result often explains the failure, so it is appended; "no
        // peer certificate" only means none was verified before the failure, so it is left out.
        if (h->verifyServer >= 2 && !verify.empty() && verify != "no peer certificate") {
            h->error += " (certificate verification: " + verify + ")";
        }
        return 0;
    }
    // Mode 1 had verification off during the handshake, so the check happens here and a failure is
    // only logged; the connection is still returned as open.
    if (h->verifyServer == 1) {
        std::string verify = verifyFailure(h->ssl);
        if (!verify.empty()) {
            logLine(h->log, 3,
                    "Warning: server certificate of " +
                        (h->serverName.empty() ? std::string("?") : h->serverName) +
                        " not verified: " + verify);
        }
    }
    return 1;
}

ZVSSL_EXPORT const char* ZVSSL_get_cipher(void* handle) {
    Handle* h = asHandle(handle);
    if (h == nullptr || h->ssl == nullptr)
        return nullptr;
    return SSL_get_cipher_name(h->ssl);
}

ZVSSL_EXPORT void ZVSSL_close(void* handle) {
    Handle* h = asHandle(handle);
    if (h == nullptr)
        return;
    // Frees the SSL object and the handle; the descriptor is left open, because SSL_set_fd's
    // socket BIO does not close it.
    if (h->ssl != nullptr)
        SSL_free(h->ssl);
    delete h;
}

#ifndef ZVSSL_OMIT_READ
ZVSSL_EXPORT int ZVSSL_read(void* handle, int socket, char* buffer, int capacity, int timeout) {
    Handle* h = asHandle(handle);
    if (h == nullptr || h->ssl == nullptr || capacity <= 0)
        return -1;
    // One deadline covers every wait of this call; a time-out of 0 gives 20 seconds.
    long deadline = millisecondsNow() + secondsToMilliseconds(timeout);
    for (;;) {
        // Returns as soon as any bytes are available, which may be fewer than capacity.
        int count = SSL_read(h->ssl, buffer, capacity);
        if (count > 0)
            return count;
        int code = SSL_get_error(h->ssl, count);
        // A close_notify from the peer ends the data cleanly with 0.
        if (code == SSL_ERROR_ZERO_RETURN)
            return 0;
        if ((code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) &&
            waitFor(socket, code, static_cast<int>(deadline - millisecondsNow()))) {
            continue;
        }
        // Recorded for ZVSSL_getError before the end-of-data cases below also return.
        h->lastError = code;
        // A peer that closes without a close_notify ends the data all the same.
        if (code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0)
            return 0;
        // Only a read that ran out of time gets the time-out text; every other failure takes
        // OpenSSL's reasons.
        h->error = code == SSL_ERROR_WANT_READ ? "read timed out" : openSslReasons();
        ERR_clear_error();
        // An SSL-level error whose reasons report an unexpected EOF also counts as the end of the
        // data and returns 0; everything else is -1.
        return code == SSL_ERROR_SSL && h->error.find("unexpected eof") != std::string::npos ? 0
                                                                                             : -1;
    }
}
#endif

ZVSSL_EXPORT int ZVSSL_write(void* handle, int socket, const char* bytes, int length, int timeout) {
    Handle* h = asHandle(handle);
    if (h == nullptr || h->ssl == nullptr || length < 0)
        return -1;
    // One deadline covers the whole buffer, not each chunk.
    long deadline = millisecondsNow() + secondsToMilliseconds(timeout);
    int written = 0;
    // Loops until every byte is written, so a success always returns length; a length of 0 returns
    // 0 without calling SSL_write.
    while (written < length) {
        int count = SSL_write(h->ssl, bytes + written, length - written);
        if (count > 0) {
            written += count;
            continue;
        }
        int code = SSL_get_error(h->ssl, count);
        if ((code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) &&
            waitFor(socket, code, static_cast<int>(deadline - millisecondsNow()))) {
            continue;
        }
        h->lastError = code;
        // Bytes already written are not reported: a partial write returns -1 just like no write at
        // all.
        h->error = openSslReasons();
        return -1;
    }
    return written;
}

ZVSSL_EXPORT int ZVSSL_getError(void* handle) {
    Handle* h = asHandle(handle);
    // 0 for a null handle, and also before any failure.
    return h != nullptr ? h->lastError : 0;
}

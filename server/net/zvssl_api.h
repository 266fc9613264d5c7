// The calling interface between the server and its SSL module, a shared
// library loaded at start-up (build/lib/zarvssl.so). The server binds the
// sixteen required entry points by name and the optional host-name entry;
// the module builds its TLS sessions over any TLS library it likes.
//
// Handles are opaque per-connection records made by ZVSSL_applyZVSSL and
// given back with ZVSSL_close. Texts are NUL-terminated; a null text means
// "not configured". Time-outs are whole seconds.
#pragma once

extern "C" {

// The module's log lines go to the server's module log: level (1 to 3),
// source ("SSL") and text.
typedef void (*ZvsslLogFunction)(int level, const char* source, const char* text);

typedef int (*ZvsslInitSharedCtx)(const char* selfCertificateFile, const char* selfPrivateKeyFile,
                                  const char* caVerifyPath, const char* caVerifyFile,
                                  const char* cipherList, const char* revocationPath,
                                  const char* revocationFile, int verifyServer,
                                  ZvsslLogFunction log);
typedef int (*ZvsslUseSharedCtx)(void* handle);
typedef void (*ZvsslTerminate)(void);
typedef void* (*ZvsslApply)(void);
typedef void (*ZvsslSetCertKeyFiles)(void* handle, const char* certificateFile,
                                     const char* keyFile);
typedef void (*ZvsslSetCipherSuite)(void* handle, const char* cipherList);
typedef void (*ZvsslSetVerifyServer)(void* handle, int mode);
typedef void (*ZvsslSetVerifyDepth)(void* handle, int depth);
typedef void (*ZvsslSetLogFunction)(void* handle, ZvsslLogFunction log);
typedef const char* (*ZvsslErrorMsg)(void* handle);
typedef int (*ZvsslOpen)(void* handle, int socket);
typedef const char* (*ZvsslGetCipher)(void* handle);
typedef void (*ZvsslClose)(void* handle);
typedef int (*ZvsslRead)(void* handle, int socket, char* buffer, int capacity, int timeout);
typedef int (*ZvsslWrite)(void* handle, int socket, const char* bytes, int length, int timeout);
typedef int (*ZvsslGetError)(void* handle);
// Optional: the host the connection is for. A name sets SNI and the name
// check, an IP address the address check (no SNI).
typedef void (*ZvsslSetServerName)(void* handle, const char* host);

}  // extern "C"

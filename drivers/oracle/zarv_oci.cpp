// The Oracle call layer: each call goes to the installed backend.

#include <atomic>

#include "drivers/oracle/oci_backend.h"

namespace {
// Null means none installed; atomic so an install on one thread and calls on another see a whole
// pointer.
std::atomic<OciBackend*> installedBackend{nullptr};

// Read on every call, so an installed backend takes over from the next call; it must outlive all
// calls made through it.
OciBackend& backend() {
    OciBackend* b = installedBackend.load();
    return b != nullptr ? *b : memoryOciBackend();
}
}  // namespace

// The object is neither owned nor deleted here; null sends later calls back to the in-memory
// backend.
void setOciBackend(OciBackend* b) {
    installedBackend.store(b);
}

extern "C" {

// Each exported call passes its arguments through unchanged and returns the backend's answer.
int opinit(int mode) {
    return backend().opinit(mode);
}
int olog(OciLogonArea* lda, unsigned char* hda, const char* user, int userLength,
         const char* password, int passwordLength, const char* conn, int connLength,
         unsigned int mode) {
    return backend().olog(lda, hda, user, userLength, password, passwordLength, conn, connLength,
                          mode);
}
int ologof(OciLogonArea* lda) {
    return backend().ologof(lda);
}
int ocon(OciLogonArea* lda) {
    return backend().ocon(lda);
}
int ocof(OciLogonArea* lda) {
    return backend().ocof(lda);
}
int ocom(OciLogonArea* lda) {
    return backend().ocom(lda);
}
int orol(OciLogonArea* lda) {
    return backend().orol(lda);
}
int oopen(OciCursorArea* cursor, OciLogonArea* lda) {
    return backend().oopen(cursor, lda);
}
int oparse(OciCursorArea* cursor, const char* sql, long sqlLength, int defer,
           unsigned int languageFlag) {
    return backend().oparse(cursor, sql, sqlLength, defer, languageFlag);
}
int oexec(OciCursorArea* cursor) {
    return backend().oexec(cursor);
}
int oclose(OciCursorArea* cursor) {
    return backend().oclose(cursor);
}
int odescr(OciCursorArea* cursor, int position, int* internalSize, short* internalType, char* name,
           int* nameLength, int* displaySize, short* precision, short* scale, short* nullOk) {
    return backend().odescr(cursor, position, internalSize, internalType, name, nameLength,
                            displaySize, precision, scale, nullOk);
}
int odefin(OciCursorArea* cursor, int position, void* buffer, int bufferLength, int externalType,
           short* indicator, unsigned short* returnedLength) {
    return backend().odefin(cursor, position, buffer, bufferLength, externalType, indicator,
                            returnedLength);
}
int ofetch(OciCursorArea* cursor) {
    return backend().ofetch(cursor);
}
int oflng(OciCursorArea* cursor, int position, void* buffer, int bufferLength, int externalType,
          unsigned int* returnedLength, long offset) {
    return backend().oflng(cursor, position, buffer, bufferLength, externalType, returnedLength,
                           offset);
}
// oerhms goes through the same backend as the call whose return code it turns into text.
int oerhms(OciLogonArea* lda, short rcode, char* buffer, int bufferSize) {
    return backend().oerhms(lda, rcode, buffer, bufferSize);
}

}  // extern "C"

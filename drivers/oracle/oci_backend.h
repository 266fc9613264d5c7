// What serves the calls of the Oracle call layer (zarv_oci.h): one backend
// for the whole process, the in-memory one unless another is installed
// (a fuzz target installs its own). Each method is the call of that name.
#pragma once

#include "drivers/oracle/zarv_oci.h"

class OciBackend {
public:
    virtual ~OciBackend() = default;
    virtual int opinit(int mode) = 0;
    virtual int olog(OciLogonArea* lda, unsigned char* hda, const char* user, int userLength,
                     const char* password, int passwordLength, const char* conn, int connLength,
                     unsigned int mode) = 0;
    virtual int ologof(OciLogonArea* lda) = 0;
    virtual int ocon(OciLogonArea* lda) = 0;
    virtual int ocof(OciLogonArea* lda) = 0;
    virtual int ocom(OciLogonArea* lda) = 0;
    virtual int orol(OciLogonArea* lda) = 0;
    virtual int oopen(OciCursorArea* cursor, OciLogonArea* lda) = 0;
    virtual int oparse(OciCursorArea* cursor, const char* sql, long sqlLength, int defer,
                       unsigned int languageFlag) = 0;
    virtual int oexec(OciCursorArea* cursor) = 0;
    virtual int oclose(OciCursorArea* cursor) = 0;
    virtual int odescr(OciCursorArea* cursor, int position, int* internalSize, short* internalType,
                       char* name, int* nameLength, int* displaySize, short* precision,
                       short* scale, short* nullOk) = 0;
    virtual int odefin(OciCursorArea* cursor, int position, void* buffer, int bufferLength,
                       int externalType, short* indicator, unsigned short* returnedLength) = 0;
    virtual int ofetch(OciCursorArea* cursor) = 0;
    virtual int oflng(OciCursorArea* cursor, int position, void* buffer, int bufferLength,
                      int externalType, unsigned int* returnedLength, long offset) = 0;
    virtual int oerhms(OciLogonArea* lda, short rcode, char* buffer, int bufferSize) = 0;
};

// Every later call goes to `backend` (kept by the caller); null restores
// the in-memory backend.
void setOciBackend(OciBackend* backend);

// The in-memory backend (drivers/oracle/memory_backend.cpp).
OciBackend& memoryOciBackend();

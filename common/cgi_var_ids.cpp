#include "common/cgi_var_ids.h"

#include <cstring>

namespace {

const CgiVarIdEntry kCgiVarIds[] = {
    {1, "SERVER_SOFTWARE"},
    {2, "SERVER_NAME"},
    {3, "SERVER_PORT"},
    {4, "SERVER_PROTOCOL"},
    {5, "SERVER_ADMIN"},
    {6, "CGI_VERSION"},
    {7, "REQUEST_METHOD"},
    {11, "QUERY_STRING"},
    {12, "REFERER"},
    {14, "REMOTE_HOST"},
    {15, "REMOTE_ADDR"},
    {16, "AUTH_USER"},
    {17, "AUTH_PASS"},
    {18, "AUTH_TYPE"},
    {19, "AUTH_REALM"},
    {20, "CONTENT_TYPE"},
    {21, "HTTP_USER_AGENT"},
    {22, "HTTP_PRAGMA"},
    {23, "HTTP_FROM"},
    {24, "REMOTE_USER"},
    {25, "REMOTE_IDENT"},
    {26, "SCRIPT_NAME"},
    {27, "PATH_INFO"},
    {28, "PATH_TRANSLATED"},
    {29, "GATEWAY_INTERFACE"},
    {30, "HTTP_ACCEPT"},
    {31, "HTTP_CONNECTION"},
    {32, "HTTP_HOST"},
    {33, "SERVER_PORT_SECURE"},
    {34, "USERPROFILE"},
    {35, "NUMBER_OF_PROCESSORS"},
    {36, "HTTP_SOAPACTION"},
    {40, "CONTENT_LENGTH"},
    {41, "CONTENT"},
    {42, "HTTP_ACCEPT_LANGUAGE"},
    {50, "HTTPS"},
    {51, "HTTPS_KEYSIZE"},
    {52, "HTTPS_SECRETKEYSIZE"},
    {53, "HTTPS_SERVER_ISSUER"},
    {54, "HTTPS_SERVER_SUBJECT"},
    {55, "CERT_COOKIE"},
    {56, "CERT_FLAGS"},
    {57, "CERT_ISSUER"},
    {58, "CERT_KEYSIZE"},
    {59, "CERT_SECRETKEYSIZE"},
    {60, "CERT_SERIALNUMBER"},
    {61, "CERT_SERVER_ISSUER"},
    {62, "CERT_SERVER_SUBJECT"},
    {63, "CERT_SUBJECT"},
    {70, "HTTP_X_UP_DEVCAP_CHARSET"},
    {71, "HTTP_X_UP_DEVCAP_IMMED_ALERT"},
    {72, "HTTP_X_UP_DEVCAP_MAX_PDU"},
    {73, "HTTP_X_UP_DEVCAP_NUMSOFTKEYS"},
    {74, "HTTP_X_UP_DEVCAP_SCREENPIXELS"},
    {75, "HTTP_X_UP_DEVCAP_SMARTDIALING"},
    {76, "HTTP_X_UP_FAX_ACCEPTS"},
    {77, "HTTP_X_UP_FAX_ENCODINGS"},
    {78, "HTTP_X_UP_FAX_LIMIT"},
    {79, "HTTP_X_UP_SUBNO"},
    {80, "HTTP_X_UP_UPLINK"},
};

const int kCgiVarIdCount = sizeof(kCgiVarIds) / sizeof(kCgiVarIds[0]);

const char* const kPlatformNames[] = {"Win95", "NT", "Linux", "Solaris", "IRIX", "FreeBSD", "AIX"};

}  // namespace

const char* cgiVarNameForId(long id) {
    // The Apache module sends the device-capability headers with negative ids.
    if (id >= -80 && id <= -70)
        id = -id;
    for (int i = 0; i < kCgiVarIdCount; ++i) {
        if (kCgiVarIds[i].id == id)
            return kCgiVarIds[i].name;
    }
    return nullptr;
}

const char* cgiVarSecondName(long id) {
    return id == 12 ? "HTTP_REFERER" : nullptr;
}

int cgiVarIdForName(const char* name) {
    if (name == nullptr)
        return 0;
    if (std::strcmp(name, "HTTP_REFERER") == 0)
        return 12;
    for (int i = 0; i < kCgiVarIdCount; ++i) {
        if (std::strcmp(kCgiVarIds[i].name, name) == 0)
            return kCgiVarIds[i].id;
    }
    return 0;
}

const CgiVarIdEntry* cgiVarIdTable(int* count) {
    if (count != nullptr)
        *count = kCgiVarIdCount;
    return kCgiVarIds;
}

const char* frontEndPlatformName(long code) {
    if (code >= PLATFORM_WIN95 && code <= PLATFORM_AIX)
        return kPlatformNames[code];
    return kPlatformNames[PLATFORM_NT];
}

#pragma once

// The numeric ids under which front ends send CGI variables to zarvsvr, and
// the platform codes of their version packet. Both sides of the front-end
// protocol use this one table, so a variable always arrives under the name
// it was sent for.

// X(stored name, id): every positive id with the name the server stores the
// variable under, in id order. Ids 8 to 10 and 13 have no name: a front end
// sends them empty and the server drops them.
// clang-format off
#define ZARV_CGI_VARS(X)                 \
    X(SERVER_SOFTWARE, 1)                \
    X(SERVER_NAME, 2)                    \
    X(SERVER_PORT, 3)                    \
    X(SERVER_PROTOCOL, 4)                \
    X(SERVER_ADMIN, 5)                   \
    X(CGI_VERSION, 6)                    \
    X(REQUEST_METHOD, 7)                 \
    X(QUERY_STRING, 11)                  \
    X(REFERER, 12)                       \
    X(REMOTE_HOST, 14)                   \
    X(REMOTE_ADDR, 15)                   \
    X(AUTH_USER, 16)                     \
    X(AUTH_PASS, 17)                     \
    X(AUTH_TYPE, 18)                     \
    X(AUTH_REALM, 19)                    \
    X(CONTENT_TYPE, 20)                  \
    X(HTTP_USER_AGENT, 21)               \
    X(HTTP_PRAGMA, 22)                   \
    X(HTTP_FROM, 23)                     \
    X(REMOTE_USER, 24)                   \
    X(REMOTE_IDENT, 25)                  \
    X(SCRIPT_NAME, 26)                   \
    X(PATH_INFO, 27)                     \
    X(PATH_TRANSLATED, 28)               \
    X(GATEWAY_INTERFACE, 29)             \
    X(HTTP_ACCEPT, 30)                   \
    X(HTTP_CONNECTION, 31)               \
    X(HTTP_HOST, 32)                     \
    X(SERVER_PORT_SECURE, 33)            \
    X(USERPROFILE, 34)                   \
    X(NUMBER_OF_PROCESSORS, 35)          \
    X(HTTP_SOAPACTION, 36)               \
    X(CONTENT_LENGTH, 40)                \
    X(CONTENT, 41)                       \
    X(HTTP_ACCEPT_LANGUAGE, 42)          \
    X(HTTPS, 50)                         \
    X(HTTPS_KEYSIZE, 51)                 \
    X(HTTPS_SECRETKEYSIZE, 52)           \
    X(HTTPS_SERVER_ISSUER, 53)           \
    X(HTTPS_SERVER_SUBJECT, 54)          \
    X(CERT_COOKIE, 55)                   \
    X(CERT_FLAGS, 56)                    \
    X(CERT_ISSUER, 57)                   \
    X(CERT_KEYSIZE, 58)                  \
    X(CERT_SECRETKEYSIZE, 59)            \
    X(CERT_SERIALNUMBER, 60)             \
    X(CERT_SERVER_ISSUER, 61)            \
    X(CERT_SERVER_SUBJECT, 62)           \
    X(CERT_SUBJECT, 63)                  \
    X(HTTP_X_UP_DEVCAP_CHARSET, 70)      \
    X(HTTP_X_UP_DEVCAP_IMMED_ALERT, 71)  \
    X(HTTP_X_UP_DEVCAP_MAX_PDU, 72)      \
    X(HTTP_X_UP_DEVCAP_NUMSOFTKEYS, 73)  \
    X(HTTP_X_UP_DEVCAP_SCREENPIXELS, 74) \
    X(HTTP_X_UP_DEVCAP_SMARTDIALING, 75) \
    X(HTTP_X_UP_FAX_ACCEPTS, 76)         \
    X(HTTP_X_UP_FAX_ENCODINGS, 77)       \
    X(HTTP_X_UP_FAX_LIMIT, 78)           \
    X(HTTP_X_UP_SUBNO, 79)               \
    X(HTTP_X_UP_UPLINK, 80)
// clang-format on

// The ids by name: CGI_SERVER_SOFTWARE == 1, ...
enum CgiVarId : int {
#define ZARV_CGI_VAR_ID(name, id) CGI_##name = id,
    ZARV_CGI_VARS(ZARV_CGI_VAR_ID)
#undef ZARV_CGI_VAR_ID
};

// The name stored for a CGI variable id, or null for an id that is accepted
// and dropped. Ids -70 to -80 give the names of 70 to 80. Id 12 is stored
// under two names: this gives "REFERER"; cgiVarSecondName gives the other.
const char* cgiVarNameForId(long id);

// The second name an id is stored under ("HTTP_REFERER" for 12), or null.
const char* cgiVarSecondName(long id);

// The positive id a front end sends for a variable name (compared with regard
// to case, as CGI environment names are), or 0 when the name has no id.
int cgiVarIdForName(const char* name);

// One row of the table, for front ends that walk every known variable.
struct CgiVarIdEntry {
    int id;
    const char* name;
};

// Every positive id with its name, in id order; count in *count.
const CgiVarIdEntry* cgiVarIdTable(int* count);

// The platform codes of the "__VERSION:<compile number>,<platform>" packet.
enum FrontEndPlatformCode {
    PLATFORM_WIN95 = 0,
    PLATFORM_NT = 1,
    PLATFORM_LINUX = 2,
    PLATFORM_SOLARIS = 3,
    PLATFORM_IRIX = 4,
    PLATFORM_FREEBSD = 5,
    PLATFORM_AIX = 6
};

// The platform name of a code; "NT" for any code outside 0 to 6.
const char* frontEndPlatformName(long code);

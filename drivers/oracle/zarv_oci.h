/* The Oracle 7 call layer zarv_oracle is built on (libzarvoci.so): the
 * sixteen calls it makes, with the arguments it passes, and the data areas
 * they work on. Every call answers 0 when it succeeded, else a non-zero
 * value, and leaves the return code (0, or the database's error number) in
 * the data area it was given; oerhms turns such a code into its text.
 *
 * The calls are served by a backend (drivers/oracle/oci_backend.h); the one
 * built in keeps a database in memory, described by a fixture file named
 * after "@" in the user text of olog.
 */
#ifndef ZARV_OCI_H
#define ZARV_OCI_H

#ifdef __cplusplus
extern "C" {
#endif

/* A logon or cursor data area: 64 bytes, cleared by its owner before first
 * use. */
typedef struct OciDataArea {
    short rc;          /* return code of the last call on this area */
    unsigned short ft; /* SQL function code of the last parse (4: a query) */
    unsigned int rpc;  /* rows processed so far */
    void* session;     /* the backend's logon */
    void* cursor;      /* the backend's cursor (cursor areas) */
    unsigned char reserved[40];
} OciDataArea;

typedef OciDataArea OciLogonArea;
typedef OciDataArea OciCursorArea;

/* The host data area of a logon: 512 bytes, cleared before olog. */
#define OCI_HOST_AREA_SIZE 512

/* opinit modes. */
#define OCI_EV_DEF 0 /* single-threaded */
#define OCI_EV_TSF 1 /* thread-safe */

/* Return codes the driver tells apart. */
#define OCI_NO_DATA_FOUND 1403   /* ofetch: no more rows */
#define OCI_NULL_FETCHED 1405    /* ofetch: a NULL into a column without indicator */
#define OCI_NO_MORE_COLUMNS 1007 /* odescr/odefin: the position is past the last column */

/* External data type of a zero-terminated string (odefin, oflng). */
#define OCI_EXT_STRING 5

/* Internal column types odescr reports. */
#define OCI_TYPE_VARCHAR2 1
#define OCI_TYPE_NUMBER 2
#define OCI_TYPE_INTEGER 3
#define OCI_TYPE_FLOAT 4
#define OCI_TYPE_LONG 8
#define OCI_TYPE_ROWID 11
#define OCI_TYPE_DATE 12
#define OCI_TYPE_CHAR 96

int opinit(int mode);
/* user may carry the connect string after "@"; conn may be null. Lengths of
 * -1 mean zero-terminated. */
int olog(OciLogonArea* lda, unsigned char* hda, const char* user, int userLength,
         const char* password, int passwordLength, const char* conn, int connLength,
         unsigned int mode);
int ologof(OciLogonArea* lda);
int ocon(OciLogonArea* lda); /* automatic commit on */
int ocof(OciLogonArea* lda); /* automatic commit off */
int ocom(OciLogonArea* lda); /* commit */
int orol(OciLogonArea* lda); /* roll back */

int oopen(OciCursorArea* cursor, OciLogonArea* lda);
/* defer non-zero: the parse waits for oexec; languageFlag 1 is the native
 * dialect. sqlLength -1: zero-terminated. */
int oparse(OciCursorArea* cursor, const char* sql, long sqlLength, int defer,
           unsigned int languageFlag);
int oexec(OciCursorArea* cursor);
int oclose(OciCursorArea* cursor);

/* Describes select-list position (from 1): OCI_NO_MORE_COLUMNS past the
 * last. name gets at most *nameLength bytes (in: the room, out: the length;
 * not terminated). */
int odescr(OciCursorArea* cursor, int position, int* internalSize, short* internalType, char* name,
           int* nameLength, int* displaySize, short* precision, short* scale, short* nullOk);
/* Binds position to a buffer of bufferLength bytes. At each ofetch the
 * value lands there in externalType; *indicator gets -1 for NULL, 0 for a
 * whole value, else the value's full length when it was cut; *returnedLength
 * the bytes written (without the terminator). */
int odefin(OciCursorArea* cursor, int position, void* buffer, int bufferLength, int externalType,
           short* indicator, unsigned short* returnedLength);
int ofetch(OciCursorArea* cursor);
/* Reads at most bufferLength bytes of the current row's value at position,
 * from offset on; *returnedLength the bytes read. A piece shorter than the
 * buffer is terminated and is the value's last. */
int oflng(OciCursorArea* cursor, int position, void* buffer, int bufferLength, int externalType,
          unsigned int* returnedLength, long offset);

/* The text of return code rcode, cut to bufferSize - 1 and terminated. */
int oerhms(OciLogonArea* lda, short rcode, char* buffer, int bufferSize);

#ifdef __cplusplus
}
static_assert(sizeof(OciDataArea) == 64, "a data area is 64 bytes");
#endif

#endif /* ZARV_OCI_H */

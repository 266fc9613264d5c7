#pragma once

// The server side of the front-end protocol: reads one request, packet by
// packet, into the request object, and sends the body packets of the reply.

#include "server/core/cgi_class.h"

// What one request may still carry of bytes ([Admin] MaxRequestBody): its
// CGI variables (id, ";" and value), the names and values of its
// query-string variables, form fields and cookies, the field and file names
// and the data of its uploaded files, and its raw body (a chunk that
// carries no data counts its flag byte). Each packet is weighed by its
// length before it is read, so a request over the limit is refused as it
// arrives, before more of it is stored. The packets that carry a word or a
// number of the protocol (the version, a count, the raw-body flag) are not
// counted: they are held to the small cap the password has.
class BodyBudget {
public:
    explicit BodyBudget(long limit) : m_limit(limit), m_left(limit) {}
    // The packet cap for a packet holding body bytes and `overhead` bytes
    // that are not (the flag byte of a chunk).
    int packetCap(int overhead) const;
    // Counts `bytes`; false, after refuse(), once the request carries more
    // than its limit.
    bool charge(long bytes);
    // The request carries more than its limit (a packet over packetCap, or
    // bytes counted): the log line naming the limit. Always false.
    bool refuse();

private:
    long m_limit;
    long m_left;
};

// What one request may still carry of fields: query-string variables, form
// fields, cookies and uploaded files together ([Admin] MaxRequestFields).
// The bytes alone bound them poorly: a field of a few bytes costs the maps
// some 190 bytes. Each list is weighed by its count packet, before any of
// its fields is read, so a request over the limit is refused before the
// maps grow.
class FieldBudget {
public:
    explicit FieldBudget(long limit) : m_limit(limit), m_left(limit) {}
    // Takes `count` fields (a count below 0 takes none); false, after a log
    // line, when fewer are left.
    bool take(long count);

private:
    long m_limit;
    long m_left;
};

// Reads the request that begins with `first` (already read by the caller,
// freed here). 1: complete, or "__STOP" accepted; 0: protocol, password or
// read failure; -1: the front end is older than compile number 30.
int readFeRequest(cgiClass* request, unsigned long tid, bool* isMonitor, char* first);

// True when the front end's password is accepted. Only whether a password
// was given and whether it was accepted reaches the trace log.
bool checkClientPassword(const char* password, unsigned long tid);

// Whether an orderly stop may be asked for on this connection. With a
// configured password the front end has just given it; without one the
// sockets are open to anybody, so only a peer on the unix socket running as
// the server's own user or as root may stop the server.
bool isStopAllowed(int socket);

// True for the front ends that connect anew for each request and close the
// connection once the reply has ended: the Apache module (compile number 34)
// and the CGI program (35). Nothing more comes on such a connection, so the
// server closes it after the reply instead of waiting for the front end's
// close. Other clients may send request after request on one connection.
bool closesAfterReply(int frontEndVersion);

// Stores the platform name of a "__VERSION:<n>,<code>" packet.
void setFrontEndPlatform(cgiClass* request, const char* packet);

// Stores a CGI variable by its numeric id, or drops an unknown id. Returns 1.
int setCgiVarById(long id, const char* value, cgiClass* request);

// A count packet followed by name and value packets, the count taken from
// `fields` and the bytes counted against `budget`, when they are given. 1,
// or 0 on a failed read or when either is exceeded.
int readVariableList(cgiClass* request, CgiVarMap& map, NameList* order,
                     BodyBudget* budget = nullptr, FieldBudget* fields = nullptr);

// Adds name = value, or appends "," and the value to an existing entry.
void addVariable(CgiVarMap& map, CgiVarMap::iterator* out, const vxstring& name,
                 const vxstring& value, NameList* order);

// True when the name carries "_MASK" before the "=" at pos.
bool hasMaskSuffix(const char* start, const char* pos);

// A count packet followed by the uploads; the count is taken from `fields`
// when given (an upload is a field of its form).
int readUploadedFiles(cgiClass* request, BodyBudget* budget = nullptr,
                      FieldBudget* fields = nullptr);

// Receives one file's chunk packets; stores them in a new temporary file when
// clientName is not empty, recorded in the request's tempFiles. The data is
// counted against `budget` when one is given. *serverPath gets the logical
// path (malloc'd, "" when nothing was stored).
int receiveUploadFile(char** serverPath, const char* clientName, cgiClass* request,
                      BodyBudget* budget = nullptr);

void addUploadEntry(UploadMap& map, UploadMap::iterator* out, const vxstring& field,
                    const UploadEntry& entry, NameList& order);

int readRawBody(cgiClass* request, BodyBudget* budget = nullptr);

// Sends "__Body" and one data packet, then the packet `closing` when one is
// given ("__EndReply", "__DUMP"). 1, or 0 when any of them failed.
int sendBodyPacket(commClass& channel, int socket, const char* bytes, int length,
                   const char* closing = nullptr);

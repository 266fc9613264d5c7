#pragma once

// The server side of the front-end protocol: reads one request, packet by
// packet, into the request object, and sends the body packets of the reply.

#include "server/core/cgi_class.h"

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

// Stores the platform name of a "__VERSION:<n>,<code>" packet.
void setFrontEndPlatform(cgiClass* request, const char* packet);

// Stores a CGI variable by its numeric id, or drops an unknown id. Returns 1.
int setCgiVarById(long id, const char* value, cgiClass* request);

// A count packet followed by name and value packets. 1, or 0 on a failed read.
int readVariableList(cgiClass* request, CgiVarMap& map, NameList* order);

// Adds name = value, or appends "," and the value to an existing entry.
void addVariable(CgiVarMap& map, CgiVarMap::iterator* out, const vxstring& name,
                 const vxstring& value, NameList* order);

// True when the name carries "_MASK" before the "=" at pos.
bool hasMaskSuffix(const char* start, const char* pos);

int readUploadedFiles(cgiClass* request);

// Receives one file's chunk packets; stores them in a new temporary file when
// clientName is not empty. *serverPath gets the logical path (malloc'd, ""
// when nothing was stored).
int receiveUploadFile(char** serverPath, const char* clientName, cgiClass* request);

void addUploadEntry(UploadMap& map, UploadMap::iterator* out, const vxstring& field,
                    const UploadEntry& entry, NameList& order);

int readRawBody(cgiClass* request);

// Sends "__Body" and one data packet, then the packet `closing` when one is
// given ("__EndReply", "__DUMP"). 1, or 0 when any of them failed.
int sendBodyPacket(commClass& channel, int socket, const char* bytes, int length,
                   const char* closing = nullptr);
